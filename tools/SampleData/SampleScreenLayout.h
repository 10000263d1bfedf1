// The layout tables of the interface meshes: one table of rows per mesh (element type, ID, the
// element it hangs in, place and size in screen units, extra property keys, clips, multi-textures).
// A content change is a table change; SampleScreens.cpp turns each table into a mesh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The screen every layout is placed on: 40 x 30 units (4:3), x to the right and y downward from
// the top-left corner.
constexpr float SAMPLE_SCREEN_WIDTH = 40.0f;
constexpr float SAMPLE_SCREEN_HEIGHT = 30.0f;

enum class SampleElementKind
{
    Group,       // "button group"
    Button,      // "button", with the five idle clips
    Node,        // "node"
    TextField,   // "text field" on a box attach point
    Movie,       // "movie" with a material of its own
    ScrollBar,   // "scroll bar" with its knob "Nub" and "SlideMe"
    Camera,      // "camera" with a camera attach point framing the screen
    AttachPoint, // "attach point" on a box attach point
    Place,       // no element: a node the clips of the group it hangs in move, with what hangs in it
    Hit,         // no element: a hidden box the pointer is tested against for the element it hangs in
};

struct SampleMultiTexture
{
    std::string m_name;
    std::vector<std::string> m_frames;
};

// A clip that moves its node from one offset to another in place of its kind's motion: depth toward
// the camera, then screen units to the right and downward.
struct SampleClipPose
{
    std::string m_clip;
    float m_from[3] = {};
    float m_to[3] = {};
};

struct SampleLayoutRow
{
    SampleElementKind m_kind;
    std::string m_id;
    // The ID of the row it hangs in; empty for the root.
    std::string m_parent;
    float m_x = 0.0f, m_y = 0.0f, m_width = 1.0f, m_height = 1.0f;
    // Further property keys, "key=value" separated by ", ".
    std::string m_properties;
    // Clips besides those of the kind.
    std::vector<std::string> m_clips;
    std::vector<SampleMultiTexture> m_multiTextures;
    // The mesh node's name when it is not the ID.
    std::string m_nodeName;
    // Places: the clips of the parent group that move it, each to a screen x (its own x elsewhere).
    std::vector<std::pair<std::string, float>> m_parentClipMoves;
    // Clips with motions of their own.
    std::vector<SampleClipPose> m_clipPoses;
};

struct SampleScreenLayout
{
    // Relative to the game folder, as the screen loads it.
    std::string m_path;
    std::vector<SampleLayoutRow> m_rows;
    // Whether a ".bsnd" beside the mesh gives its buttons the shell cues.
    bool m_buttonSounds = false;
};

// Every interface mesh of the sample data set.
std::vector<SampleScreenLayout> GetSampleScreenLayouts();
