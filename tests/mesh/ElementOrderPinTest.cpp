// The element ordering and the bottom-up box tree under it, pinned to the exact bytes they produced
// when they were first checked: any change of how the build works must leave its output alone. The
// digests cover the sample meshes, generated spheres cut into islands of several sizes and trees over
// awkward box sets (ties everywhere, empty boxes, NaN corners).
#include "core/IOStream.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/BoxTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

class CDigest
{
public:
    void Add(const void* bytes, size_t size)
    {
        const uint8_t* next = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < size; ++i)
            m_value = (m_value ^ next[i]) * 1099511628211ull;
    }
    template <typename T> void Add(const std::vector<T>& values)
    {
        const uint64_t count = values.size();
        Add(&count, sizeof(count));
        if (!values.empty())
            Add(values.data(), values.size() * sizeof(T));
    }
    void AddValue(uint32_t value) { Add(&value, sizeof(value)); }
    void AddFloat(float value) { Add(&value, sizeof(value)); }
    uint64_t Value() const { return m_value; }

private:
    uint64_t m_value = 1469598103934665603ull;
};

// The whole geometry record, its sections included, as it is stored.
void AddGeometry(CDigest& digest, CMeshGeometry& geometry)
{
    CMemoryIOStream stream;
    ASSERT_TRUE(geometry.Serialize(stream, true));
    digest.Add(stream.GetBuffer(), stream.GetSize());
}

void AddMeshTree(CDigest& digest, CShadedMesh& mesh)
{
    if (CMeshGeometry* geometry = mesh.GetGeometry())
        AddGeometry(digest, *geometry);
    for (uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i)
        AddMeshTree(digest, *mesh.GetSubMesh(i));
}

uint64_t TreeDigest(const std::vector<CBox>& boxes)
{
    std::vector<BSPNode> nodes;
    CalculateBSPTreeBottomUp(boxes.data(), int(boxes.size()), nodes);
    CDigest digest;
    for (const BSPNode& node : nodes)
    {
        for (int32_t value : {node.m_parent, node.m_left, node.m_right, node.m_item, node.m_count})
            digest.AddValue(uint32_t(value));
        for (int axis = 0; axis < 3; ++axis)
        {
            digest.AddFloat(node.m_box.m_min[axis]);
            digest.AddFloat(node.m_box.m_max[axis]);
        }
        digest.AddFloat(node.m_cost);
    }
    return digest.Value();
}

// A small generator of its own, so that the boxes never depend on the library's random numbers.
struct Lcg
{
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // One of steps values from 0 to range.
    float Step(uint32_t steps, float range) { return float(Next() % steps) * range / float(steps); }
};

std::vector<CBox> SphereFaceBoxes(uint32_t rings, uint32_t segments)
{
    std::unique_ptr<CMeshGeometry> sphere = BuildSphereGeometry(1.0f, rings, segments);
    std::vector<CBox> boxes;
    for (uint32_t f = 0; f < sphere->GetFaceCount(); ++f)
    {
        C3DVector c[3];
        for (uint32_t k = 0; k < 3; ++k)
            c[k] = sphere->Positions()[sphere->GetFaceVertex(f, k)];
        CBox box;
        box.SetFromTriangle(c[0], c[1], c[2]);
        boxes.push_back(box);
    }
    return boxes;
}

} // namespace

TEST(ElementOrderPin, SampleMeshesKeepTheirSections)
{
    RegisterMeshGeometry();
    struct Case
    {
        const char* name;
        std::unique_ptr<CShadedMesh> mesh;
        uint64_t digest;
    };
    Case cases[] = {
        {"box", BuildSampleBoxMesh(), 0x3e24e2ad1a6cd201ull},
        {"sphere", BuildSampleSphereMesh(), 0x203f8180d60f3b7eull},
        {"strip", BuildSampleSkinnedStripMesh(), 0x6f32309b716f22a0ull},
        {"attach", BuildSampleAttachMesh("box.mesh"), 0xc359322df180ebf9ull},
        {"room", BuildSampleRoomMesh(), 0xcedfb567f1f8c724ull},
    };
    for (Case& c : cases)
    {
        CDigest digest;
        AddMeshTree(digest, *c.mesh);
        EXPECT_EQ(digest.Value(), c.digest) << c.name << std::hex << " 0x" << digest.Value();
    }
}

