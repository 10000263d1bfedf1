// Builds user-interface meshes in memory for tests, benchmarks and the sample data: named box
// sub-meshes carrying property text, box and multi-texture attach points and named clips that move
// the node, hung on a root that carries the interface's camera and an ambient light.
#pragma once

#include "core/Box.h"
#include "core/Orientation.h"
#include "core/Vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CShadedMesh;

// A clip that moves its node in a straight line from one offset (from its attach point) to another.
struct UIMeshClip
{
    std::string m_name;
    C3DVector m_from;
    C3DVector m_to;
    float m_duration = 0.5f;
    int32_t m_wrapMode = 0;
    // While the clip plays, the root's multi-texture entry of this index (-1: none) shows this frame
    // on its material slot.
    int32_t m_multiTexture = -1;
    uint32_t m_multiTextureFrame = 0;
};

struct UIMeshNode
{
    std::string m_name;
    // The node it hangs on; empty for the root.
    std::string m_parent;
    // Its attach point in the parent.
    C3DVector m_position;
    // Its geometry in its own space.
    CBox m_box = CBox(C3DVector(-0.5f, -0.5f, -0.5f), C3DVector(0.5f, 0.5f, 0.5f));
    // Attach points in this order: multi-textures, property texts, boxes with their texts.
    std::vector<std::string> m_multiTextures;
    std::vector<std::string> m_texts;
    std::vector<std::pair<std::string, CBox>> m_boxes;
    std::vector<UIMeshClip> m_clips;
};

struct UIMeshDesc
{
    std::string m_rootName = "UIRoot";
    CBox m_rootBox = CBox(C3DVector(-0.01f, -0.01f, -100.01f), C3DVector(0.01f, 0.01f, -99.99f));
    std::vector<std::string> m_rootTexts;
    // The camera attach point: row 0 looks, row 1 is left, row 2 up.
    bool m_hasCamera = true;
    C3DVector m_cameraPosition = C3DVector(-10.0f, 0.0f, 0.0f);
    COrientation m_cameraOrientation;
    float m_fieldOfView = 1.5707964f;
    float m_near = 0.5f;
    float m_far = 100.0f;
    bool m_hasLight = true;
    std::vector<UIMeshNode> m_nodes;
};

// The clip key tracks run at this rate; clip i starts at i seconds.
constexpr float UI_MESH_CLIP_RATE = 30.0f;

// The finished (unsaved) mesh; nodes whose parent is unknown hang on the root. Null when two nodes
// share a name.
std::unique_ptr<CShadedMesh> BuildUIMesh(const UIMeshDesc& desc);
