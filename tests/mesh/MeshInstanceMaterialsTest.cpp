// Materials of placed meshes: overrides and texture transforms on the material owner, flip-book
// frames driven by the playing sequence or set by hand, scrolling textures and their surface velocity.
#include "mesh/MeshInstance.h"

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/QZDTexture.h"

#include "MeshTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Bit set in m_materialFlags by the relighting test, so that two otherwise equal checkers differ
// in their lighting exemption alone.
constexpr uint32_t MATERIAL_LIGHTING_EXEMPT = 0x200;

// A device texture that reports a fixed requested size and records the requests it is handed.
class RecordingTexture : public QZDTexture
{
public:
    // The size is fixed for the object's life. A request never changes it, so what a test reads
    // back from GetRequestedSize is what it passed in here.
    explicit RecordingTexture(float size) : m_size(size) {}
    // Requests are kept in order and compared as a whole vector, so a missing or second request
    // fails a test just as a wrong size does.
    void SetPriority(float requestedSize) override { m_requests.push_back(requestedSize); }
    float GetRequestedSize() override { return m_size; }

    float m_size;
    std::vector<float> m_requests;
};

// Returns a raw pointer. Callers either wrap it in a unique_ptr or hand it to a mesh through
// SetMaterials, as the two fixtures do.
CMaterial* Checker(const char* name, uint32_t size = 16)
{
    return BuildCheckerMaterial(name, size, CColor(10, 20, 30), CColor(200, 210, 220));
}

// The box is already finished on return. A caller that goes on to add attach points or sub-meshes
// finishes the mesh again before creating an instance from it, as MaterialTree does.
std::unique_ptr<CShadedMesh> BoxMesh(const char* name, uint32_t flags = 0)
{
    auto mesh = BuildShadedMesh(name, BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), flags);
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// The type has to be stamped before the move, because the pointer is empty afterwards. Animation
// tables go through here too, since they are attach points of their own type.
int32_t AddPoint(CShadedMesh& mesh, std::unique_ptr<CAttachPoint> point, uint32_t type)
{
    point->m_attachType = type;
    return mesh.AddAttachPoint(std::move(point), false, -1);
}

// Key tracks that move x by one per second of key time from 0 to 2 seconds.
std::unique_ptr<CNodeKeyTracks> ScrollTracks()
{
    auto tracks = std::make_unique<CNodeKeyTracks>();
    tracks->m_rate = 30.0f;
    tracks->m_inverseRate = 1.0f / 30.0f;
    // Each key holds its time, the inverse of the span to the next key and the position. The first
    // has 1 / (2 - 0) = 0.5 and the last has 0, with no key after it. At 0.5 s the fraction is 0.5
    // x 0.5 = 0.25, and 0.25 of the way to x = 2 gives x = 0.5.
    tracks->m_positionKeys = {CPositionKey{0.0f, 0.5f, C3DVector(0, 0, 0)},
                              CPositionKey{2.0f, 0.0f, C3DVector(2, 0, 0)}};
    tracks->m_hasTransformKeys = 1;
    return tracks;
}

// Texture-transform tracks come only with material records: the checker's record is written,
// the tracks spliced in where its track presence word stands, and the record read back.
CMaterial* ScrollingChecker(const char* name)
{
    // The plain checker serves only as the source of the record and is freed on return. The caller
    // gets a second material read back from the edited bytes.
    std::unique_ptr<CMaterial> plain(Checker(name));
    CMemoryIOStream writer;
    EXPECT_TRUE(plain->WriteRecord(writer));
    meshtest::Bytes bytes = meshtest::Held(writer);
    CMemoryIOStream trackWriter;
    EXPECT_TRUE(ScrollTracks()->Serialize(trackWriter, true));
    const meshtest::Bytes tracks = meshtest::Held(trackWriter);
    // Version, extra word, cube flag, name, six words.
    const size_t presence = 2 + 4 + 4 + MATERIAL_NAME_SIZE + 6 * 4;
    // Guards the offset computed above: a change in the record layout is likely to show here,
    // before the splice corrupts some other field. It also confirms that a plain checker carries
    // no tracks.
    EXPECT_EQ(bytes[presence], 0u);
    // Only the lowest byte of the four-byte word is written, which makes the word 1 in
    // little-endian order.
    bytes[presence] = 1;
    // The tracks go directly behind the four-byte presence word, and the rest of the record moves
    // back by their length.
    bytes.insert(bytes.begin() + ptrdiff_t(presence + 4), tracks.begin(), tracks.end());
    meshtest::Reader reader(bytes);
    auto* material = new CMaterial();
    EXPECT_TRUE(material->ReadRecord(reader.m_stream));
    // Proves that the reader took the spliced bytes as tracks. Without this a wrong splice would
    // surface only later, as a texture that does not scroll.
    EXPECT_NE(material->GetKeyTracks(), nullptr);
    return material;
}

// One row of a sequence table. Rows depend on their position: a header row is followed directly by
// the clip and driver rows that belong to it.
struct SequenceSpec
{
    const char* m_name;
    uint32_t m_kind;
    int32_t m_wrapMode;
    uint32_t m_firstFrame;
    uint32_t m_frameCount;
    // Must not be zero, because BuildTable stores its inverse. For clips it equals the frame count
    // over 30, so 60 frames last 2 seconds, while the driver spreads 5 frames over 1 second.
    float m_duration;
    // In a header row this is the number of rows after it that belong to it: 2 for "play" takes in
    // its clip and its driver, and 0 means the header stands alone.
    uint32_t m_countOrId;
};

