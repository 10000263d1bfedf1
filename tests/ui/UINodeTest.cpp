// Node, camera and attach-point elements on meshes from the interface-mesh builder: the clip queue
// of a node under chosen tick lengths, its idle fallback, its pose and textures; a camera element
// that follows its animated node.
#include "support/TempDir.h"

#include "UITestTree.h"
#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "mesh/AttachPoint.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace uitest;

namespace
{

// Clips of 0.5 s; "Spin" loops.
UIMeshDesc NodeScreen(const std::string& text = "type=node, ID=N")
{
    // A screen with one node that carries all the clips the queue tests name. The text can be
    // replaced, but it must keep ID=N, by which NodeTree finds the element.
    UIMeshDesc desc;
    UIMeshNode node;
    node.m_name = "Deco";
    node.m_position = C3DVector(0, 1, 0);
    node.m_texts = {text};
    // "Idle" is third in the list, so an instance that starts with it has found it by name and not
    // by place. The last value of a clip is 1 for a loop, which the comparison gives to "Spin"
    // alone.
    for (const char* name : {"idle_over", "over", "Idle", "Open", "Spin", "Showing_hidden", "hidden"})
        node.m_clips.push_back(UIMeshClip{name, C3DVector(0, 0, 0), C3DVector(0.1f, 0, 0), 0.5f,
                                          std::strcmp(name, "Spin") == 0 ? 1 : 0});
    desc.m_nodes.push_back(node);
    return desc;
}

// A tree around one node element, with helpers to read the clip now playing and to let time pass
// in ticks of a chosen length.
struct NodeTree : Tree
{
    explicit NodeTree(const UIMeshDesc& desc) : Tree(desc) {}
    // Hides the base's lookup of a mesh node by name: here Node() is the interface element, and
    // its GetNode() leads to the mesh instance.
    CUINode* Node() { return dynamic_cast<CUINode*>(m_root.FindElementDeep("N")); }
    std::string Playing()
    {
        // An empty string when no sequence is playing.
        const CAnimationSequence* s = Node()->GetNode()->m_animState.GetPrimarySequence();
        return s ? s->m_name : "";
    }
    // Ticks of the given length until the time has passed.
    void Run(float seconds, float tick)
    {
        // The slack absorbs rounding: six steps of 0.1 may add up to slightly less than 0.6, and
        // without it a seventh tick would run.
        for (float t = 0.0f; t < seconds - 1e-4f; t += tick)
            Advance(tick);
    }
};

TEST(UINodeTest, AQueuedLeadInPlaysBeforeTheMainClipEachAfterThePreviousEnds)
{
    // Clips last 0.5 s, which 0.3 does not divide, so a clip then ends in the middle of a tick.
    // The order must be the same for all three lengths.
    for (float tick : {0.05f, 0.1f, 0.3f})
    {
        SCOPED_TRACE(tick);
        NodeTree tree(NodeScreen());
        CUINode* node = tree.Node();
        ASSERT_NE(node, nullptr);
        // Otherwise the node would go back to "Idle" once "over" has ended and the list of seen
        // clips would grow by one.
        node->m_keepIdle = false;
        // The instance starts its "Idle" clip: the queue waits for it to end.
        node->QueueClip("over", false, 2.0f, false);
        // Queued second but played first: the lead-in has its own place in front of the main clip,
        // whatever the order of the calls.
        node->QueueLeadInClip("idle_over", false, 1.0f, false);
        EXPECT_EQ(node->GetQueuedClip(), "over");
        std::vector<std::string> seen;
        std::vector<float> startedAt;
        float clock = 0.0f;
        bool queuedWhileLeadIn = false;
        // At 0.3 this makes int(6.67) = 6 ticks or 1.8 s, still longer than the two half seconds
        // that come before "over".
        for (int i = 0; i < int(2.0f / tick); ++i)
        {
            tree.Advance(tick);
            clock += tick;
            const std::string playing = tree.Playing();
            // Changes alone are noted, with the time at the end of the tick in which they were
            // seen.
            if (seen.empty() || seen.back() != playing)
            {
                seen.push_back(playing);
                startedAt.push_back(clock);
            }
            if (playing == "idle_over")
                queuedWhileLeadIn = queuedWhileLeadIn || node->GetQueuedClip() == "over";
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"Idle", "idle_over", "over"}));
        // Stops here if a clip is missing, as the next lines index the list.
        ASSERT_EQ(startedAt.size(), 3u);
        // Each starts once the one before has run its half second.
        EXPECT_GE(startedAt[1], 0.5f - 1e-4f);
        EXPECT_GE(startedAt[2] - startedAt[1], 0.5f - 1e-4f);
        EXPECT_TRUE(queuedWhileLeadIn) << "the main clip is reported until it starts";
        EXPECT_EQ(node->GetQueuedClip(), "");
        // The speed given with the clip applied to it only.
        EXPECT_FLOAT_EQ(node->m_mainSpeed, 1.0f);
        // Both speeds are back at 1 for the next clip, while the sequence that is playing keeps
        // the 2 it was queued with.
        EXPECT_FLOAT_EQ(node->m_leadInSpeed, 1.0f);
        EXPECT_FLOAT_EQ(node->GetNode()->m_animState.GetPrimaryKeySequence()->m_speed, 2.0f);
    }
}

