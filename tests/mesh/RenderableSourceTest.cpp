/*
 * Checks the values a drawable's source derives from its radii, its choice of first shader, and
 * who deletes the geometry it holds. Geometry goes in as a raw pointer that the source then owns,
 * until a later SetGeometry either deletes it or hands it back to the caller. When a source dies
 * holding a geometry with a batch handle, the release has to pass through the rasterizer, which
 * the last test records.
 */
#include "mesh/RenderableSource.h"

#include "ShadedMeshTestUtil.h"

#include <gtest/gtest.h>

using namespace meshtest;

TEST(RenderableSource, RadiiKeepTheirScaledValuesAndInverses)
{
    CRenderableSource source;
    source.SetOriginRadius(2.0f);
    EXPECT_FLOAT_EQ(source.m_originRadius, 2.0f);
    // Twice the value times 1/257, for the radius as for the UV limit: 2 gives 4/257 and 4 gives
    // 8/257. The comparison is exact, so the factor has to be applied as a multiplication by the
    // rounded reciprocal.
    EXPECT_EQ(source.m_originRadiusScaled, (2.0f + 2.0f) * (1.0f / 257.0f));
    EXPECT_FLOAT_EQ(source.m_inverseOriginRadius, 0.5f);
    source.SetMaxUVMagnitude(4.0f);
    EXPECT_EQ(source.m_maxUVScaled, 8.0f * (1.0f / 257.0f));
    EXPECT_FLOAT_EQ(source.m_inverseMaxUV, 0.25f);
    source.SetBoundingRadius(8.0f);
    EXPECT_FLOAT_EQ(source.m_inverseBoundingRadius, 0.125f);

    // A radius not above 0 has an inverse of 0, never infinity.
    for (float radius : {0.0f, -3.0f})
    {
        // Zero would divide by zero and a negative value would give a negative inverse; both have
        // to end at exactly 0.
        source.SetBoundingRadius(radius);
        source.SetOriginRadius(radius);
        source.SetMaxUVMagnitude(radius);
        EXPECT_EQ(source.m_inverseBoundingRadius, 0.0f);
        EXPECT_EQ(source.m_inverseOriginRadius, 0.0f);
        EXPECT_EQ(source.m_inverseMaxUV, 0.0f);
    }
}

TEST(RenderableSource, FirstLODIsNullUntilTheListIsFilled)
{
    CRenderableSource source;
    EXPECT_EQ(source.GetFirstLOD(), nullptr);
    // An invented address that is only compared, so no shader object has to exist.
    auto* shader = reinterpret_cast<CShaderInterface*>(uintptr_t(0x1000));
    source.m_shaderLODs.push_back({shader, 3.4028235e38f});
    // A null second entry shows that the answer comes from the front of the list.
    source.m_shaderLODs.push_back({nullptr, 40.0f});
    EXPECT_EQ(source.GetFirstLOD(), shader);
}

TEST(RenderableSource, SetGeometryDeletesTheOldOneOnlyWhenAsked)
{
    CRenderableSource source;
    auto first = BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)));
    // Kept because the source lets go of this geometry below without deleting it, which makes the
    // test its owner again.
    CMeshGeometry* kept = first.get();
    source.SetGeometry(first.release(), true);
    auto second = BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(2, 2, 2)));
    source.SetGeometry(second.release(), false); // the first stays alive and is ours again
    EXPECT_EQ(kept->GetFaceCount(), 12u);
    delete kept;
    // Deletes the second geometry, which nobody else owns.
    source.SetGeometry(nullptr, true);
    EXPECT_EQ(source.GetGeometryBuffer(), nullptr);
}

TEST(RenderableSource, ARegisteredGeometryIsReleasedThroughTheRasterizer)
{
    RecordingRasterizer rasterizer;
    {
        CRenderableSource unregistered;
        unregistered.SetGeometry(BuildBoxGeometry(CBox(C3DVector(), C3DVector(1, 1, 1))).release(), true);
    }
    EXPECT_TRUE(rasterizer.m_released.empty());
    CRenderableSource* address = nullptr;
    {
        // A scope of its own, so that the source's destructor runs while the rasterizer still
        // exists to record the release.
        CRenderableSource registered;
        // Still compared after the source is gone, but not dereferenced any more.
        address = &registered;
        registered.SetGeometry(BuildBoxGeometry(CBox(C3DVector(), C3DVector(1, 1, 1))).release(), true);
        // Setting the handle by hand makes the geometry count as registered without an upload.
        registered.GetGeometryBuffer()->m_batchHandle = 3;
    }
    ASSERT_EQ(rasterizer.m_released.size(), 1u);
    EXPECT_EQ(rasterizer.m_released[0], address);
}