// Turns the specs into an attachable table, row for row, so a spec's index is also the index that
// tests pass to GetSequence.
std::unique_ptr<CAnimationInfo> BuildTable(const std::vector<SequenceSpec>& specs)
{
    auto table = std::make_unique<CAnimationInfo>();
    table->AllocateSequences(uint16_t(specs.size()));
    // The rows stay in the given order, which groups parts under their header and is not name
    // order ("play" comes before "flat"), so the table must not claim to be sorted.
    table->m_sorted = 0;
    for (size_t i = 0; i < specs.size(); ++i)
    {
        CAnimationSequence& entry = *table->GetSequence(uint32_t(i));
        entry.SetName(specs[i].m_name);
        entry.m_kind = specs[i].m_kind;
        entry.m_wrapMode = specs[i].m_wrapMode;
        entry.m_firstFrame = specs[i].m_firstFrame;
        entry.m_frameCount = specs[i].m_frameCount;
        entry.m_framesPerSecond = 30.0f;
        entry.m_duration = specs[i].m_duration;
        // Kept in step with the duration by hand. A test that changes one of the two on a finished
        // table has to change the other as well.
        entry.m_inverseDuration = 1.0f / specs[i].m_duration;
        entry.m_countOrId = specs[i].m_countOrId;
    }
    return table;
}

// Root "Body" (materials 0..4, 3 empty; 1 scrolls) with a flip-book "ScreenFlip" on slot 0 whose
// frames name materials 1, 2, 4 and 9 (9 does not exist) and 3 (empty); a sequence table:
//   "play": a looping clip of 60 frames and a clamped driver of 5 frames over one second;
//   "flat": no clip and no driver.
// Children: "Lid" without a table (Body owns its materials) and "Door" with a table of its own.
struct MaterialTree
{
    // Declared before m_instance, so it is destroyed after it. The instance is initialised with a
    // raw pointer to this mesh.
    std::unique_ptr<CShadedMesh> m_mesh;
    // Not owned: it points at the attachment that was moved into the mesh, so tests can edit its
    // frames and flags in place.
    CMultiTextureAttachment* m_flip = nullptr;
    // The same pointers that were given to the mesh, so tests can check by identity which material
    // a slot shows.
    std::vector<CMaterial*> m_materials;
    CMeshInstance m_instance;

    MaterialTree()
    {
        m_mesh = BoxMesh("Body");
        m_materials = {Checker("Zero"), ScrollingChecker("One"), Checker("Two"), nullptr, Checker("Four")};
        m_mesh->SetMaterials(m_materials);

        auto flip = std::make_unique<CMultiTextureAttachment>();
        strcpy(flip->m_name, "ScreenFlip");
        flip->m_frameCount = 5;
        flip->m_materialSlot = 0;
        // Indexed by frame, with a material index as the value: frame 1 shows material 2 and frame
        // 2 shows material 4. Frames 3 and 4 lead to nothing that can be shown.
        flip->m_frames = {1, 2, 4, 9, 3};
        // Taken before the move below, which leaves the local pointer empty.
        m_flip = flip.get();
        AddPoint(*m_mesh, std::move(flip), ATTACH_MULTI_TEXTURE);

        // Tests address these rows by index: 0 is "play", 1 its clip, 2 its driver, 3 "flat" and 4
        // "other". Inserting a row shifts the numbers they use.
        AddPoint(*m_mesh,
                 BuildTable({{"play", ANIM_SEQUENCE_KIND_HEADER, WRAP_LOOP, 0, 60, 2.0f, 2},
                             {"", ANIM_SEQUENCE_KIND_CLIP, WRAP_LOOP, 0, 60, 2.0f, 0},
                             {"driver", ANIM_SEQUENCE_KIND_MATERIAL, WRAP_CLAMP, 0, 5, 1.0f, 0},
                             {"flat", ANIM_SEQUENCE_KIND_HEADER, WRAP_LOOP, 0, 60, 2.0f, 1},
                             {"other", ANIM_SEQUENCE_KIND_OTHER, WRAP_LOOP, 0, 60, 2.0f, 0}}),
                 ATTACH_ANIMATION_INFO);

        auto lidPoint = CreateAttachPoint(ATTACH_GENERIC);
        // The returned index is what ties the sub-mesh to its attach point in the next call.
        // Adding the lid before the door also fixes the order of the child entries that Lid() and
        // Door() read.
        const int32_t lid = m_mesh->AddAttachPoint(std::move(lidPoint), false, -1);
        m_mesh->AddSubMesh(BoxMesh("Lid"), uint32_t(lid));
        auto door = BoxMesh("Door");
        AddPoint(*door, BuildTable({{"idle", ANIM_SEQUENCE_KIND_HEADER, WRAP_LOOP, 0, 1, 1.0f, 0}}),
                 ATTACH_ANIMATION_INFO);
        auto doorPoint = CreateAttachPoint(ATTACH_GENERIC);
        const int32_t doorIndex = m_mesh->AddAttachPoint(std::move(doorPoint), false, -1);
        m_mesh->AddSubMesh(std::move(door), uint32_t(doorIndex));
        // The root was finished once inside BoxMesh, but its materials, attach points and children
        // came later. It is finished again here, before Init builds the instance from it.
        FinishShadedMesh(*m_mesh, nullptr);
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
    }
    CMeshInstance* Lid() { return m_instance.m_childEntries[0].first; }
    CMeshInstance* Door() { return m_instance.m_childEntries[1].first; }
    // Plays a sequence of the root and evaluates one tick at the time.
    void TickAt(const char* sequence, float time)
    {
        const CAnimationSequence* wanted = m_instance.m_animationTable->FindSequence(sequence, false);
        // A failed ASSERT in a helper returns from the helper only. The calling test carries on
        // with the sequence that was playing before.
        ASSERT_NE(wanted, nullptr);
        // SetAnimation is called only on a change of sequence. Further ticks of the same sequence
        // just move its time, so whatever state the instance carries from tick to tick stays under
        // test.
        if (m_instance.m_animState.GetPrimarySequence() != wanted)
            m_instance.SetAnimation(sequence, true, 1.0f, time, 0.0f);
        // Sets the time outright instead of advancing it, so a test may step backwards or past the
        // end of the sequence.
        m_instance.m_animState.SetPrimarySequenceTime(time);
        m_instance.EvaluateOpStack();
    }
};