TEST(UINodeTest, StartNowCutsInOnceAndALeadInAloneWaits)
{
    NodeTree tree(NodeScreen());
    CUINode* node = tree.Node();
    // "Spin" loops and never ends, so whatever replaces it in this test has cut in and not waited
    // its turn.
    node->PlayClipByName("Spin", 0, 0, true, 1);
    node->QueueLeadInClip("Showing_hidden", true, 1.0f, false);
    tree.Run(1.0f, 0.1f);
    EXPECT_EQ(tree.Playing(), "Spin") << "a lead-in without a main clip waits";
    // The second argument asks for a start at once, the last one for hiding afterwards.
    node->QueueClip("hidden", true, 1.0f, true);
    tree.Advance(0.1f);
    EXPECT_EQ(tree.Playing(), "Showing_hidden");
    // The request is used up by the first start. If it stayed set, "hidden" would cut off the
    // lead-in one tick later.
    EXPECT_FALSE(node->m_startNow);
    tree.Advance(0.1f);
    EXPECT_EQ(tree.Playing(), "Showing_hidden") << "the main clip waits for the lead-in";
    // Together with the tick before, this is more than the half second of the lead-in, so "hidden"
    // has taken over but not yet ended.
    tree.Run(0.6f, 0.1f);
    EXPECT_EQ(tree.Playing(), "hidden");
    EXPECT_EQ(node->GetState(), UI_STATE_NORMAL);
    // Hide when done: the node hides after its last clip.
    tree.Run(0.7f, 0.1f);
    EXPECT_EQ(node->GetState(), UI_STATE_HIDDEN);
}

TEST(UINodeTest, KeepIdleRestartsIdleAndSwitchesOtherFinishedClipsToIdle)
{
    NodeTree tree(NodeScreen());
    CUINode* node = tree.Node();
    node->PlayClipByName("Open", 0, 0, true, 1);
    // "Open" ends at 0.5 s, and the node goes to "Idle" without being told, as m_keepIdle has not
    // been touched.
    tree.Run(0.6f, 0.1f);
    EXPECT_EQ(tree.Playing(), "Idle");
    tree.Run(0.6f, 0.3f);
    EXPECT_EQ(tree.Playing(), "Idle");
    // The second 0.6 s went past the end of "Idle" as well, so a sequence that is not finished
    // must have been started again.
    EXPECT_FALSE(node->GetNode()->m_animState.IsPrimarySequenceFinished());

    // Without keep idle the finished clip stays.
    node->m_keepIdle = false;
    node->PlayClipByName("Open", 0, 0, true, 1);
    tree.Run(1.0f, 0.25f);
    EXPECT_EQ(tree.Playing(), "Open");
    // A repeating clip never finishes into idle.
    node->m_keepIdle = true;
    node->PlayClipByName("Spin", 0, 0, true, 1);
    // Four rounds of 0.5 s, each a chance to fall back to "Idle" by mistake.
    tree.Run(2.0f, 0.25f);
    EXPECT_EQ(tree.Playing(), "Spin");
}

