// The interface manager without a screen: loading user-interface meshes from files into carriers
// and elements, the cameras it takes, a second mesh hung on an attach point, and the button-sound
// file beside the mesh (written here, then read back, whole, damaged and hostile).
#include "support/RecordingSoundMan.h"
#include "support/TempDir.h"

#include "UITestTree.h"
#include "anim/AnimSeams.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "ui/ButtonSounds.h"
#include "ui/UIManager.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace uitest;

namespace
{

// Fixture for the manager tests. A test describes a mesh, SaveMesh writes it to a real file in
// m_dir, and the manager loads it back by path with m_dataSet as the world's data set, so saving,
// loading and element making are tested together. Cue names are turned into indices by the "ui"
// bank of m_sound, and ExpectCues compares those indices with what the buttons hold.
class UIManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Types are registered and the data set installed before a test body runs, since loading a
        // mesh by path depends on both.
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();
        SetWorldDataSet(&m_dataSet);
        // ButtonCues uses the first four names. A name missing from this bank would break the
        // comparison in ExpectCues.
        m_sound.AddBank("ui", {"click", "hover", "leave", "unclick", "loop"});
    }
    void TearDown() override
    {
        // The manager goes while the world data set is still installed, because its carriers hold
        // instances of meshes loaded through it. Swapping the two lines would tear the carriers
        // down without a data set.
        m_manager.reset();
        SetWorldDataSet(nullptr);
    }

    // Saves the mesh under the name in the temp folder; its path.
    std::string SaveMesh(const UIMeshDesc& desc, const std::string& name)
    {
        // BuildUIMesh gives null when two nodes share a name, and the result is used unchecked, so
        // the description must have unique node names. The built mesh is let go on return; tests
        // work with the file.
        auto mesh = BuildUIMesh(desc);
        const std::string path = m_dir / name;
        EXPECT_TRUE(mesh->SaveToFile(path.c_str()));
        return path;
    }
    C3DUIManager& Manager()
    {
        // Made on first use, so the constructor runs after SetUp has finished. Later calls in the
        // same test get the same manager, which lets tests load several times into it.
        if (!m_manager)
            m_manager = std::make_unique<C3DUIManager>();
        return *m_manager;
    }
    // Null when no element has the ID and also when the element is not a button.
    C3DUIButton* Button(const char* id) { return dynamic_cast<C3DUIButton*>(Manager().FindElementDeep(id)); }
    int32_t Cue(const char* name) { return m_sound.FindCue(name); }

    static UIMeshDesc TwoButtons()
    {
        UIMeshDesc desc;
        // Node name and ID differ on purpose: nodes are hung by "ANode", elements are found by
        // "A". The last number sets the buttons apart, and the picking test gives the same -2 to
        // PixelOf.
        desc.m_nodes.push_back(ButtonNode("ANode", "type=button, ID=A", -2));
        desc.m_nodes.push_back(ButtonNode("BNode", "type=button, ID=B", 2));
        return desc;
    }
    // A group of two buttons, opaque or transparent.
    static UIMeshDesc Group(bool bOpaque)
    {
        // The buttons hang on the group by its node name "GroupNode", while sound entries address
        // it by its ID "Group". The two variants differ in nothing but the ", opaque" at the end
        // of the text.
        UIMeshDesc desc;
        UIMeshNode group;
        group.m_name = "GroupNode";
        group.m_texts = {std::string("type=button group, ID=Group") + (bOpaque ? ", opaque" : "")};
        desc.m_nodes.push_back(group);
        desc.m_nodes.push_back(ButtonNode("ANode", "type=button, ID=A", -2, 0, "GroupNode"));
        desc.m_nodes.push_back(ButtonNode("BNode", "type=button, ID=B", 2, 0, "GroupNode"));
        return desc;
    }
    static UIButtonSoundEntry ButtonCues(const char* id)
    {
        // Of the loop settings this sets the one for selecting and leaves the others at their
        // defaults, so a reader that mixes them up shows. The cue names must be in the bank filled
        // by SetUp.
        UIButtonSoundEntry entry;
        entry.m_kind = BUTTON_SOUND_BUTTON;
        entry.m_id = id;
        entry.m_selectLoops = true;
        entry.m_select = "click";
        entry.m_over = "hover";
        entry.m_out = "leave";
        entry.m_deselect = "unclick";
        return entry;
    }
    void ExpectCues(const char* id, bool bSet)
    {
        // With bSet false all four cues must be -1, the value for no cue, and the select cue must
        // not loop. One cue left over from a half-applied file is enough to fail.
        C3DUIButton* button = Button(id);
        // A failed ASSERT leaves this helper but not the calling test, so later checks there still
        // run. The ID is printed to tell which button was meant.
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->m_selectCue, bSet ? Cue("click") : -1) << id;
        EXPECT_EQ(button->m_selectCueLoops, bSet) << id;
        EXPECT_EQ(button->m_overCue, bSet ? Cue("hover") : -1) << id;
        EXPECT_EQ(button->m_outCue, bSet ? Cue("leave") : -1) << id;
        EXPECT_EQ(button->m_deselectCue, bSet ? Cue("unclick") : -1) << id;
    }
    void WriteBytes(const std::string& path, const std::string& bytes)
    {
        // Binary mode keeps the bytes as given, and opening for writing drops the old contents, so
        // a shorter file has no tail of a longer one. The unnamed stream closes at the end of the
        // statement, before anyone reads the file.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    // Members die from the last to the first: the manager before the sound manager and the data
    // set, the folder after everything that may have read from it.
    test::TempDir m_dir;
    CSourceDataSet m_dataSet;
    test::RecordingSoundMan m_sound;
    std::unique_ptr<C3DUIManager> m_manager;
};

