// What the game boards' interface meshes show beyond flat colours: the texts of the textures the
// screens choose (amounts, the cases to open, the own case), element faces with their textures
// upright, and the touches the screens' clips and draws rely on (the own case's number per clip, a
// gone value grey and dimmed, the guests' portrait facing the camera, see-through label fields).
#pragma once

#include "SampleScreenLayout.h"

#include "core/Box.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CMeshGeometry;
class CShadedMesh;

// The text a texture of that name shows ("$300,000" for "amount300000", "2" for "casesleft_2");
// empty for a plain colour.
std::string GetSampleFrameText(const std::string& frame);
// The size in interface units of the face showing that texture (the largest where several do), so
// that the texture can be drawn at the face's own aspect.
void GetSampleFrameFace(const std::string& frame, float& width, float& height);

// An element's box whose faces show their texture's first row at the top.
std::unique_ptr<CMeshGeometry> BuildSampleElementGeometry(const CBox& box, uint16_t material);

// The board touches of one interface mesh, applied before the mesh is finished; materialOf gives a
// node's own material.
void FinishSampleBoards(const SampleScreenLayout& layout, CShadedMesh& root,
                        const std::function<uint16_t(const std::string&)>& materialOf);
