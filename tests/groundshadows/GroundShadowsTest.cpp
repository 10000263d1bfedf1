#include <gtest/gtest.h>

#include "terrain/GroundShadows.h"

namespace
{

// Identities only: the selection never reads through these.
CBoundedObject* Caster(uintptr_t n)
{
    return reinterpret_cast<CBoundedObject*>(n * 64);
}
CLight* Light(uintptr_t n)
{
    return reinterpret_cast<CLight*>(n * 64 + 4096);
}

CShadowCandidate Candidate(uintptr_t caster, std::vector<CShadowCandidate::Light> lights, bool bOwn = false)
{
    CShadowCandidate c;
    c.m_caster = Caster(caster);
    c.m_bOwnObject = bOwn;
    c.m_lights = std::move(lights);
    return c;
}

CShadowCandidate::Light Lit(uintptr_t light, float strength, uint32_t flags = 0x4, float intensity = 1.0f)
{
    return {Light(light), flags, intensity, strength};
}

std::vector<int32_t> Counts(std::initializer_list<std::pair<int, int32_t>> edges, size_t size = 10)
{
    std::vector<int32_t> counts(size, 0);
    for (auto [exponent, count] : edges)
        counts[size_t(exponent)] = count;
    return counts;
}

}  // namespace

// Nine counts (no exponent 9 given) and ten; largest textures first.
TEST(GroundShadows, ConfigureOrdersSlotsAndReadsShortListsAsZero)
{
    CGroundShadowManager manager;
    manager.Configure(nullptr, nullptr, Counts({{2, 2}, {6, 1}, {8, 1}}, 9), 40.0f);
    ASSERT_EQ(manager.m_slots.size(), 4u);
    EXPECT_EQ(manager.m_slots[0]->m_edge, 256);
    EXPECT_EQ(manager.m_slots[1]->m_edge, 64);
    EXPECT_EQ(manager.m_slots[3]->m_edge, 4);
    manager.Configure(nullptr, nullptr, Counts({{9, 1}, {2, 1}}), 40.0f);
    ASSERT_EQ(manager.m_slots.size(), 2u);
    EXPECT_EQ(manager.m_slots[0]->m_edge, 512);
    EXPECT_EQ(GetShadowSlotCount({1, 2}, 9), 0);
    EXPECT_EQ(GetShadowSlotCount({-3}, 0), 0);
}

TEST(GroundShadows, CasterOrderBySizeToDistance)
{
    const C3DVector camera{0, 0, 0};
    const CBox nearSmall(C3DVector{9, -1, -1}, C3DVector{11, 1, 1});
    const CBox farLarge(C3DVector{18, -4, -4}, C3DVector{26, 4, 4});
    EXPECT_TRUE(CGroundShadowManager::CompareShadowCasters(farLarge, nearSmall, camera));
    EXPECT_FALSE(CGroundShadowManager::CompareShadowCasters(nearSmall, farLarge, camera));
    // At the camera: ratio 0.
    const CBox around(C3DVector{-1, -1, -1}, C3DVector{1, 1, 1});
    EXPECT_FALSE(CGroundShadowManager::CompareShadowCasters(around, nearSmall, camera));
}