TEST_F(UIManagerTest, LoadingMakesOneElementPerNodeAndTheDefaultCameraFromTheMesh)
{
    UIMeshDesc desc = TwoButtons();
    desc.m_fieldOfView = 1.2f;
    desc.m_near = 0.75f;
    desc.m_far = 55.0f;
    const std::string path = SaveMesh(desc, "screen.mesh");
    // Load returns the index of the carrier it made: 0 after a fresh load, 1 when the same mesh is
    // added below with false.
    EXPECT_EQ(Manager().Load(path.c_str(), true), 0);
    ASSERT_EQ(Manager().GetCarrierCount(), 1);
    ASSERT_NE(Manager().GetCarrier(0)->GetRootNode(), nullptr);
    EXPECT_EQ(Manager().GetElementCount(), 2);
    EXPECT_NE(Button("A"), nullptr);
    EXPECT_NE(Button("B"), nullptr);
    EXPECT_EQ(Button("A")->GetOwner(), Manager().GetCarrier(0));
    std::vector<std::string> selected;
    Manager().GetSelectedIDs(selected);
    EXPECT_TRUE(selected.empty());

    CCamera* camera = Manager().GetCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera, Manager().GetDefaultCamera());
    // An index of -1 says that the current camera comes from the mesh and not from an element.
    EXPECT_EQ(Manager().GetCameraElementIndex(), -1);
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 1.2f);
    // The tangent is taken of half the angle in radians: 1.2 / 2 = 0.6.
    EXPECT_FLOAT_EQ(camera->GetTanHalfFieldOfView(), std::tan(0.6f));
    EXPECT_FLOAT_EQ(camera->GetNear(), 0.75f);
    EXPECT_FLOAT_EQ(camera->GetFar(), 55.0f);
    EXPECT_FLOAT_EQ(camera->GetAspect(), 1.3333334f);
    EXPECT_FLOAT_EQ(camera->GetXForm().m_position.x, -10.0f);
    // The scene's parts exist for the interface's lights.
    EXPECT_NE(Manager().m_lightList, nullptr);
    EXPECT_NE(Manager().m_fogState, nullptr);

    // A fresh scene replaces everything; adding keeps what is there.
    EXPECT_EQ(Manager().Load(path.c_str(), true), 0);
    // Two and not four: the first load's elements are gone with their carrier.
    EXPECT_EQ(Manager().GetElementCount(), 2);
    EXPECT_EQ(Manager().Load(path.c_str(), false), 1);
    EXPECT_EQ(Manager().GetCarrierCount(), 2);
    // The same mesh twice gives 2 + 2 elements. Equal IDs in different carriers are allowed,
    // unlike equal node names in one mesh.
    EXPECT_EQ(Manager().GetElementCount(), 4);
}