TEST(MeshInstanceMaterials, OverridesLiveOnTheMaterialOwner)
{
    MaterialTree tree;
    CMeshInstance* lid = tree.Lid();
    CMeshInstance* door = tree.Door();
    ASSERT_NE(lid, nullptr);
    ASSERT_NE(door, nullptr);
    ASSERT_EQ(lid->GetMaterialOwner(), &tree.m_instance);
    // The door mesh was never given materials, yet its instance answers with the body's. Owning
    // materials here means keeping its own overrides and transforms, not having a different
    // material list.
    ASSERT_EQ(door->GetMaterialOwner(), door);

    std::unique_ptr<CMaterial> replacement(Checker("Replacement"));
    // Without the recursive flag, a set on a sub-mesh is passed on to its material owner. The next
    // test shows that the recursive form is not.
    lid->SetMaterial(2, replacement.get(), false);
    EXPECT_EQ(lid->m_materialOverrides, nullptr) << "the lid keeps no overrides of its own";
    ASSERT_NE(tree.m_instance.m_materialOverrides, nullptr);
    EXPECT_EQ(tree.m_instance.GetMaterial(2), replacement.get());
    EXPECT_EQ(lid->GetMaterial(2), replacement.get()) << "a sub-mesh answers with its owner's override";
    EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[0]) << "the other slots copy the mesh";
    EXPECT_EQ(door->GetMaterial(2), tree.m_materials[2]) << "an owner of its own has no override";

    // Texture transforms follow the same owner.
    CXForm scroll(C3DVector(0.25f, 0.5f, 0.0f));
    // Setting slot 4 creates the owner's transforms for the other slots too, which is why slot 0
    // answers with an identity below instead of null.
    lid->SetMaterialTransform(4, scroll);
    EXPECT_EQ(lid->m_textureTransforms, nullptr);
    ASSERT_NE(lid->GetMaterialState(4), nullptr);
    EXPECT_EQ(lid->GetMaterialState(4)->m_position, scroll.m_position);
    EXPECT_TRUE(tree.m_instance.GetMaterialState(0)->IsIdentity(0.0f)) << "made as identities";
    EXPECT_EQ(door->GetMaterialState(4), nullptr);
    const CGeometryBuffer* geometry = tree.m_mesh->GetGeometryBuffer();
    ASSERT_GT(geometry->GetSectionCount(), 0u);
    // A section finds its state through its texture index, so the section lookup and the lookup by
    // material must give the very same object.
    EXPECT_EQ(tree.m_instance.GetSectionMaterialState(0),
              tree.m_instance.GetMaterialState(uint32_t(geometry->GetSectionTexture(0, 0))));
    EXPECT_EQ(tree.m_instance.GetSectionMaterialState(1000), nullptr);

    // Indices past the materials are ignored.
    lid->SetMaterialTransform(5, scroll);
    EXPECT_EQ(lid->GetMaterialState(5), nullptr);
    tree.m_instance.SetMaterial(5, replacement.get(), false);
    EXPECT_EQ(tree.m_instance.GetMaterial(5), nullptr);
}

TEST(MeshInstanceMaterials, ATextureTransformIsReadBackWithoutMaterialOverrides)
{
    MaterialTree tree;
    ASSERT_EQ(tree.m_instance.m_materialOverrides, nullptr);
    CXForm scroll(C3DVector(0.25f, 0.5f, 0.0f));
    // Slot 1 is the one with tracks, but no tick has run, so the transform set by hand still
    // stands. Transforms and overrides are allocated independently of each other.
    tree.m_instance.SetMaterialTransform(1, scroll);
    ASSERT_NE(tree.m_instance.GetMaterialState(1), nullptr);
    EXPECT_EQ(tree.m_instance.GetMaterialState(1)->m_position, scroll.m_position);
}