TEST(UINodeTest, TheAnimationKeyStartsAClipAndTheOffsetMovesTheRestPose)
{
    NodeTree tree(NodeScreen("type=node, ID=N, animation=Spin"));
    CUINode* node = tree.Node();
    EXPECT_EQ(tree.Playing(), "Spin");
    // The offset is added to the rest pose: (0, 1, 0) and (0, 0, 2) give a height of 1 and a depth
    // of 2. The rest pose itself keeps its value, so a later offset starts from the same place.
    node->SetOffsetPosition(C3DVector(0, 0, 2));
    const CXForm& local = node->GetNode()->GetLocalTransform();
    EXPECT_NEAR(local.m_position.y, 1.0f, 1e-5f);
    EXPECT_NEAR(local.m_position.z, 2.0f, 1e-5f);
    EXPECT_NEAR(node->m_restPose.m_position.y, 1.0f, 1e-5f);
}

TEST(UINodeTest, AMissingTextureIsLoggedAndAMissingAttachmentIgnored)
{
    // Multi-textures are the instance root's.
    auto mesh = BuildUIMesh(NodeScreen());
    auto multi = std::make_unique<CMultiTextureAttachment>();
    std::strcpy(multi->m_name, "Face");
    multi->m_attachType = ATTACH_MULTI_TEXTURE;
    multi->SetFrameCount(2);
    mesh->AddAttachPoint(std::move(multi), false, -1);
    // Declared after the mesh and before the element, so that on leaving, the element goes first,
    // then the instance, then the mesh it was made from.
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CUINode node;
    node.AttachNode(&instance);
    // Makes sure the attachment is there, so that the message below can be about nothing but the
    // texture.
    ASSERT_GE(instance.FindMultiTexture("Face"), 0);
    {
        test::LogCapture log;
        node.SetMultitextureForNode("Face", "nothing");
        EXPECT_TRUE(log.Contains("CUINode::SetMultitextureForNode could not find textureStringID nothing\n"))
            << log.Text();
    }
    test::LogCapture log;
    // The texture name is just as unknown as before, yet nothing is logged: without the attachment
    // the call ends before the texture matters.
    node.SetMultitextureForNode("NoSuch", "nothing");
    EXPECT_EQ(log.Text(), "");
}

TEST(UINodeTest, ACameraOnAnAnimatedNodeMovesTheView)
{
    UIMeshDesc desc;
    UIMeshNode eye;
    eye.m_name = "Eye";
    eye.m_position = C3DVector(-5, 0, 0);
    eye.m_texts = {"type=camera, ID=Camera, default_animation=Dolly"};
    // Moves the eye from 0 to 4 in y within 0.8 s and does not loop.
    eye.m_clips = {UIMeshClip{"Dolly", C3DVector(0, 0, 0), C3DVector(0, 4, 0), 0.8f, 0}};
    desc.m_nodes.push_back(eye);
    Tree tree(desc);
    auto* camera = dynamic_cast<CUICamera*>(tree.m_root.FindElementDeep("Camera"));
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->GetCameraObject(), nullptr);
    EXPECT_NEAR(camera->GetCameraObject()->GetXForm().m_position.x, -5.0f, 1e-4f);
    const float start = camera->GetCameraObject()->GetXForm().m_position.y;
    tree.Advance(0.5f);
    const float middle = camera->GetCameraObject()->GetXForm().m_position.y;
    // The total is now 1.1 s, past the end of the clip, so the view rests at the end of the move.
    tree.Advance(0.6f);
    const float end = camera->GetCameraObject()->GetXForm().m_position.y;
    EXPECT_LT(start, middle);
    EXPECT_LT(middle, end);
    // The view is the node's world place (its mesh has no camera attach point).
    EXPECT_NEAR(end, camera->GetNode()->GetWorldXForm().m_position.y, 1e-5f);
    // Half of the 4 units is a loose bound: it shows that the view really travelled and did not
    // merely shake.
    EXPECT_GT(end, 2.0f);
}

} // namespace