TEST_F(UIManagerTest, TwoNodesOfOneNameBuildNoMesh)
{
    // Nodes are hung by name: the second would silently take the first one's place.
    UIMeshDesc desc = TwoButtons();
    // The ID is new and just the node name repeats, so the null result can come from nothing but
    // the name. Renaming that one node below makes the same description build.
    desc.m_nodes.push_back(ButtonNode("ANode", "type=button, ID=A2", 4));
    EXPECT_EQ(BuildUIMesh(desc), nullptr);
    desc.m_nodes.back().m_name = "A2Node";
    EXPECT_NE(BuildUIMesh(desc), nullptr);
}

TEST_F(UIManagerTest, ACameraElementNamedCameraUnderTheRootReplacesTheDefaultCamera)
{
    UIMeshDesc desc = TwoButtons();
    UIMeshNode eye;
    eye.m_name = "EyeNode";
    eye.m_position = C3DVector(-4, 1, 0);
    eye.m_texts = {"type=camera, ID=Camera"};
    desc.m_nodes.push_back(eye);
    // A copy at the same place: the two camera elements differ in node name and ID, so the choice
    // between them has to be made by the ID "Camera".
    UIMeshNode other = eye;
    other.m_name = "OtherNode";
    other.m_texts = {"type=camera, ID=Side"};
    desc.m_nodes.push_back(other);
    const std::string path = SaveMesh(desc, "camera.mesh");
    Manager().Load(path.c_str(), true);

    const int32_t index = Manager().IndexOfElement("Camera");
    ASSERT_GE(index, 0);
    auto* element = dynamic_cast<CUICamera*>(Manager().GetElementAt(index));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(Manager().GetCameraElementIndex(), index);
    EXPECT_EQ(Manager().GetCamera(), element->GetCameraObject());
    // The default camera stays alive while an element's camera is in use; the selections at the
    // end of the test fall back to it.
    ASSERT_NE(Manager().GetDefaultCamera(), nullptr);

    // The node's mesh has no camera attach point: the fallback lens at the node's place.
    CCamera* camera = element->GetCameraObject();
    EXPECT_EQ(element->GetCameraAttachIndex(), -1);
    // About 40 degrees in radians. The lens of the mesh's own camera is not taken over.
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 0.69813f);
    EXPECT_FLOAT_EQ(camera->GetNear(), 1.0f);
    EXPECT_FLOAT_EQ(camera->GetFar(), 2000.0f);
    EXPECT_NEAR(camera->GetXForm().m_position.x, -4.0f, 1e-5f);
    EXPECT_NEAR(camera->GetXForm().m_position.y, 1.0f, 1e-5f);

    // Selecting another child, or one that is no camera, follows the rules of the index.
    const int32_t side = Manager().IndexOfElement("Side");
    // SelectCamera takes an element index, the same number that IndexOfElement returns.
    Manager().SelectCamera(side);
    EXPECT_EQ(Manager().GetCameraElementIndex(), side);
    // A button is a valid index but no camera, so the choice falls back to the default camera and
    // the index to -1.
    Manager().SelectCamera(Manager().IndexOfElement("A"));
    EXPECT_EQ(Manager().GetCamera(), Manager().GetDefaultCamera());
    EXPECT_EQ(Manager().GetCameraElementIndex(), -1);
    // Far past the four elements here: an index out of range must also end at the default camera
    // and not read beyond the list.
    Manager().SelectCamera(99);
    EXPECT_EQ(Manager().GetCamera(), Manager().GetDefaultCamera());
}

// A camera element named Camera that arrives with a later mesh takes over from the default camera
// as it is added under the root.
TEST_F(UIManagerTest, ACameraElementFromALaterMeshTakesOverFromTheDefaultCamera)
{
    const std::string mainPath = SaveMesh(TwoButtons(), "main.mesh");
    UIMeshDesc extra;
    // Without a camera of its own, the second mesh can change the view through its element alone.
    extra.m_hasCamera = false;
    UIMeshNode eye;
    eye.m_name = "EyeNode";
    eye.m_position = C3DVector(-4, 1, 0);
    // Written in lower case and looked up as "Camera" below: the ID is matched without regard to
    // case, for the takeover as well as for the lookup.
    eye.m_texts = {"type=camera, ID=camera"};
    extra.m_nodes.push_back(eye);
    const std::string extraPath = SaveMesh(extra, "eye.mesh");

    Manager().Load(mainPath.c_str(), true);
    ASSERT_NE(Manager().GetDefaultCamera(), nullptr);
    EXPECT_EQ(Manager().GetCamera(), Manager().GetDefaultCamera());
    EXPECT_EQ(Manager().GetCameraElementIndex(), -1);

    EXPECT_EQ(Manager().Load(extraPath.c_str(), false), 1);
    const int32_t index = Manager().IndexOfElement("Camera");
    // A and B hold 0 and 1, so the element from the added mesh comes in at 2.
    ASSERT_EQ(index, 2);
    auto* element = dynamic_cast<CUICamera*>(Manager().GetElementAt(index));
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->GetCameraObject(), nullptr);
    EXPECT_EQ(Manager().GetCameraElementIndex(), index);
    EXPECT_EQ(Manager().GetCamera(), element->GetCameraObject());
    EXPECT_NE(Manager().GetCamera(), Manager().GetDefaultCamera());
}

