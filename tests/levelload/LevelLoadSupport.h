// What the level-loading tests share: a headless world whose level is a real game level (no window,
// no rasterizer), fake bodies that take the XRef instances they are given, a mesh holding XRef attach
// points, and records of what the level handed to the ground shadows and the texture cache.
#pragma once

#include "anim/AnimSeams.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/AIGameObject.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "level/RegisterLevel.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/ParamSeams.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace levelload
{

struct ShadowSetup
{
    std::vector<int32_t> counts;
    float factor = 0.0f;
};
inline std::vector<ShadowSetup>& Shadows()
{
    static std::vector<ShadowSetup> list;
    return list;
}

struct BudgetSetup
{
    int32_t minimum = 0;
    int32_t maximum = 0;
    std::vector<float> weights;
};
inline std::vector<BudgetSetup>& Budgets()
{
    static std::vector<BudgetSetup> list;
    return list;
}

class FakeBody;
// The fake bodies alive, in creation order.
inline std::vector<FakeBody*>& FakeBodies()
{
    static std::vector<FakeBody*> list;
    return list;
}

// A body that keeps the instance, text and physics switch it was given.
class FakeBody : public CAIGameObject
{
public:
    FakeBody() { FakeBodies().push_back(this); }
    ~FakeBody() override { FakeBodies().erase(std::find(FakeBodies().begin(), FakeBodies().end(), this)); }
    std::unique_ptr<CMeshInstance> m_instance;
    std::string m_text;
    bool m_usePhysics = false;
};

inline void InstallFakeBodies()
{
    auto& bodies = GetLevelSeams().bodies;
    bodies.Create = [](int32_t classNumber) -> CGameObject*
    { return classNumber == 0 ? new FakeBody() : nullptr; };
    bodies.AttachMeshInstance =
        [](CGameObject* object, CMeshInstance* instance, const char* text, bool physics)
    {
        auto* body = dynamic_cast<FakeBody*>(object);
        if (!body || !instance)
            return false;
        body->m_instance.reset(instance);
        body->m_text = text ? text : "";
        body->m_usePhysics = physics;
        return true;
    };
    bodies.GetNode = [](CGameObject* object) -> CXFormNode*
    {
        auto* body = dynamic_cast<FakeBody*>(object);
        return body ? body->m_instance.get() : nullptr;
    };
}

// A mesh in memory whose attach points are XRefs to a box mesh file, one per text.
class XRefHolder
{
public:
    XRefHolder(const test::TempDir& dir, const std::vector<std::string>& texts)
    {
        const std::string prop = dir / "prop.mesh";
        auto box = BuildShadedMesh("prop", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
        box->SetMaterials({BuildCheckerMaterial("prop", 8, CColor(255, 0, 0), CColor(0, 0, 255))});
        EXPECT_TRUE(FinishShadedMesh(*box, prop.c_str()));
        m_mesh = BuildShadedMesh("holder", BuildBoxGeometry(CBox(C3DVector(), 1.0f)), 0);
        FinishShadedMesh(*m_mesh, nullptr);
        float x = 2.0f;
        for (const std::string& text : texts)
        {
            auto point = std::make_unique<CXRefObjectParams>();
            point->m_attachType = ATTACH_XREF;
            point->m_fileName = prop;
            point->m_paramText = text;
            point->m_referenceKind = XREF_KIND_MESH;
            point->m_xform = CXForm(C3DVector(x, 0, 0));
            x += 2.0f;
            m_mesh->AddAttachPoint(std::move(point), false, -1);
        }
        m_instance = std::make_unique<CMeshInstance>();
        m_instance->Init(m_mesh.get(), nullptr, nullptr);
    }
    CMeshInstance* Instance() const { return m_instance.get(); }
    CAttachPoint* Point(uint32_t index) const { return m_mesh->GetAttachTable().GetAttachPoint(index); }

private:
    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_instance;
};

// A world without window or rasterizer, with the parameter, level and AI seams and fakes for bodies,
// ground shadows and the texture budgets.
class LevelWorldFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_log = std::make_unique<test::LogCapture>();
        m_savedWorldSeams = GetWorldSeams();
        m_savedLevelSeams = GetLevelSeams();
        GetWorldSeams() = CWorldSeams{};
        GetLevelSeams() = CLevelSeams{};
        Shadows().clear();
        Budgets().clear();
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterParamSeams();
        RegisterAnimation();
        RegisterLevel();
        InstallFakeBodies();
        auto& shadows = GetLevelSeams().groundShadows;
        // Any non-null manager: the fakes never look inside.
        shadows.Create = []() { return reinterpret_cast<CGroundShadowManager*>(&Shadows()); };
        shadows.Configure = [](CGroundShadowManager*, CSceneDrawContext*, CSpacialHeirarchy*,
                               const int32_t counts[10], float factor) {
            Shadows().push_back({std::vector<int32_t>(counts, counts + 10), factor});
        };
        shadows.Delete = [](CGroundShadowManager*) {};
        GetWorldSeams().rasterizer.SetSizeClassBudgets =
            [](CRasterizerInterface*, int32_t minimum, int32_t maximum, const std::vector<float>& weights) {
                Budgets().push_back({minimum, maximum, weights});
            };
        SetSettings(&m_settings);
        SetXRefLoadingEnabled(true);
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        m_world.reset();
        m_holder.reset();
        SetSettings(nullptr);
        SetXRefLoadingEnabled(true);
        GetWorldSeams() = m_savedWorldSeams;
        GetLevelSeams() = m_savedLevelSeams;
        m_log.reset();
    }

    // The world's new level loaded from the text; null when it did not load.
    CGameLevel* Load(const char* text)
    {
        if (!m_world->LoadLevel(text, 0, false))
            return nullptr;
        return dynamic_cast<CGameLevel*>(m_world->GetLevel());
    }

    std::unique_ptr<test::LogCapture> m_log;
    test::TempDir m_dir;
    CSettings m_settings;
    std::unique_ptr<CGameWorld> m_world;
    // Built by the test, kept until the world and its level are gone.
    std::unique_ptr<XRefHolder> m_holder;
    CWorldSeams m_savedWorldSeams;
    CLevelSeams m_savedLevelSeams;
};

} // namespace levelload