TEST(MeshInstanceMaterials, ARecursiveSetReachesOwnersOnlyThroughTheirAncestors)
{
    MaterialTree tree;
    std::unique_ptr<CMaterial> replacement(Checker("Replacement"));

    // The lid does not pass a recursive set up to its owner, so even its own answer stays the
    // same.
    tree.Lid()->SetMaterial(0, replacement.get(), true);
    EXPECT_EQ(tree.m_instance.m_materialOverrides, nullptr)
        << "a recursive set on a non-owner changes nothing";
    EXPECT_EQ(tree.Lid()->GetMaterial(0), tree.m_materials[0]);

    tree.m_instance.SetMaterial(0, replacement.get(), true);
    EXPECT_EQ(tree.m_instance.GetMaterial(0), replacement.get());
    EXPECT_EQ(tree.Lid()->GetMaterial(0), replacement.get());
    EXPECT_EQ(tree.Door()->GetMaterial(0), replacement.get()) << "the door owns its own copy";
    EXPECT_NE(tree.Door()->m_materialOverrides, nullptr);

    // A null material is stored as such and answers null.
    tree.m_instance.SetMaterial(1, nullptr, false);
    // A stored null counts as an override: the slot does not fall back to the mesh's own material
    // "One".
    EXPECT_EQ(tree.m_instance.GetMaterial(1), nullptr);
    EXPECT_EQ(tree.m_instance.GetFaceMaterial(100000), nullptr);
}

TEST(MeshInstanceMaterials, TheNewTextureIsAskedForTheSizeOfTheSlotsTexture)
{
    // The textures are declared before the tree and the materials, so they outlive the bitmaps
    // that hold raw pointers to them.
    RecordingTexture slotTexture(300.0f);
    RecordingTexture newTexture(0.0f);
    RecordingTexture thirdTexture(0.0f);
    MaterialTree tree;
    std::unique_ptr<CMaterial> withDevice(Checker("Device", 32));
    std::unique_ptr<CMaterial> third(Checker("Third", 8));
    std::unique_ptr<CMaterial> plain(Checker("Plain"));
    tree.m_materials[0]->GetPrimaryBitmap()->SetHardwareTexture(&slotTexture);
    withDevice->GetPrimaryBitmap()->SetHardwareTexture(&newTexture);
    third->GetPrimaryBitmap()->SetHardwareTexture(&thirdTexture);

    tree.m_instance.SetMaterial(0, withDevice.get(), false);
    // The 300 is the size reported by the texture that was in the slot. The new texture's own
    // reported size of 0 plays no part.
    EXPECT_EQ(newTexture.m_requests, std::vector<float>{300.0f});
    // The slot of an empty material: the new texture's own width.
    tree.m_instance.SetMaterial(3, third.get(), false);
    EXPECT_EQ(thirdTexture.m_requests, std::vector<float>{8.0f});
    // Without a device texture nothing is asked.
    tree.m_instance.SetMaterial(0, plain.get(), false);
    EXPECT_TRUE(slotTexture.m_requests.empty());
    EXPECT_EQ(tree.m_instance.GetMaterial(0), plain.get());

    // Unhooks the stack textures before the bitmaps are destroyed, so that no bitmap still refers
    // to an object it did not allocate.
    tree.m_materials[0]->GetPrimaryBitmap()->SetHardwareTexture(nullptr);
    withDevice->GetPrimaryBitmap()->SetHardwareTexture(nullptr);
    third->GetPrimaryBitmap()->SetHardwareTexture(nullptr);
}

TEST(MeshInstanceMaterials, ChangingTheLightingExemptionRelightsTheSlotsFaces)
{
    MaterialTree tree;
    CVertexLighting* record = tree.m_instance.GetVertexLighting();
    ASSERT_NE(record, nullptr) << "no rasterizer: the instance is vertex lit";
    // Recognisable fill values for both arrays, so that any write by SetMaterial shows up.
    std::fill(record->m_cornerColours.begin(), record->m_cornerColours.end(), 0x12345678u);
    std::fill(record->m_normalLightTimes.begin(), record->m_normalLightTimes.end(), 5.0f);
    std::unique_ptr<CMaterial> exempt(Checker("Exempt"));
    exempt->m_materialFlags |= MATERIAL_LIGHTING_EXEMPT;
    std::unique_ptr<CMaterial> lit(Checker("Lit"));

    // The same exemption changes nothing.
    tree.m_instance.SetMaterial(0, lit.get(), false);
    EXPECT_EQ(record->m_cornerColours[0], 0x12345678u);
    EXPECT_EQ(record->m_normalLightTimes[0], 5.0f);

    // Gaining the exemption takes effect inside SetMaterial itself: the corner colours turn
    // neutral without a tick.
    tree.m_instance.SetMaterial(0, exempt.get(), false);
    for (uint32_t colour : record->m_cornerColours)
        EXPECT_EQ(colour, MeshNeutralCornerColour()) << "every box face uses slot 0";
    // Losing the exemption is checked through the light times: the 5.0 filled in above must give
    // way to the never-lit time for each normal.
    tree.m_instance.SetMaterial(0, lit.get(), false);
    for (float t : record->m_normalLightTimes)
        EXPECT_EQ(t, MESH_LIGHT_NEVER_TIME);
}