TEST_F(UIManagerTest, WithoutACameraNothingCanBePicked)
{
    UIMeshDesc desc = TwoButtons();
    // Neither the mesh nor an element brings a camera, so both getters return null, yet the
    // elements are still made.
    desc.m_hasCamera = false;
    const std::string path = SaveMesh(desc, "blind.mesh");
    Manager().Load(path.c_str(), true);
    EXPECT_EQ(Manager().GetElementCount(), 2);
    EXPECT_EQ(Manager().GetCamera(), nullptr);
    EXPECT_EQ(Manager().GetDefaultCamera(), nullptr);
    EXPECT_FALSE(Manager().PickAt(400, 300));
    // The pixel is the one that belongs to A's own place, so the miss is due to the absent camera
    // and not to a bad aim.
    EXPECT_FALSE(Button("A")->HitTest(PixelOf(-2, 0).x, PixelOf(-2, 0).y));
}

TEST_F(UIManagerTest, AMissingMeshLeavesAnEmptyCarrier)
{
    // The returned index does not tell success from failure: a missing file gives 0 like a good
    // one. Callers have to look at the carrier's root node.
    EXPECT_EQ(Manager().Load((m_dir / "nowhere.mesh").c_str(), true), 0);
    ASSERT_EQ(Manager().GetCarrierCount(), 1);
    EXPECT_EQ(Manager().GetCarrier(0)->GetRootNode(), nullptr);
    EXPECT_EQ(Manager().GetElementCount(), 0);
    EXPECT_EQ(Manager().GetCamera(), nullptr);
    EXPECT_FALSE(Manager().PickAt(400, 300));
    // A tick over a carrier without a root must pass without touching the missing node.
    Manager().Update(0.1f);
}

TEST_F(UIManagerTest, ASecondMeshHangsOnItsAttachPointWithBothPointsCoinciding)
{
    UIMeshDesc main = TwoButtons();
    UIMeshNode slot;
    slot.m_name = "SlotNode";
    slot.m_position = C3DVector(0, 3, 1);
    slot.m_texts = {"type=attach point, ID=Slot"};
    main.m_nodes.push_back(slot);
    const std::string mainPath = SaveMesh(main, "main.mesh");

    UIMeshDesc extra;
    extra.m_hasCamera = false;
    // The location names the ID of an attach point element in a mesh loaded earlier, here "Slot"
    // and not its node "SlotNode".
    extra.m_rootTexts = {"type=attach_to, location=Slot"};
    extra.m_nodes.push_back(ButtonNode("CNode", "type=button, ID=C", 0));
    auto extraMesh = BuildUIMesh(extra);
    // The mesh's own point sits away from its origin, so the inverse matters.
    CStringAttach* own = extraMesh->GetAttachTable().GetStringAttachPoint("attach_to");
    ASSERT_NE(own, nullptr);
    // The root has to sit where its own point meets the slot: (0, 3, 1) - (0.5, -1, 2) = (-0.5, 4,
    // -1). With the point at the origin, a missing inverse would go unnoticed. The change is made
    // before saving, so it travels in the file.
    own->m_xform.m_position = C3DVector(0.5f, -1.0f, 2.0f);
    const std::string extraPath = m_dir / "extra.mesh";
    ASSERT_TRUE(extraMesh->SaveToFile(extraPath.c_str()));

    // The mesh with the slot goes first, as the second one looks for "Slot" while it loads; false
    // then keeps the first mesh in place.
    Manager().Load(mainPath.c_str(), true);
    EXPECT_EQ(Manager().Load(extraPath.c_str(), false), 1);
    CUIMeshCarrier* carrier = Manager().GetCarrier(1);
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(carrier->m_location, "Slot");
    CMeshInstance* root = carrier->GetRootNode();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->GetParent(), nullptr);
    EXPECT_EQ(root->m_animState.m_separateAnimRoot, 1);

    // The extra mesh's "attach to" point lands on the slot: (0, 3, 1) in the world.
    CXForm point;
    root->GetAttachPointWorldXForm(uint32_t(root->GetMesh()->GetAttachTable().FindStringAttachPoint("attach_to")),
                                   point);
    EXPECT_NEAR(point.m_position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(point.m_position.y, 3.0f, 1e-5f);
    EXPECT_NEAR(point.m_position.z, 1.0f, 1e-5f);
    // Its button came along and is bound to the carrier.
    ASSERT_NE(Button("C"), nullptr);
    EXPECT_EQ(Button("C")->GetOwner(), carrier);
    // The root's height is 3 - (-1) = 4 and the button adds nothing to it, so the inverse is seen
    // on the elements too.
    EXPECT_NEAR(Button("C")->GetNode()->GetWorldXForm().m_position.y, 3.0f + 1.0f, 1e-5f);
}