TEST(ElementOrderPin, IslandsOfGeneratedSpheresKeepTheirOrder)
{
    struct Case
    {
        uint32_t rings, segments;
        float islandSize;
        bool smallCache;
        uint64_t digest;
    };
    const Case cases[] = {
        {21, 30, 1e12f, true, 0x54b0a457b29a5320ull}, {21, 30, 1e12f, false, 0x6cd37b7ae0f8cca0ull},
        {31, 40, 20.0f, false, 0x2ad0260a7c1aec6dull}, {31, 40, 2.0f, true, 0x9e8530e323884497ull},
        {31, 40, 0.5f, false, 0x584fe1da60f571ccull},  {41, 50, 0.05f, true, 0xd50e1c50c5841119ull},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<CMeshGeometry> sphere = BuildSphereGeometry(1.0f, c.rings, c.segments);
        std::vector<uint32_t> order;
        ASSERT_TRUE(sphere->CalculateIdealElementOrdering(c.islandSize, 4, c.smallCache, &order));
        CDigest digest;
        digest.Add(order);
        AddGeometry(digest, *sphere);
        EXPECT_EQ(digest.Value(), c.digest) << c.rings << "x" << c.segments << " island " << c.islandSize
                                            << std::hex << " 0x" << digest.Value();
    }
}

TEST(ElementOrderPin, BottomUpTreesKeepTheirShape)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Random boxes on a coarse grid: many equal costs and equal boxes.
    std::vector<CBox> grid;
    Lcg lcg{7};
    for (int i = 0; i < 1500; ++i)
    {
        const C3DVector corner(lcg.Step(8, 8.0f), lcg.Step(8, 8.0f), lcg.Step(8, 8.0f));
        const C3DVector size(lcg.Step(3, 1.5f), lcg.Step(3, 1.5f), lcg.Step(3, 1.5f));
        grid.push_back(CBox(corner, corner + size));
    }
    // Identical unit boxes in a row, then the same boxes twice over.
    std::vector<CBox> row;
    for (int i = 0; i < 300; ++i)
        row.push_back(CBox(C3DVector(float(i % 100), 0, 0), C3DVector(float(i % 100) + 1.0f, 1, 1)));
    // Points (no extent) and a few boxes with NaN corners among ordinary ones.
    std::vector<CBox> odd;
    Lcg other{99};
    for (int i = 0; i < 400; ++i)
    {
        const C3DVector point(other.Step(50, 5.0f), other.Step(50, 5.0f), other.Step(50, 5.0f));
        CBox box(point, point);
        if (i % 3 == 0)
            box = CBox(point, point + C3DVector(0.25f, other.Step(4, 1.0f), 0.1f));
        if (i % 97 == 5)
            box.m_max.y = nan;
        odd.push_back(box);
    }
    struct Case
    {
        const char* name;
        std::vector<CBox> boxes;
        uint64_t digest;
    };
    const Case cases[] = {
        {"sphere", SphereFaceBoxes(31, 40), 0x58d352e5f6cd537aull},
        {"grid", grid, 0xc9e2940b376a35d6ull},
        {"row", row, 0x1268b082637ddc20ull},
        {"odd", odd, 0x35692b05cb785ea9ull},
        {"one", {CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))}, 0x242df17630787827ull},
        {"none", {}, 0x14650fb0739d0383ull},
    };
    for (const Case& c : cases)
    {
        const uint64_t digest = TreeDigest(c.boxes);
        EXPECT_EQ(digest, c.digest) << c.name << std::hex << " 0x" << digest;
    }
}