TEST(GroundShadows, SelectionCases)
{
    struct Case
    {
        const char* name;
        std::vector<CShadowCandidate> casters;
        CBoundedObject* expectCaster;
        float expectIntensity;
    };
    const Case cases[] = {
        // Casters come sorted: with equal strength the first wins the one slot.
        {"first of two", {Candidate(1, {Lit(1, 0.5f)}), Candidate(2, {Lit(1, 0.5f)})}, Caster(1), 1.0f},
        // Casters are taken in their sorted order; the own object's weight ranks its own lights.
        {"own object later", {Candidate(1, {Lit(1, 0.9f)}), Candidate(2, {Lit(1, 0.3f)}, true)}, Caster(1), 1.0f},
        {"intensity 0", {Candidate(1, {Lit(1, 0.9f, 0x4, 0.0f)}), Candidate(2, {Lit(1, 0.5f, 0x4, 0.6f)})},
         Caster(2), 0.6f},
        {"flag 0x400", {Candidate(1, {Lit(1, 0.9f, 0x404, 0.0f)})}, Caster(1), 1.0f},
        {"no shadow flag", {Candidate(1, {Lit(1, 0.9f, 0x0)}), Candidate(2, {Lit(1, 0.5f)})}, Caster(2), 1.0f},
        {"below minimum", {Candidate(1, {Lit(1, 0.1f)}), Candidate(2, {Lit(1, 0.5f)})}, Caster(2), 1.0f},
    };
    for (const Case& c : cases)
    {
        CGroundShadowManager manager;
        manager.Configure(nullptr, nullptr, Counts({{6, 1}}), 40.0f);
        std::vector<CShadowCandidate> casters = c.casters;
        EXPECT_EQ(manager.SelectPairs(casters, 0.0f), 1) << c.name;
        EXPECT_EQ(manager.m_slots[0]->m_caster, c.expectCaster) << c.name;
        EXPECT_FLOAT_EQ(manager.m_slots[0]->m_intensity, c.expectIntensity) << c.name;
    }
    // Two lights on one caster: the stronger is kept.
    CGroundShadowManager manager;
    manager.Configure(nullptr, nullptr, Counts({{6, 1}}), 40.0f);
    manager.SelectPairs({Candidate(1, {Lit(1, 0.3f), Lit(2, 0.8f)})}, 0.0f);
    EXPECT_EQ(manager.m_slots[0]->m_light, Light(2));
}

// Pairs keep their slots (start time unchanged), freed slots are cleared, widest texture first.
TEST(GroundShadows, PairsKeepSlotsAndWidestTexturesMoveForward)
{
    CGroundShadowManager manager;
    manager.Configure(nullptr, nullptr, Counts({{8, 1}, {5, 1}, {3, 1}}), 40.0f);
    manager.SelectPairs({Candidate(1, {Lit(1, 0.5f)}), Candidate(2, {Lit(1, 0.5f)}), Candidate(3, {Lit(1, 0.5f)})},
                        1.0f);
    CGroundShadowSlot* slotOf2 = manager.m_slots[1];
    EXPECT_EQ(slotOf2->m_caster, Caster(2));
    // Caster 2 moves to the front; caster 3 drops out.
    EXPECT_EQ(manager.SelectPairs({Candidate(2, {Lit(1, 0.5f)}), Candidate(1, {Lit(1, 0.5f)})}, 5.0f), 2);
    EXPECT_EQ(manager.m_slots[0], slotOf2);
    EXPECT_FLOAT_EQ(manager.m_slots[0]->m_startTime, 1.0f);
    EXPECT_EQ(manager.m_slots[1]->m_caster, Caster(1));
    EXPECT_EQ(manager.m_slots[2]->m_caster, nullptr);
    EXPECT_EQ(manager.m_slots[2]->m_light, nullptr);
    for (size_t i = 0; i + 1 < manager.m_slots.size(); ++i)
        EXPECT_GE(manager.m_slots[i]->m_edge, manager.m_slots[i + 1]->m_edge);
    EXPECT_EQ(manager.m_slots[0]->m_edge, 256);
    EXPECT_TRUE(manager.m_slots[0]->m_needsRender);
}

TEST(GroundShadows, FadeInAndRegionOverlap)
{
    const CBox caster(C3DVector{0, 0, 0}, C3DVector{2, 2, 2});
    const CBox region(C3DVector{-10, -10, -10}, C3DVector{10, 10, 10});
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(3.0f, 3.0f, 1.0f, caster, region), 0.0f);
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(3.5f, 3.0f, 1.0f, caster, region), 0.5f);
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(4.0f, 3.0f, 1.0f, caster, region), 1.0f);
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(9.0f, 3.0f, 1.0f, caster, region), 1.0f);
    // Half inside: 1 - 0.5^2.
    const CBox half(C3DVector{1, -10, -10}, C3DVector{10, 10, 10});
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(9.0f, 3.0f, 1.0f, caster, half), 0.75f);
    const CBox apart(C3DVector{5, 5, 5}, C3DVector{10, 10, 10});
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(9.0f, 3.0f, 1.0f, caster, apart), 0.0f);
    const CBox flat(C3DVector{0, 0, 0}, C3DVector{2, 2, 0});
    EXPECT_FLOAT_EQ(CGroundShadowSlot::FadeAndOverlap(9.0f, 3.0f, 1.0f, flat, region), 0.0f);
}