TEST_F(UIManagerTest, TheButtonSoundFileIsTheMeshPathCutAtItsFirstMeshExtension)
{
    const struct
    {
        // The search ignores case and stops at the first hit, even in a folder name:
        // "a.mesh.old/b.Mesh" is cut after "a" and gives "a.bsnd". With no ".mesh" in the path the
        // result is empty, meaning there is no sound file to read.
        const char* mesh;
        const char* sounds;
    } cases[] = {
        {"DATA/UI/Shell/Options/Options.mesh", "DATA/UI/Shell/Options/Options.bsnd"},
        {"DATA/UI/Shell/Options/Options.MESH", "DATA/UI/Shell/Options/Options.bsnd"},
        {"a.mesh.old/b.Mesh", "a.bsnd"},
        {"Options.msh", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ButtonSoundPathForMesh(c.mesh), c.sounds) << c.mesh;
    // A null path counts as an empty one.
    EXPECT_EQ(ButtonSoundPathForMesh(nullptr), "");
}

TEST_F(UIManagerTest, ButtonSoundsReachButtonsNestedUnderAnOpaqueGroup)
{
    const std::string path = SaveMesh(Group(true), "group.MESH");
    UIButtonSoundEntry group;
    // The container entry is matched to the group first, and its children are then looked up
    // inside that group. Its ID "group" finds "Group", as case does not count here either.
    group.m_kind = BUTTON_SOUND_CONTAINER;
    group.m_id = "group";
    group.m_children = {ButtonCues("A")};
    // A flat entry cannot see into the opaque group.
    ASSERT_TRUE(WriteButtonSoundFile((m_dir / "group.bsnd").c_str(), {group, ButtonCues("B")}));
    // Load reads the sound file itself, so the file has to be in place before this call.
    Manager().Load(path.c_str(), true);
    ExpectCues("A", true);
    ExpectCues("B", false);
}

TEST_F(UIManagerTest, ButtonSoundsFindButtonsOfATransparentGroupFromTheTopList)
{
    const std::string path = SaveMesh(Group(false), "flat.mesh");
    UIButtonSoundEntry other;
    // An entry of kind 7 stands first: it must not keep the entry behind it from being read and
    // applied.
    other.m_kind = 7;
    other.m_id = "Group";
    ASSERT_TRUE(WriteButtonSoundFile((m_dir / "flat.bsnd").c_str(), {other, ButtonCues("b")}));
    Manager().Load(path.c_str(), true);
    ExpectCues("A", false);
    ExpectCues("B", true);
    // ButtonCues asked for a loop on select alone, so the hover cue plays once.
    EXPECT_FALSE(Button("B")->m_overCueLoops);

    // Read again on demand from the first carrier's mesh name.
    ASSERT_TRUE(WriteButtonSoundFile((m_dir / "flat.bsnd").c_str(), {ButtonCues("A")}));
    // Null stands for the path of the first carrier's mesh, which leads to "flat.bsnd" again, now
    // with an entry for A.
    Manager().LoadButtonSounds(nullptr);
    ExpectCues("A", true);
}

TEST_F(UIManagerTest, AButtonSoundFileWithHeaderZeroIsEmpty)
{
    const std::string path = SaveMesh(TwoButtons(), "quiet.mesh");
    // The last argument is the header value. The entry for A is still handed to the writer, so it
    // is the zero that makes the file read as empty.
    ASSERT_TRUE(WriteButtonSoundFile((m_dir / "quiet.bsnd").c_str(), {ButtonCues("A")}, 0));
    std::vector<UIButtonSoundEntry> entries;
    // True with no entries: a zero header is a valid empty file and not a failed read.
    EXPECT_TRUE(ReadButtonSoundFile((m_dir / "quiet.bsnd").c_str(), entries));
    EXPECT_TRUE(entries.empty());
    Manager().Load(path.c_str(), true);
    ExpectCues("A", false);
}

TEST_F(UIManagerTest, APathWithoutMeshExtensionReadsNoButtonSoundFile)
{
    // The mesh known under a second name without the extension, with a copy of its bytes there.
    const std::string path = SaveMesh(TwoButtons(), "screen.mesh");
    // Asking by path gets the mesh from the data set, so that the second name can be tied to the
    // same asset.
    auto* mesh = dynamic_cast<CShadedMesh*>(m_dataSet.GetAssetByName(path.c_str()));
    ASSERT_NE(mesh, nullptr);
    const std::string alias = m_dir / "screen";
    ASSERT_TRUE(m_dataSet.AddFileReference(mesh, alias.c_str(), false));
    std::filesystem::copy_file(path, alias);

    // Capturing starts right before the load, so the text holds nothing from the preparation
    // above.
    test::LogCapture log;
    Manager().Load(alias.c_str(), true);
    EXPECT_EQ(Manager().GetElementCount(), 2);
    // The sound path for such a name is empty, so no file is tried and nothing is reported. The
    // elements are made all the same.
    EXPECT_FALSE(log.Contains("button-sound")) << log.Text();
    ExpectCues("A", false);
}

TEST_F(UIManagerTest, DamagedOrHostileButtonSoundFilesLeaveEveryButtonSilent)
{
    const std::string meshPath = SaveMesh(TwoButtons(), "hostile.mesh");
    const std::string soundPath = m_dir / "hostile.bsnd";
    ASSERT_TRUE(WriteButtonSoundFile(soundPath.c_str(), {ButtonCues("A"), ButtonCues("B")}));
    std::string whole;
    {
        // The block closes the stream before the loop below writes to the same file.
        std::ifstream in(soundPath, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Two bytes of header, two of count and one of kind put the length at offset 5. FF FF FF 7F,
    // low byte first, is 2147483647, so a reader that trusts it would ask for 2 GB.
    std::string oversized = whole;
    // The first ID's length (after header, count and kind) claims far more than the file holds.
    oversized[5] = '\xFF';
    oversized[6] = '\xFF';
    oversized[7] = '\xFF';
    oversized[8] = '\x7F';
    // The explicit length is needed because of the zero byte: without it the string would end
    // after the 01.
    std::string deep = std::string("\x01\x00", 2);
    // Each round adds a count of 1 in two bytes, a kind of 0 in one and an ID length of 0 in four.
    // That makes 200000 levels in 1.4 million bytes, and a reader that calls itself for each level
    // without a limit would run out of stack.
    for (int i = 0; i < 200000; ++i)
        deep += std::string("\x01\x00\x00\x00\x00\x00\x00", 7); // one container entry, empty ID
    // The count FF FF promises 65535 entries, and no byte follows it.
    std::string manyEntries = std::string("\x01\x00\xFF\xFF", 4);

    // The first case loses three bytes at the very end, where B's entry lies. The last case keeps
    // the header and half of the count.
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() - 3)},
        {"oversized", oversized},
        {"deeply nested", deep},
        {"count beyond the bytes", manyEntries},
        {"header only", whole.substr(0, 3)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(soundPath, c.bytes);
        test::LogCapture log;
        // A fresh load makes new buttons, so no cue of an earlier round can be left on them.
        Manager().Load(meshPath.c_str(), true);
        EXPECT_TRUE(log.Contains("button-sound file")) << log.Text();
        // In the truncated file A's entry is still whole, yet A stays silent too: a file is
        // applied entirely or not at all.
        ExpectCues("A", false);
        ExpectCues("B", false);
    }
    // The intact file still works.
    WriteBytes(soundPath, whole);
    Manager().Load(meshPath.c_str(), true);
    ExpectCues("A", true);
    ExpectCues("B", true);
}

} // namespace