TEST(MeshInstanceMaterials, MultiTexturesAreFoundByPartOfTheirName)
{
    MaterialTree tree;
    EXPECT_EQ(tree.m_instance.GetMultiTextureCount(), 1u);
    EXPECT_EQ(tree.Lid()->GetMultiTextureCount(), 1u) << "the root's list";
    ASSERT_NE(tree.Lid()->GetMultiTextureEntry(0), nullptr);
    EXPECT_EQ(tree.Lid()->GetMultiTextureEntry(0)->first, tree.m_flip);
    EXPECT_EQ(tree.m_instance.GetMultiTextureEntry(1), nullptr);
    // The match ignores case and may start anywhere in "ScreenFlip". The result is an index into
    // the list, and -1 means no match.
    EXPECT_EQ(tree.m_instance.FindMultiTexture("screen"), 0);
    EXPECT_EQ(tree.m_instance.FindMultiTexture("FLIP"), 0);
    EXPECT_EQ(tree.m_instance.FindMultiTexture("Window"), -1);
    EXPECT_EQ(tree.m_instance.FindMultiTexture(nullptr), -1);
}

TEST(MeshInstanceMaterials, DriversShowTheFrameOfTheTimeUpToTheLastFrame)
{
    MaterialTree tree;
    // Cut from 5 to 3 so that the driver, which still has 5 frames, can run past the attachment's
    // end.
    tree.m_flip->m_frameCount = 3;
    struct Case
    {
        float m_time;
        CMaterial* m_shown;
    };
    // Frame = int(time x 5), limited to the attachment's three frames.
    const Case cases[] = {{0.1f, tree.m_materials[1]},
                          {0.3f, tree.m_materials[2]},
                          {0.5f, tree.m_materials[4]},
                          {0.9f, tree.m_materials[4]},
                          {0.0f, tree.m_materials[1]}};
    for (const Case& c : cases)
    {
        tree.TickAt("play", c.m_time);
        EXPECT_EQ(tree.m_instance.GetMaterial(0), c.m_shown) << "time " << c.m_time;
        EXPECT_EQ(tree.Lid()->GetMaterial(0), c.m_shown);
        EXPECT_EQ(tree.m_instance.GetMultiTextureEntry(0)->second, 1) << "touched";
    }
    EXPECT_EQ(tree.m_flip->m_flags & 0x8u, 0u) << "a clamped driver does not repeat";

    // Row 2 is the driver of "play". The edit changes the tree's own table, which each test builds
    // afresh.
    tree.m_instance.m_animationTable->GetSequence(2)->m_wrapMode = WRAP_PING_PONG;
    tree.TickAt("play", 0.1f);
    EXPECT_NE(tree.m_flip->m_flags & 0x8u, 0u) << "a repeating driver marks the attachment";
}

TEST(MeshInstanceMaterials, AFrameSetByHandSurvivesLaterTicks)
{
    MaterialTree tree;
    tree.TickAt("flat", 0.0f);
    EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[0]);

    // Frame 1 is material 2. The call also sets bit 0x1 in the attachment's flags, and that bit is
    // what protects the frame from the ticks below.
    tree.m_instance.SetMultiTextureFrame(0, 1, false);
    EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[2]);
    EXPECT_NE(tree.m_flip->m_flags & 0x1u, 0u);
    for (float t : {0.2f, 0.7f, 1.5f})
    {
        tree.TickAt("flat", t);
        EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[2]) << "no driver, yet the frame stays";
        EXPECT_EQ(tree.m_instance.GetMultiTextureEntry(0)->second, 0) << "untouched";
    }

    // Without the hand-set flag an undriven entry gets the mesh's own material back.
    tree.m_flip->m_flags = 0;
    tree.TickAt("flat", 0.1f);
    EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[0]);
}

TEST(MeshInstanceMaterials, HandSetFramesGoThroughOwnersOnly)
{
    MaterialTree tree;
    // Unlike a non-recursive SetMaterial, this call is not passed on to the owner: neither the
    // slot nor the attachment's flags change.
    tree.Lid()->SetMultiTextureFrame(0, 2, false);
    EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[0]) << "the lid owns no materials";
    EXPECT_EQ(tree.m_flip->m_flags, 0u);

    // Started on an owner with the recursive flag, the frame also reaches the door. Frame 2 is
    // material 4.
    tree.m_instance.SetMultiTextureFrame(0, 2, true);
    EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[4]);
    EXPECT_EQ(tree.Door()->GetMaterial(0), tree.m_materials[4]) << "the door is an owner of its own";
}

TEST(MeshInstanceMaterials, FramesWithoutAMaterialAreNotShown)
{
    MaterialTree tree;
    struct Case
    {
        uint32_t m_entry;
        uint32_t m_frame;
        const char* m_why;
    };
    const Case cases[] = {{0, 3, "material index 9 is past the mesh's five"},
                          {0, 4, "material 3 is empty"},
                          {0, 5, "frame past the frame count"},
                          {0, 0xFFFFFFFFu, "huge frame"},
                          {1, 0, "entry past the list"}};
    for (const Case& c : cases)
    {
        tree.m_instance.SetMultiTextureFrame(c.m_entry, c.m_frame, true);
        EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[0]) << c.m_why;
        // A refused frame must not set the hand-set bit either, or later ticks would treat the
        // slot as fixed by hand.
        EXPECT_EQ(tree.m_flip->m_flags, 0u) << c.m_why;
    }
    // A frame table shorter than its count.
    tree.m_flip->m_frames.resize(1);
    tree.m_instance.SetMultiTextureFrame(0, 2, false);
    EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[0]);

    // A driver that lands on such frames keeps what the slot showed.
    tree.m_flip->m_frames = {1, 9, 3, 9, 9};
    tree.TickAt("play", 0.1f);
    EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[1]);
    for (float t : {0.3f, 0.5f, 0.9f})
    {
        tree.TickAt("play", t);
        EXPECT_EQ(tree.m_instance.GetMaterial(0), tree.m_materials[1]) << "time " << t;
    }
}

