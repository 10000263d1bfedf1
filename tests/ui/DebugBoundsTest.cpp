// The green box around selected elements: drawn only while the engine's debug switches are on.
#include "UITestTree.h"

#include "core/DebugSwitches.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "support/LineRecorder.h"
#include "support/RecordingSoundMan.h"

#include <gtest/gtest.h>

using namespace uitest;

namespace
{

using test::Line;
using test::LineRecorder;

// Sets the global EngineDebug for one scope and puts the earlier value back in the destructor, so
// a failed ASSERT that returns early does not leave the switch changed for later tests.
struct DebugSwitch
{
    // The initializer list copies the old value before the body overwrites it.
    explicit DebugSwitch(bool on) : m_saved(EngineDebug) { EngineDebug = on; }
    ~DebugSwitch() { EngineDebug = m_saved; }
    bool m_saved;
};

TEST(DebugBounds, ASelectedElementGetsAGreenBoxOnlyUnderTheDebugSwitches)
{
    test::RecordingSoundMan sound;
    UIMeshDesc desc;
    UIMeshNode group;
    group.m_name = "G";
    group.m_texts = {"type=button group, ID=G, opaque"};
    group.m_box = CBox(C3DVector(-0.1f, -0.1f, -0.1f), C3DVector(0.1f, 0.1f, 0.1f));
    desc.m_nodes.push_back(group);
    desc.m_nodes.push_back(ButtonNode("B", "type=button, ID=B", 0, 0, "G"));
    Tree tree(desc);
    LineRecorder recorder;
    CSceneDrawContext context;
    context.Attach(&recorder, nullptr);
    context.SetCamera(CCamera(), nullptr);
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));

    C3DUIElement* g = tree.m_root.FindElement("G");
    // G is opaque, so a search from the root does not enter it and B has to be looked up through G
    // itself. A null g leaves b null, which the next assertion catches.
    C3DUIElement* b = g ? dynamic_cast<CBaseUIContainer*>(g)->FindElement("B") : nullptr;
    ASSERT_NE(b, nullptr);
    b->SetState(UI_STATE_SELECTED);
    {
        DebugSwitch off(false);
        g->DrawDebugBounds(&context);
        EXPECT_TRUE(recorder.m_lines.empty());
    }
    // The block above has ended, so the switch is back at its earlier value before this one saves
    // it.
    DebugSwitch on(true);
    b->SetState(UI_STATE_OVER);
    g->DrawDebugBounds(&context);
    EXPECT_TRUE(recorder.m_lines.empty()) << "nothing is selected";
    b->SetState(UI_STATE_SELECTED);
    g->DrawDebugBounds(&context);
    // A box has 12 edges, so 12 lines mean one box: B's, and none for the unselected group.
    ASSERT_EQ(recorder.m_lines.size(), 12u) << "the container passes the call to its children";
    // The unit cube at the origin grown by 5 percent about its centre.
    C3DVector low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
    // Collects the extent of all line ends. The cube reaches 0.5 from its centre, and 0.5 * 1.05 =
    // 0.525.
    for (const Line& line : recorder.m_lines)
    {
        EXPECT_EQ(line.color, 0xFF00FF00u);
        for (const C3DVector& p : {line.from, line.to})
        {
            low = C3DVector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
            high = C3DVector(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
        }
    }
    EXPECT_NEAR(low.y, -0.525f, 1e-4f);
    EXPECT_NEAR(high.z, 0.525f, 1e-4f);
    context.ReplaceRasterizer(nullptr);
}

} // namespace
