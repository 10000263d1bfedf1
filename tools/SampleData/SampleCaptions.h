// What the interface meshes write on their elements: the caption of every button (the words a
// player needs, from what the button does), the numbers of the cases and the labels beside the
// options' controls, each painted in DejaVu Sans Bold into a small texture in
// one of four looks (normal, over, pressed, disabled) that the button's state clips switch between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMaterial;

enum class SampleCaptionStyle
{
    Button,   // the element's colour with the caption in white
    Case,     // a silver case with its number; opened (disabled) it shows dark inside
    Label,    // white words on the backdrop's colour, no frame
    CheckBox, // a box, ticked when pressed or selected, with the words beside it
};

struct SampleCaption
{
    std::string m_text;
    SampleCaptionStyle m_style = SampleCaptionStyle::Button;
};

// The looks of a button in the order of its multi-texture frames.
enum SampleLook
{
    SAMPLE_LOOK_NORMAL,
    SAMPLE_LOOK_OVER,
    SAMPLE_LOOK_PRESSED,
    SAMPLE_LOOK_DISABLED,
    SAMPLE_LOOK_COUNT
};

// The background of a case in its normal look.
constexpr uint32_t SAMPLE_CASE_COLOR = 0xFFC0C0C8u;
// Interface units to pixels at 800 x 600 (the screen is 40 units wide).
constexpr float SAMPLE_CAPTION_PIXELS_PER_UNIT = 20.0f;

// The caption of an element of the mesh (path as the layout names it), by ID without regard to
// case; false when the element shows none. A caption may be empty: the button then draws its looks
// without words (its face is covered by a picture).
bool FindSampleCaption(const std::string& meshPath, const std::string& id, SampleCaption& out);

// The picture of one look of an element whose face is faceWidth x faceHeight units: one texel per
// pixel of the face at 800 x 600 (width x height out), rows top first as the face shows them. base
// is the element's own colour.
std::vector<uint32_t> DrawSampleLook(const SampleCaption& caption, SampleLook look, uint32_t base, float faceWidth,
                                     float faceHeight, int32_t& width, int32_t& height);

// A material of the opaque ARGB pixels (rows top first) in 5:6:5 texels, which the texture cache
// keeps at any size, so that a picture can be drawn at its face's aspect.
CMaterial* CreateSampleFaceMaterial(const std::string& name, const std::vector<uint32_t>& pixels, int32_t width,
                                    int32_t height);

// A material holding the look in 5:6:5 texels.
CMaterial* CreateSampleLookMaterial(const std::string& name, const SampleCaption& caption, SampleLook look,
                                    uint32_t base, float faceWidth, float faceHeight);