TEST(MeshInstanceMaterials, TextureTracksAreSampledThroughTheClipElseIdentity)
{
    MaterialTree tree;
    // Only material 1 was built with tracks, so it is the only one listed for sampling.
    ASSERT_EQ(tree.m_instance.m_animatedMaterials, std::vector<uint32_t>{1});
    // Key time = (first frame + wrapped time x 30) / 30: the clip's seconds.
    tree.TickAt("play", 0.5f);
    ASSERT_NE(tree.m_instance.GetMaterialState(1), nullptr);
    EXPECT_NEAR(tree.m_instance.GetMaterialState(1)->m_position.x, 0.5f, 1e-5f);
    // 2.5 s wraps at the clip's 2 s to 0.5 s, so x comes out the same as in the first tick.
    tree.TickAt("play", 2.5f);
    EXPECT_NEAR(tree.m_instance.GetMaterialState(1)->m_position.x, 0.5f, 1e-5f) << "the clip loops";
    EXPECT_TRUE(tree.m_instance.GetMaterialState(0)->IsIdentity(0.0f)) << "no track";

    // The transform from the previous tick must be reset, not left at 0.5. Morph weights behave
    // differently and keep their last values.
    tree.TickAt("flat", 0.5f);
    EXPECT_TRUE(tree.m_instance.GetMaterialState(1)->IsIdentity(0.0f)) << "no clip: identity";
}

TEST(MeshInstanceMaterials, NothingIsAnimatedWithoutAPlayingSequence)
{
    MaterialTree tree;
    std::unique_ptr<CMaterial> replacement(Checker("Replacement"));
    tree.m_instance.SetMaterial(0, replacement.get(), false);
    // With no sequence playing, the tick leaves slot 0 alone, although the flip-book entry there
    // has neither a driver nor the hand-set flag.
    tree.m_instance.EvaluateOpStack();
    EXPECT_EQ(tree.m_instance.GetMaterial(0), replacement.get());
    EXPECT_EQ(tree.m_instance.m_textureTransforms, nullptr);

    // A sub-mesh instance that does not own its materials never animates them.
    tree.TickAt("play", 0.5f);
    // The root's tick has just created transforms on the root. Evaluating the lid directly must
    // not create a second set there.
    tree.Lid()->EvaluateOpStack();
    EXPECT_EQ(tree.Lid()->m_textureTransforms, nullptr);
}

TEST(MeshInstanceMaterials, SetAnimationRestartsOrSwitchesSeamlessly)
{
    MaterialTree tree;
    CAnimationInfo* table = tree.m_instance.m_animationTable;
    ASSERT_EQ(tree.m_instance.SetAnimation("play", true, 1.0f, 0.75f, 0.0f), table->GetSequence(0));
    EXPECT_FLOAT_EQ(tree.m_instance.m_animState.GetPrimarySequenceTime(), 0.75f);

    // Already playing: nothing changes without the restart flag.
    EXPECT_EQ(tree.m_instance.SetAnimation("play", false, 1.0f, 0.1f, 0.0f), table->GetSequence(0));
    EXPECT_FLOAT_EQ(tree.m_instance.m_animState.GetPrimarySequenceTime(), 0.75f);
    // Another sequence starts at the current time.
    EXPECT_EQ(tree.m_instance.SetAnimation("flat", false, 1.0f, 0.1f, 0.0f), table->GetSequence(3));
    EXPECT_EQ(tree.m_instance.m_animState.GetPrimarySequence(), table->GetSequence(3));
    EXPECT_FLOAT_EQ(tree.m_instance.m_animState.GetPrimarySequenceTime(), 0.75f);
    // With the flag the start time holds.
    tree.m_instance.SetAnimation("flat", true, 1.0f, 0.1f, 0.0f);
    EXPECT_FLOAT_EQ(tree.m_instance.m_animState.GetPrimarySequenceTime(), 0.1f);
    EXPECT_EQ(tree.m_instance.SetAnimation(nullptr, true, 1.0f, 0.0f, 0.0f), nullptr);
    EXPECT_EQ(tree.Lid()->SetAnimation("play", true, 1.0f, 0.0f, 0.0f), nullptr) << "no table";
}

// A 2 x 2 square in z = 0 whose coordinates are position / 2, with the scrolling material and a
// sequence "scroll" of one clip.
struct ScrollingSquare
{
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_instance;

    explicit ScrollingSquare(const CXForm& placement)
    {
        std::vector<MeshTriangle> triangles(2);
        const C3DVector p[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
        // Two faces sharing the diagonal from corner 0 to corner 2. They are faces 0 and 1, so 2
        // is the first face index that does not exist.
        const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int t = 0; t < 2; ++t)
            for (int c = 0; c < 3; ++c)
            {
                const C3DVector& q = p[corners[t][c]];
                triangles[size_t(t)].m_positions[c] = q;
                triangles[size_t(t)].m_normals[c] = C3DVector(0, 0, 1);
                // One unit of u spans two mesh units, which is the factor 2 in the velocities the
                // tests expect.
                triangles[size_t(t)].m_uvs[c] = C2DVector(q.x / 2, q.y / 2);
            }
        m_mesh = BuildShadedMesh("Belt", BuildGeometryFromTriangles(triangles, 1), 0);
        CMaterial* belt = ScrollingChecker("Belt");
        m_mesh->SetMaterials({belt});
        AddPoint(*m_mesh,
                 BuildTable({{"scroll", ANIM_SEQUENCE_KIND_HEADER, WRAP_LOOP, 0, 60, 2.0f, 1},
                             {"", ANIM_SEQUENCE_KIND_CLIP, WRAP_LOOP, 0, 60, 2.0f, 0},
                             {"still", ANIM_SEQUENCE_KIND_HEADER, WRAP_LOOP, 0, 60, 2.0f, 0}}),
                 ATTACH_ANIMATION_INFO);
        FinishShadedMesh(*m_mesh, nullptr);
        m_instance.Init(m_mesh.get(), &placement, nullptr);
    }
};

TEST(MeshInstanceMaterials, AScrollingTextureMovesItsSurface)
{
    // Scaled by 3 and turned a quarter about z: the texture's u runs along world y.
    COrientation turn({0, 3, 0}, {-3, 0, 0}, {0, 0, 3});
    ScrollingSquare square(CXForm(turn, C3DVector(5, 0, 0)));
    // Starting at 0.25 s keeps a step of 0.1 s, taken in either direction, clear of the point
    // where the 2 s clip loops.
    ASSERT_NE(square.m_instance.SetAnimation("scroll", true, 1.0f, 0.25f, 0.0f), nullptr);

    // The texture moves +0.1 in u over 0.1 s, so a texel reaches the point from 0.1 x 2 x 3 = 0.6
    // world units back along u: the point's material moves -0.6 along world y per step.
    C3DVector velocity;
    EXPECT_TRUE(square.m_instance.GetSurfaceVelocity(0, 0.2f, 0.3f, velocity, 0.1f, 1.0f));
    EXPECT_NEAR(velocity.x, 0.0f, 1e-4f);
    EXPECT_NEAR(velocity.y, -0.6f, 1e-4f);
    EXPECT_NEAR(velocity.z, 0.0f, 1e-4f);
    // The other face and another point on it give the same motion, because both triangles share
    // one linear mapping. With a scale of 2 that is 2 x -0.6 = -1.2.
    EXPECT_TRUE(square.m_instance.GetSurfaceVelocity(1, 0.5f, 0.1f, velocity, 0.1f, 2.0f));
    EXPECT_NEAR(velocity.y, -1.2f, 1e-4f) << "times the scale";

    // Faster than the limit: a wrap, not a scroll.
    EXPECT_FALSE(square.m_instance.GetSurfaceVelocity(0, 0.2f, 0.3f, velocity, 0.1f, 100.0f));
    EXPECT_EQ(velocity, C3DVector(0, 0, 0));
}

TEST(MeshInstanceMaterials, SurfaceVelocityNeedsAMovingClipAndATrack)
{
    ScrollingSquare square{CXForm()};
    // Starts away from zero so that the test can tell a cleared output from an untouched one.
    C3DVector velocity(9, 9, 9);
    EXPECT_FALSE(square.m_instance.GetSurfaceVelocity(0, 0.2f, 0.3f, velocity, 0.1f, 1.0f))
        << "nothing plays";
    EXPECT_EQ(velocity, C3DVector(0, 0, 0));

    // The third argument is the playing speed. At 0 the sequence is set but stands still, so its
    // surface has no velocity.
    square.m_instance.SetAnimation("scroll", true, 0.0f, 0.25f, 0.0f);
    velocity = C3DVector(9, 9, 9);
    EXPECT_FALSE(square.m_instance.GetSurfaceVelocity(0, 0.2f, 0.3f, velocity, 0.1f, 1.0f)) << "paused";
    EXPECT_EQ(velocity, C3DVector(0, 0, 0));

    square.m_instance.SetAnimation("still", true, 1.0f, 0.25f, 0.0f);
    EXPECT_FALSE(square.m_instance.GetSurfaceVelocity(0, 0.2f, 0.3f, velocity, 0.1f, 1.0f)) << "no clip";

    square.m_instance.SetAnimation("scroll", true, 1.0f, 0.25f, 0.0f);
    EXPECT_FALSE(square.m_instance.GetSurfaceVelocity(2, 0.2f, 0.3f, velocity, 0.1f, 1.0f)) << "no such face";
    EXPECT_FALSE(square.m_instance.GetSurfaceVelocity(0xFFFFFFFFu, 0.2f, 0.3f, velocity, 0.1f, 1.0f));
    EXPECT_EQ(velocity, C3DVector(0, 0, 0));
}

TEST(MeshInstanceMaterials, EmptyMeshesAndBareInstancesAnswerSafely)
{
    // A mesh with neither geometry nor materials: setters must do nothing, and lookups must answer
    // null, -1 or false.
    auto empty = BuildShadedMesh("Empty", nullptr, 0);
    CMeshInstance instance;
    instance.Init(empty.get(), nullptr, nullptr);
    std::unique_ptr<CMaterial> material(Checker("Any"));
    instance.SetMaterial(0, material.get(), true);
    instance.SetMaterialTransform(0, CXForm());
    instance.SetMultiTextureFrame(0, 0, true);
    instance.EvaluateOpStack();
    C3DVector velocity(1, 1, 1);
    EXPECT_FALSE(instance.GetSurfaceVelocity(0, 0.0f, 0.0f, velocity, 1.0f, 1.0f));
    EXPECT_EQ(velocity, C3DVector(0, 0, 0));
    EXPECT_EQ(instance.GetMaterial(0), nullptr);
    EXPECT_EQ(instance.GetMaterialState(0), nullptr);
    EXPECT_EQ(instance.GetSectionMaterialState(0), nullptr);
    EXPECT_EQ(instance.FindMultiTexture(""), -1);

    // Init is never called on this instance, so it has no mesh behind it at all, which is a step
    // barer than the empty mesh above.
    CMeshInstance bare;
    bare.SetMaterial(0, material.get(), true);
    bare.EvaluateOpStack();
    EXPECT_EQ(bare.GetMaterial(0), nullptr);
    EXPECT_EQ(bare.GetMultiTextureCount(), 0u);
    EXPECT_FALSE(bare.GetSurfaceVelocity(0, 0.0f, 0.0f, velocity, 1.0f, 1.0f));
}

// One triangle in two key frames (frame 1 lifted by 6 in z) whose weights cross over one second.
std::unique_ptr<CShadedMesh> MorphMesh()
{
    // Three vertices, one face and two key frames.
    auto geometry = std::make_unique<CMeshGeometry>(nullptr, 3, 1, 2, 0);
    const C3DVector frame0[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    for (uint32_t v = 0; v < 3; ++v)
    {
        geometry->Positions()[v] = frame0[v];
        // Positions are stored frame after frame, so vertex v of frame 1 sits at 3 + v.
        geometry->Positions()[3 + v] = frame0[v] + C3DVector(0, 0, 6);
        geometry->Faces()[0].m_vertices[v] = uint16_t(v);
    }
    auto mesh = BuildShadedMesh("Blob", std::move(geometry), 0);
    auto record = std::make_unique<CNodeKeyTracks>();
    record->m_rate = 30.0f;
    record->m_inverseRate = 1.0f / 30.0f;
    record->m_morphBlock = std::make_unique<CMorphWeightBlock>();
    // Each weight key holds its time, the inverse of the span to the next key and the weight. The
    // first track falls from 1 to 0 while the second rises from 0 to 1, so the two weights add up
    // to 1 throughout.
    record->m_morphBlock->m_weightTracks = {{CWeightKey{0.0f, 1.0f, 1.0f}, CWeightKey{1.0f, 0.0f, 0.0f}},
                                            {CWeightKey{0.0f, 1.0f, 0.0f}, CWeightKey{1.0f, 0.0f, 1.0f}}};
    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    tracks->m_records.push_back(std::move(record));
    mesh->SetKeyTracks(std::move(tracks));
    AddPoint(*mesh,
             BuildTable({{"morph", ANIM_SEQUENCE_KIND_HEADER, WRAP_LOOP, 0, 30, 1.0f, 1},
                         {"", ANIM_SEQUENCE_KIND_CLIP, WRAP_LOOP, 0, 30, 1.0f, 0},
                         {"flat", ANIM_SEQUENCE_KIND_HEADER, WRAP_LOOP, 0, 30, 1.0f, 0}}),
             ATTACH_ANIMATION_INFO);
    return mesh;
}

TEST(MeshInstanceMaterials, MorphWeightsFollowTheClip)
{
    auto mesh = MorphMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // Fetched before the animation is set and read after the tick, so the test also relies on the
    // weights being updated in place.
    CMorphWeights* block = instance.GetMorphBlock();
    ASSERT_NE(block, nullptr);
    ASSERT_NE(instance.SetAnimation("morph", true, 1.0f, 0.25f, 0.0f), nullptr);
    instance.EvaluateOpStack();
    // At 0.25 s of the one-second fade the weights are 1 - 0.25 = 0.75 and 0.25.
    EXPECT_NEAR(block->m_weights[0], 0.75f, 1e-5f);
    EXPECT_NEAR(block->m_weights[1], 0.25f, 1e-5f);
    EXPECT_EQ(block->m_frames[0], 0);
    EXPECT_EQ(block->m_frames[1], 1);
    // The stored interval must contain the time that was sampled.
    EXPECT_LE(block->m_intervalStart, 0.25f);
    EXPECT_GE(block->m_intervalEnd, 0.25f);
    C3DVector p;
    instance.GetVertexFetch()->GetVertexPosition(0, p);
    // The blended height is 0.75 x 0 + 0.25 x 6 = 1.5, so the vertex fetch has to apply the
    // weights and not return a single frame.
    EXPECT_NEAR(p.z, 1.5f, 1e-4f);

    // Without a clip the weights stay where they were.
    instance.SetAnimation("flat", true, 1.0f, 0.75f, 0.0f);
    instance.EvaluateOpStack();
    EXPECT_NEAR(block->m_weights[0], 0.75f, 1e-5f);
}

} // namespace
