// The biped animation controller on a small skinned biped: its parameter schemas, the operation
// network it builds, the tick's walk blending, idles, custom sequences and torso turning, and what
// it does with records, meshes and indices that do not fit.
#include "anim/BipedAnim.h"

#include "AnimTestUtil.h"
#include "anim/AnimSeams.h"
#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/SkinWeights.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/VectorParamDef.h"
#include "platform/crt/Random.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace
{

// ---------------------------------------------------------------------------------------------
// The biped: six bones, key tracks on each, and a sorted sequence table.

enum : uint32_t
{
    // The values double as indices into kBones and into the instance's skeleton nodes, because
    // Bone() passes them straight to GetSkeletonNodes(). Keep the order here and the order of
    // kBones identical.
    PELVIS,
    SPINE1,
    SPINE2,
    HEAD,
    LTHIGH,
    RTHIGH,
};

// Each entry is a name, the parent's index and an offset from that parent, with parents listed
// before their children. Spine1 therefore binds at z = 1 + 0.5 = 1.5, which the torso test checks.
const SkinnedBoneSpec kBones[] = {
    {"Pelvis", -1, C3DVector(0, 0, 1)},       {"Spine1", 0, C3DVector(0, 0, 0.5f)},
    {"Spine2", 1, C3DVector(0, 0, 0.5f)},     {"Head", 2, C3DVector(0, 0, 0.5f)},
    {"LThigh", 0, C3DVector(0, 0.3f, -0.3f)}, {"RThigh", 0, C3DVector(0, -0.3f, -0.3f)},
};

// One playable sequence of the test table; FillTable expands it to a header entry and a clip
// entry.
struct SequenceSpec
{
    const char* m_name;
    // In seconds and never zero, since FillTable stores its reciprocal too.
    float m_duration;
    // The node the clip plays on; "" for the node that plays it.
    const char* m_node = "";
};

// Headers in ascending name order, each followed by its clip.
const SequenceSpec kSequences[] = {
    {"crouch_sit", 1.0f},
    {"crouchwalk", 1.0f},
    {"dance1", 0.5f},
    {"dance2", 0.5f},
    {"fidget", 1.0f},
    {"ghost", 1.0f, "NoSuchBone"},
    {"idle", 3.0f},
    {"parts_arm", 1.0f, "Spine2"},
    {"parts_leg", 1.0f, "LThigh"},
    {"run", 0.5f},
    {"salute", 1.0f},
    {"stand_sit", 1.0f},
    {"standstill", 1.0f},
    {"twice", 1.0f},
    {"walk", 2.0f},
    {"walkback", 1.0f},
    {"wave", 1.0f},
};

// Writes two neighbouring entries per sequence, header first, so the 17 specs give 34 entries, or
// 32 without "idle". The order of kSequences carries over unchanged, and since the table is a
// sorted one, a new spec has to go in at its alphabetical place.
void FillTable(CAnimationInfo& table, bool bWithIdle)
{
    std::vector<CAnimationSequence> entries;
    // Running start frame, which lays the clips end to end: crouch_sit takes frames 0 to 29,
    // crouchwalk starts at 30, dance1 at 60 and, being half as long, dance2 at 75.
    uint32_t frame = 0;
    for (const SequenceSpec& spec : kSequences)
    {
        // Skipping comes before the frame counter moves, so leaving "idle" out opens no gap in the
        // frame ranges.
        if (!bWithIdle && std::string(spec.m_name) == "idle")
            continue;
        // Thirty frames a second, the same rate StillTracks gives its records; rounding keeps a
        // float product just under a whole number from losing a frame.
        const uint32_t frames = uint32_t(std::lround(spec.m_duration * 30.0f));
        CAnimationSequence header;
        header.SetName(spec.m_name);
        header.m_kind = ANIM_SEQUENCE_KIND_HEADER;
        // One clip entry follows each header.
        header.m_countOrId = 1;
        header.m_wrapMode = WRAP_LOOP;
        header.m_duration = spec.m_duration;
        header.m_inverseDuration = 1.0f / spec.m_duration;
        CAnimationSequence clip;
        // The clip entry's name is the node it plays on, not the sequence's name; the empty
        // default leaves it to the node that is asked to play.
        clip.SetName(spec.m_node);
        clip.m_kind = ANIM_SEQUENCE_KIND_CLIP;
        clip.m_wrapMode = WRAP_LOOP;
        clip.m_firstFrame = frame;
        clip.m_frameCount = frames;
        clip.m_duration = spec.m_duration;
        clip.m_inverseDuration = 1.0f / spec.m_duration;
        frame += frames;
        entries.push_back(header);
        entries.push_back(clip);
    }
    // The table is sized once from the finished list and then filled by index, so entries must be
    // complete before this call.
    table.AllocateSequences(uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        *table.GetSequence(uint32_t(i)) = entries[i];
}

// Every bone holds still at its bind pose: a constant position track, so every blend applies.
std::unique_ptr<CNodeKeyTracksArray> StillTracks(uint32_t boneCount)
{
    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    for (uint32_t i = 0; i < boneCount; ++i)
    {
        // One record per bone, tied to it by name; the number of bones asked for must not exceed
        // the size of kBones.
        auto record = std::make_unique<CNodeKeyTracks>();
        record->m_nodeRef.SetName(kBones[i].m_name);
        record->m_nodeRef.m_key = i + 1;
        record->m_rate = 30.0f;
        record->m_inverseRate = 1.0f / 30.0f;
        // Two equal keys at 0 and 100 make the track constant. The 0.01 is 1 / 100, the reciprocal
        // of the gap to the next key, and the last key has no next one. A zero position leaves the
        // bone at its bind offset, not at its parent's origin.
        record->m_positionKeys = {CPositionKey{0, 0.01f, C3DVector(0, 0, 0)},
                                  CPositionKey{100, 0, C3DVector(0, 0, 0)}};
        record->m_hasTransformKeys = 1;
        tracks->m_records.push_back(std::move(record));
    }
    return tracks;
}

// Selects the two departures from the normal mesh: a boneless crate, and a table that lacks
// "idle".
struct MeshOptions
{
    bool m_bSkeleton = true;
    bool m_bIdle = true;
};

// Puts geometry, bones, key tracks and the sequence table together and finishes the mesh last,
// once everything is attached. The crate gets neither bones nor key tracks but the same table, so
// sequences can still be found on it and are then played on the owner itself.
std::unique_ptr<CShadedMesh> BuildBiped(const MeshOptions& options)
{
    std::unique_ptr<CShadedMesh> mesh;
    if (options.m_bSkeleton)
    {
        SkinnedStrip skinned = BuildSkinnedBones(kBones);
        mesh = BuildShadedMesh("Biped", std::move(skinned.m_geometry), 0);
        // Geometry and skeleton are separate members of the strip, so moving the geometry out
        // above leaves the skeleton intact for this move.
        mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(skinned.m_skeleton)));
        mesh->SetKeyTracks(StillTracks(uint32_t(std::size(kBones))));
    }
    else
    {
        mesh = BuildShadedMesh("Crate", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    }
    auto table = std::make_unique<CAnimationInfo>();
    table->m_attachType = ATTACH_ANIMATION_INFO;
    FillTable(*table, options.m_bIdle);
    mesh->AddAttachPoint(std::move(table), false, -1);
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// ---------------------------------------------------------------------------------------------
// "BipedAnimConst" records, written as parameter text.

struct LevelSpec
{
    // Also the prefix for sequences played across levels: "stand" and the custom name "sit" lead
    // to the table's "stand_sit".
    std::string m_header;
    // Sequence name and speed, in ascending order of speed from backward to forward; the walk
    // blend works on neighbouring pairs of this list.
    std::vector<std::pair<std::string, float>> m_walks;
    // Index into the record's custom sequences, and weight.
    std::vector<std::pair<int, float>> m_idles;
    // An idle starts after min + (max - min) x fraction seconds of standing still, so these
    // defaults give waits from 2 to 4 seconds.
    float m_minIdle = 2.0f;
    float m_maxIdle = 4.0f;
    // High enough that a tick of 0.1 seconds may change the speed by 10, so most tests reach their
    // target speed at once. Tests of the acceleration itself lower it.
    float m_acceleration = 100.0f;
    float m_clampPercent = 0.0f;
    float m_maxTilt = 1.0f;
    // Ten radians a second, which covers the angles used in the torso tests within one 0.1-second
    // tick.
    float m_torsoSpeed = 10.0f;
    // Axes are kept as parameter text, which RecordText inserts as it stands.
    std::string m_twistAxis = "(0,0,1)";
    std::string m_tiltAxis = "(0,1,0)";
};

// Holds just the members the tests vary. RecordText leaves out AllowTilt, AllowTwist and
// BlendTime, so those keep the schema's defaults; the blend time of 0.2 seconds is what many
// expected weights rest on.
struct CustomSpec
{
    std::string m_name;
    const char* m_mode = "Single";
    bool m_bAcross = false;
    bool m_bMixInOut = false;
};

struct RecordSpec
{
    std::vector<LevelSpec> m_levels;
    // In levels a second: going from level 0 to level 1 takes half a second.
    float m_levelSpeed = 2.0f;
    std::vector<std::string> m_torso;
    std::vector<CustomSpec> m_customs;
};

// Prints up to six significant digits without trailing zeros, so 2.0f becomes "2" and 0.3f becomes
// "0.3". The longest float in this form fits easily in the buffer.
std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(value));
    return text;
}

// Writes a counted list in the parameter syntax, using the callback for each element's text. Two
// items a and b give "{ NumElements = 2 Elem0 = a Elem1 = b }", and an empty list gives "{
// NumElements = 0 }".
template <class T, class F> std::string Vector(const std::vector<T>& items, F element)
{
    std::string text = "{ NumElements = " + std::to_string(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        text += " Elem" + std::to_string(i) + " = " + element(items[i]);
    return text + " }";
}

// Builds the whole record on one line and then breaks it by pattern: "{ SequenceName = "walk"
// Speed = 2 }" ends up with its brace, its two members and its closing brace on four lines. The
// patterns look at the text alone, so a name containing a space, a word and " = " would be split
// as well.
std::string RecordText(const RecordSpec& spec)
{
    auto level = [](const LevelSpec& l)
    {
        // Member names must match the registered schema letter for letter, and that includes the
        // spelling "WalkCylces".
        return "{ HeaderName = \"" + l.m_header + "\" WalkCylces = " +
               Vector(l.m_walks, [](const std::pair<std::string, float>& w)
                      { return "{ SequenceName = \"" + w.first + "\" Speed = " + Number(w.second) + " }"; }) +
               " MinIdleTriggerTime = " + Number(l.m_minIdle) +
               " MaxIdleTriggerTime = " + Number(l.m_maxIdle) + " CustomIdles = " +
               Vector(l.m_idles,
                      [](const std::pair<int, float>& i) {
                          return "{ CustomIndex = " + std::to_string(i.first) +
                                 " Weight = " + Number(i.second) + " }";
                      }) +
               " MaxBlendAcceleration = " + Number(l.m_acceleration) +
               " BlendClampPercent = " + Number(l.m_clampPercent) +
               " MaxSpineTwistMoving = 0.5 MaxSpineTwistTurning = 0.7 MaxSpineTilt = " + Number(l.m_maxTilt) +
               " MaxTorsoBlendSpeed = " + Number(l.m_torsoSpeed) + " TwistAxis = " + l.m_twistAxis +
               " TiltAxis = " + l.m_tiltAxis + " }";
    };
    auto custom = [](const CustomSpec& c)
    {
        // The mode is written as a bare word because it is an enum value; the sequence name is a
        // string and needs its quotes.
        return "{ SequenceName = \"" + c.m_name +
               "\" BlendAcrossStates = " + (c.m_bAcross ? "true" : "false") +
               " MixInOutBlend = " + (c.m_bMixInOut ? "true" : "false") + " MultiSequenceMode = " + c.m_mode +
               " }";
    };
    // The physics state map is fixed to the identity, 0 to 0 and 1 to 1; no test changes it.
    const std::string text = "BipedAnimConst = { MixLevels = " + Vector(spec.m_levels, level) +
                             " MaxLevelBlendSpeed = " + Number(spec.m_levelSpeed) + " TorsoNodes = " +
                             Vector(spec.m_torso, [](const std::string& n) { return "\"" + n + "\""; }) +
                             " PhysicsStateToBipedLevelMap = { NumElements = 2 Elem0 = 0 Elem1 = 1 }" +
                             " CustomSequences = " + Vector(spec.m_customs, custom) + " }";
    // One member a line, as parameter files hold them.
    return std::regex_replace(std::regex_replace(text, std::regex(" (\\w+) = "), "\n$1 = "),
                              std::regex(" \\}"), "\n}");
}

// Custom sequence indexes of the standard record (sorted by name).
enum : int32_t
{
    // These must follow the order of m_customs in StandardRecord. There are nine entries, so 9 is
    // the first index past the end, which the test of bad indices uses. The two TWICE entries
    // share one name on purpose.
    DANCE,
    FIDGET,
    GHOST,
    PARTS,
    SALUTE,
    SIT,
    TWICE_A,
    TWICE_B,
    WAVE,
};

// Four cycles at speeds -1, 0, 2 and 4. Blend indices are positions in this list: speed 1 lies
// halfway between entries 1 and 2 and so gives 1.5.
LevelSpec StandLevel()
{
    LevelSpec stand;
    stand.m_header = "stand";
    stand.m_walks = {{"walkback", -1.0f}, {"standstill", 0.0f}, {"walk", 2.0f}, {"run", 4.0f}};
    stand.m_idles = {{FIDGET, 1.0f}};
    return stand;
}

// The second cycle names no sequence of the table, so the level is left with a single walk entry
// and needs no multi blend.
LevelSpec CrouchLevel()
{
    LevelSpec crouch;
    crouch.m_header = "crouch";
    crouch.m_walks = {{"crouchwalk", 1.0f}, {"no_such_cycle", 2.0f}};
    return crouch;
}

// The record most tests start from and then alter. "NoSuchTorso" matches no bone and is passed
// over, which leaves two torso nodes to share the twist and tilt.
RecordSpec StandardRecord()
{
    RecordSpec spec;
    spec.m_levels = {StandLevel(), CrouchLevel()};
    spec.m_torso = {"Spine1", "NoSuchTorso", "Spine2"};
    spec.m_customs = {{"dance", "Random_ForceLoop"},
                      {"fidget"},
                      {"ghost"},
                      {"parts", "Simultaneous_Parts"},
                      {"salute", "Single", false, true},
                      {"sit", "Single", true},
                      {"twice"},
                      {"twice"},
                      {"wave"}};
    return spec;
}

// ---------------------------------------------------------------------------------------------
// Op stacks as text: one item per entry, bottom first, with the index of the entry consuming it.

std::string EntryText(const COpStackEntry& entry)
{
    // The type code decides which class to cast to, so each case must pair a code with its own
    // class; the casts themselves check nothing.
    const CXFormControlOp* op = entry.m_op;
    switch (op->m_typeCode)
    {
    case XFORM_OP_MARKER:
        return "marker " + std::to_string(static_cast<const CMarkerOperation*>(op)->m_markerId);
    case XFORM_OP_MANUAL:
        return "manual";
    case XFORM_OP_KEY_SEQUENCE:
    {
        // An operation may exist without a sequence, as when the mesh has no "idle"; it shows as
        // "key -".
        const auto* sequence = static_cast<const CKeySequenceXForm*>(op)->m_sequence;
        return std::string("key ") + (sequence ? sequence->m_name : "-");
    }
    case XFORM_OP_MANUAL_BLEND:
        return "blend";
    case XFORM_OP_AUTO_BLEND:
        return "auto";
    case XFORM_OP_MULTIPLY:
        return "multiply";
    case XFORM_OP_MULTI_BLEND:
        return "multi " + std::to_string(op->m_operandCount);
    default:
        return "?";
    }
}

// Renders a stack so that a whole network can be compared at once. An operand shows its consumer's
// position, as in "key walk >5"; an entry without a consumer shows its own text alone.
std::vector<std::string> StackText(const CXFormNode& node)
{
    const std::vector<COpStackEntry>& stack = node.m_animState.m_opStack;
    std::vector<std::string> out;
    for (size_t i = 0; i < stack.size(); ++i)
    {
        std::string text = EntryText(stack[i]);
        // The search starts above the entry, since a consumer stands higher in the stack than its
        // operands. A consumer not found there adds no suffix.
        if (stack[i].m_consumer)
            for (size_t j = i + 1; j < stack.size(); ++j)
                if (stack[j].m_op == stack[i].m_consumer)
                {
                    text += " >" + std::to_string(j);
                    break;
                }
        out.push_back(text);
    }
    return out;
}

// The entry that the marker with the id consumes, as text; "" when there is none.
std::string UnderMarker(const CXFormNode& node, int32_t markerId)
{
    // Looks at the entry directly below the marker and checks that it really feeds the marker. In
    // the standard network marker 202 stands at 15, so the answer is entry 14, "key idle". The
    // test for i > 0 must come first, as a marker at the bottom has nothing below it.
    const std::vector<COpStackEntry>& stack = node.m_animState.m_opStack;
    for (size_t i = 0; i < stack.size(); ++i)
    {
        const CXFormControlOp* op = stack[i].m_op;
        if (op->m_typeCode == XFORM_OP_MARKER &&
            static_cast<const CMarkerOperation*>(op)->m_markerId == markerId)
            return i > 0 && stack[i - 1].m_consumer == op ? EntryText(stack[i - 1]) : "";
    }
    return "";
}

// The rotation that carries b's world axes onto a's: a's world rotation times b's transposed.
COrientation Relative(const COrientation& a, const COrientation& b)
{
    // For a pure rotation the transpose is the inverse, which is why swapping rows and columns is
    // enough. Scaled or sheared axes would give a wrong result here.
    COrientation transposed;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            transposed.m_rows[r][c] = b.m_rows[c][r];
    COrientation out;
    a.Multiply(transposed, out);
    return out;
}

// Wraps both rotations in transforms at the origin so the shared transform comparison, with its
// tolerance, can be used.
void ExpectOrientationNear(const COrientation& actual, const COrientation& expected)
{
    animtest::ExpectXFormNear(CXForm(actual, C3DVector(0, 0, 0)), CXForm(expected, C3DVector(0, 0, 0)));
}

// Turns the identity by an angle in radians; any letter other than 'x' and 'y' means z.
COrientation Turned(char axis, float angle)
{
    COrientation o;
    if (axis == 'x')
        o.RotateX(angle);
    else if (axis == 'y')
        o.RotateY(angle);
    else
        o.RotateZ(angle);
    return o;
}

// Owns a parameter manager, mesh, instance, record and controller. Members are declared in order
// of dependence, so that automatic destruction, which runs backwards, also drops the controller
// before the instance and the instance before the mesh.
class BipedAnimTest : public ::testing::Test
{
protected:
    // The basic types come first: the biped schemas are built on them, and registering without
    // them returns null. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        m_params.RegisterBasicTypes();
        m_def = RegisterBipedAnimSchemas();
        ASSERT_NE(m_def, nullptr);
    }
    // Releases in the reverse order of Build: the controller first, as it was given both the
    // instance and the record. Tests that build several times also call this between cases, so it
    // has to cope with a second run, and with a test that built nothing.
    void TearDown() override
    {
        m_controller.reset();
        m_instance.reset();
        if (m_record)
            m_def->DeleteInstance(&m_record);
    }

    // Assigning the new mesh frees the old one, so call TearDown before building a second time;
    // otherwise the earlier instance would outlive the mesh it was set up with. The record is
    // parsed from text, which takes every test through the schemas as well.
    void Build(const RecordSpec& spec = StandardRecord(), const MeshOptions& options = {})
    {
        m_mesh = BuildBiped(options);
        m_instance = std::make_unique<CMeshInstance>();
        m_instance->Init(m_mesh.get(), nullptr, nullptr);
        m_record = m_params.ReadInstanceText(m_def, RecordText(spec).c_str(), false);
        ASSERT_NE(m_record, nullptr);
        m_controller = std::make_unique<CBipedAnimController>(m_instance.get(), m_record);
    }

    CXFormNode* Bone(uint32_t index) const { return m_instance->GetSkeletonNodes()[index]; }

    // One frame as a creature runs it: the controller, then the owner's operations.
    void Step(float seconds, int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            // The order matters to the expected numbers. An operation started by this tick is
            // advanced in the same step, so after n steps, counting the one that started it, it
            // stands at n x seconds.
            m_controller->Tick(seconds);
            m_instance->AdvanceOwnedOps(seconds);
        }
    }

    // Used to show whether a call created operations: an unchanged count means nothing new was
    // pushed.
    size_t OwnedCount() const { return m_instance->m_animState.m_ownedOps.size(); }

    CParamManager m_params;
    CMultiParamDef* m_def = nullptr;
    std::unique_ptr<CShadedMesh> m_mesh;
    void* m_record = nullptr;
    std::unique_ptr<CMeshInstance> m_instance;
    std::unique_ptr<CBipedAnimController> m_controller;
};

// ---------------------------------------------------------------------------------------------
// Schemas

TEST_F(BipedAnimTest, SchemasHoldTheirMembersInOrderWithTheirTypesAndTexts)
{
    struct Member
    {
        const char* m_name;
        const char* m_type;
        const char* m_description;
    };
    struct Schema
    {
        const char* m_type;
        std::vector<Member> m_members;
    };
    // The expected schemas, in member order. Names and descriptions are compared exactly, so
    // oddities of spelling belong to the expectation and must change together with the registered
    // text.
    const Schema schemas[] = {
        {"WalkCycleConst",
         {{"SequenceName", "String", ""},
          {"Speed", "Number", "Positive value heading forward, negative value heading backward"}}},
        {"CustomIdleEntry",
         {{"CustomIndex", "Integer", "Index of sequence, which must be in the Custom List"},
          {"Weight", "Number", "Chance to play relative to other sequences in the list"}}},
        {"MixLevelConst",
         {{"HeaderName", "String", ""},
          {"WalkCylces", "WalkCycleConstVector",
           "Walk Cycles and Idles in order of speed (backward/idle/forward)"},
          {"MinIdleTriggerTime", "Number", "Min Time Idle to trigger an Idle Custom Sequence"},
          {"MaxIdleTriggerTime", "Number", "Max Time Idle to trigger an Idle Custom Sequence"},
          {"CustomIdles", "CustomIdleEntryVector",
           "Custom Idle Sequence (must also appear in the Custom Sequences List)"},
          {"MaxBlendAcceleration", "Number", "Max acceleration when target walk speed changes (meters/sec2)"},
          {"BlendClampPercent", "Number", "0 == all blending, 1 == clamp to discreet cycles."},
          {"MaxSpineTwistMoving", "Number", "Max Allowed Spine Twist Angle"},
          {"MaxSpineTwistTurning", "Number", "Max Allowed Spine Twist Angle"},
          {"MaxSpineTilt", "Number", "Max Allowed Spine Tilt Angle"},
          {"MaxTorsoBlendSpeed", "Number", "Max Blend Speed between torso angles (rads/section)"},
          {"TwistAxis", "3DVector", "Local Twist Axis in the joint"},
          {"TiltAxis", "3DVector", "Local Tilt Axis in the joint"}}},
        {"CustomSequenceConst",
         {{"SequenceName", "String", ""},
          {"AllowTilt", "Boolean", "True to all Up/Down spine tilting with this sequence"},
          {"AllowTwist", "Boolean", "True to all Left/Right spine twisting with this sequence"},
          {"BlendAcrossStates", "Boolean",
           "If true, sequences in anim block will be prefixed by the mixlevel name, and will be blended "
           "smoothly "
           "across the mix levels."},
          {"MixInOutBlend", "Boolean",
           "True to blend back to the previous sequence when this one is finished"},
          {"MultiSequenceMode", "MultiSequenceModeEnum", "Behavior mixing multiple sequences"},
          {"BlendTime", "Number", "Time to blend into this sequence"}}},
        {"BipedAnimConst",
         {{"MixLevels", "MixLevelConstVector",
           "Levels of animation that share similar animations, for example: stand, crouch, crawl"},
          {"MaxLevelBlendSpeed", "Number", "Max Blend Speed between mix levels (levels/second)"},
          {"TorsoNodes", "StringVector", "Name of Torso nodes, in heirarchy order"},
          {"PhysicsStateToBipedLevelMap", "IntegerVector",
           "Maps physics move state index to anim mix level index."},
          {"CustomSequences", "CustomSequenceConstVector", "Additional Animation Sequences."}}},
    };
    for (const Schema& schema : schemas)
    {
        SCOPED_TRACE(schema.m_type);
        const auto* def = dynamic_cast<const CMultiParamDef*>(m_params.FindParamDef(schema.m_type));
        ASSERT_NE(def, nullptr);
        // Stops at a wrong count, so that the loop below does not ask for members that are not
        // there.
        ASSERT_EQ(def->GetMemberCount(), int32_t(schema.m_members.size()));
        for (size_t i = 0; i < schema.m_members.size(); ++i)
        {
            const ParamMember* member = def->GetMember(int32_t(i));
            EXPECT_EQ(member->m_name, schema.m_members[i].m_name);
            EXPECT_STREQ(member->m_definition->GetTypeName(), schema.m_members[i].m_type);
            EXPECT_EQ(member->m_description, schema.m_members[i].m_description);
        }
        // Each schema must come with a vector type named after it whose elements use that very
        // definition, not a copy.
        const std::string vectorName = std::string(schema.m_type) + "Vector";
        const auto* vector = dynamic_cast<const CVectorParamDef*>(m_params.FindParamDef(vectorName.c_str()));
        ASSERT_NE(vector, nullptr) << vectorName;
        EXPECT_EQ(vector->GetElementDef(), def);
    }
    EXPECT_EQ(m_def, m_params.FindParamDef("BipedAnimConst"));

    const auto* mode = dynamic_cast<const CEnumParamDef*>(m_params.FindParamDef("MultiSequenceModeEnum"));
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(mode->GetValueCount(), 4);
    const char* values[] = {"Single", "Random_Once", "Random_ForceLoop", "Simultaneous_Parts"};
    // A value's number is its position in the list, so "Single" is 0 and is what an omitted mode
    // means.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(mode->FindValue(values[i]), i);

    // The custom sequence is searched by name and starts with a 0.2-second blend.
    const auto* custom = dynamic_cast<const CMultiParamDef*>(m_params.FindParamDef("CustomSequenceConst"));
    EXPECT_EQ(custom->GetKeyMember(), 0);
    EXPECT_STREQ(custom->GetClassNameText(), "class CCustomSequenceDef");
    void* record = custom->NewInstance();
    // A fresh instance shows the defaults: member 6 is BlendTime and member 5 is
    // MultiSequenceMode, both counted from 0 in the schema table above.
    EXPECT_FLOAT_EQ(LoadParamField<float>(record, custom->GetMember(6)->m_offset), 0.2f);
    EXPECT_EQ(LoadParamField<int32_t>(record, custom->GetMember(5)->m_offset), 0);
    custom->DeleteInstance(&record);
}

TEST_F(BipedAnimTest, RegisteringAgainKeepsTheFirstDefinitionsAndTheWorldSeamRegistersThem)
{
    // Repeating the registration must add no definition, log nothing and hand back the same
    // pointer as before.
    const uint32_t count = m_params.GetDefinitionCount();
    test::LogCapture log;
    EXPECT_EQ(RegisterBipedAnimSchemas(), m_def);
    EXPECT_EQ(m_params.GetDefinitionCount(), count);
    EXPECT_EQ(log.Text(), "");

    // Before the basic types exist nothing is registered, so a later call still can.
    {
        // The registering function takes no manager; it works on the one constructed most
        // recently. The inner scope ends that manager before the next one is made.
        CParamManager bare;
        EXPECT_EQ(RegisterBipedAnimSchemas(), nullptr);
        EXPECT_EQ(bare.GetDefinitionCount(), 0u);
        bare.RegisterBasicTypes();
        EXPECT_NE(RegisterBipedAnimSchemas(), nullptr);
    }

    // A world's own manager gets the schemas through its engine-schema seam.
    RegisterAnimation();
    ASSERT_NE(GetWorldSeams().params.RegisterEngineSchemas, nullptr);
    CParamManager world;
    world.RegisterBasicTypes();
    // Basic types alone do not bring in the biped schemas; they appear when the seam is called.
    EXPECT_EQ(world.FindParamDef("BipedAnimConst"), nullptr);
    GetWorldSeams().params.RegisterEngineSchemas();
    EXPECT_NE(world.FindParamDef("BipedAnimConst"), nullptr);
    EXPECT_NE(world.FindParamDef("CustomSequenceConstVector"), nullptr);
    // Registering the library twice does not chain it to itself.
    RegisterAnimation();
    // If the second registration had saved the seam's own function as the one to call next, this
    // call would recurse without end. Returning at all is the check.
    GetWorldSeams().params.RegisterEngineSchemas();
}

// ---------------------------------------------------------------------------------------------
// Construction

TEST_F(BipedAnimTest, ConstructionBuildsTheNetworkOnTheSkeleton)
{
    Build();
    // Below: the mesh's own "idle", which nothing consumes any more.
    const std::vector<std::string> network = {
        "key idle",        // 0
        "key walkback >5", // stand: four walk cycles under a multi blend
        "key standstill >5",
        "key walk >5",
        "key run >5",
        "multi 4 >8", // 5
        "key idle >7",
        "marker 200 >8",
        "blend >13",          // 8: stand's custom slot (operand 0) over its walks (operand 1)
        "key crouchwalk >12", // crouch: its one walk cycle found
        "key idle >11",
        "marker 201 >12",
        "blend >13",   // 12
        "multi 2 >16", // 13: the level blend
        "key idle >15",
        "marker 202 >16",
        "blend", // 16: the global custom blend
    };
    auto with = [&](std::vector<std::string> head, std::initializer_list<const char*> tail)
    {
        // Before the push the list has n entries, so the two tail entries land at n and n + 1 and
        // the last network entry feeds the second of them. With 17 entries "blend" becomes "blend
        // >18", pointing at "multiply".
        head.back() += " >" + std::to_string(head.size() + 1);
        for (const char* t : tail)
            head.push_back(t);
        return head;
    };
    // On torso nodes and on the root bone a manual transform is multiplied on top of the finished
    // network, so twist and tilt come after all animation.
    const std::vector<std::string> turned = with(network, {"manual >18", "multiply"});
    struct Case
    {
        uint32_t m_bone;
        std::vector<std::string> m_stack;
    };
    const Case cases[] = {
        {PELVIS, turned}, {SPINE1, turned},  {SPINE2, turned},
        {HEAD, network},  {LTHIGH, network}, {RTHIGH, network},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(kBones[c.m_bone].m_name);
        EXPECT_EQ(StackText(*Bone(c.m_bone)), c.m_stack);
    }
    // With a skeleton present the network goes on the bones, and the owner keeps just the idle it
    // started with.
    EXPECT_EQ(StackText(*m_instance), std::vector<std::string>{"key idle"});

    const CBipedAnimController& b = *m_controller;
    ASSERT_EQ(b.m_mixLevels.size(), 2u);
    // Marker ids count up from 200, one for each level and then one for the global custom slot, so
    // that slot's id is 200 plus the number of levels.
    EXPECT_EQ(b.m_mixLevels[0].m_markerId, 200);
    EXPECT_EQ(b.m_mixLevels[1].m_markerId, 201);
    EXPECT_EQ(b.m_customMarkerId, 202);
    ASSERT_EQ(b.m_mixLevels[0].m_walkEntries.size(), 4u);
    // Each value is 1 / (next speed - own speed): 1 / (0 + 1), 1 / (2 - 0), 1 / (4 - 2). The last
    // cycle has no next one and holds 0.
    const float inverseSteps[] = {1.0f, 0.5f, 0.5f, 0.0f};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(b.m_mixLevels[0].m_walkEntries[k].m_inverseSpeedStep, inverseSteps[k]);
    EXPECT_EQ(b.m_mixLevels[1].m_walkBlend, nullptr);
    ASSERT_EQ(b.m_torsoTransforms.size(), 2u);
    EXPECT_NE(b.m_torsoRootTransform, nullptr);

    // Covers-tree: the network spreads over the skeleton; the torso operations and the markers do not.
    for (const COpStackEntry& entry : Bone(PELVIS)->m_animState.m_opStack)
    {
        // Entry 0 is the mesh's own idle, which was there before the controller and is not part of
        // its network.
        if (&entry == &Bone(PELVIS)->m_animState.m_opStack[0])
            continue;
        const bool spread = entry.m_op->m_typeCode != XFORM_OP_MANUAL &&
                            entry.m_op->m_typeCode != XFORM_OP_MULTIPLY &&
                            entry.m_op->m_typeCode != XFORM_OP_MARKER;
        EXPECT_EQ(entry.m_op->m_coversTree, spread ? 1 : 0) << EntryText(entry);
    }
    EXPECT_EQ(b.m_torsoTransforms[0]->m_coversTree, 0);
    // The walk cycles wait for the tick to set their time.
    EXPECT_EQ(b.m_mixLevels[0].m_walkEntries[0].m_operation->m_speed, 0.0f);
    // The owner owns every operation, markers included.
    const auto& owned = m_instance->m_animState.m_ownedOps;
    // Ownership by the instance is what allows the controller to be destroyed without taking the
    // operations on the stacks with it.
    for (const COpStackEntry& entry : Bone(SPINE2)->m_animState.m_opStack)
        EXPECT_NE(std::find(owned.begin(), owned.end(), entry.m_op), owned.end()) << EntryText(entry);
}

// The missing sequence leaves "key -" in each slot, so markers and blends keep their places and
// custom sequences can still go in. The mesh has no idle of its own either, which puts every index
// one lower than in the full network, and with a single level its blend feeds the global blend
// directly.
TEST_F(BipedAnimTest, AMissingIdleLeavesItsOperationsWithoutASequence)
{
    RecordSpec spec = StandardRecord();
    spec.m_levels = {StandLevel()};
    Build(spec, MeshOptions{true, false});
    const std::vector<std::string> expected = {
        "key walkback >4", "key standstill >4", "key walk >4", "key run >4",     "multi 4 >7", "key - >6",
        "marker 200 >7",   "blend >10",         "key - >9",    "marker 201 >10", "blend",
    };
    EXPECT_EQ(StackText(*Bone(HEAD)), expected);
    EXPECT_EQ(m_controller->m_levelBlend, nullptr) << "one level has no level blend";
}

TEST_F(BipedAnimTest, TheDebugSwitchDumpsTheLastTorsoNodesStack)
{
    // The switch is global, so its value is saved here and put back right after the second Build,
    // before the checks, to keep it from leaking into other tests.
    const bool debug = EngineDebug;
    test::LogCapture log;
    EngineDebug = false;
    Build();
    EXPECT_FALSE(log.Contains("OpNode Stack")) << "only under the debug switch";
    // The first controller and mesh have to go before Build makes new ones.
    TearDown();
    EngineDebug = true;
    Build();
    EngineDebug = debug;
    EXPECT_TRUE(
        log.Contains("\nOpNode Stack for \"Spine2\"\n--------------------------------\n18. Multiply XForm\n"))
        << log.Text();
    // Spine2 is the last torso node found, and its stack alone is dumped. The listing starts at
    // the top, which is why entry 18, the multiply, comes first.
    EXPECT_FALSE(log.Contains("\"Spine1\""));
}

// ---------------------------------------------------------------------------------------------
// Tick: walk cycles

TEST_F(BipedAnimTest, SpeedBetweenTwoCyclesBlendsThemAndKeepsTheirStrideInPhase)
{
    // The acceleration would allow a change of 10 in this tick, so the speed must stop at its
    // target of 1. Speed 1 lies halfway from standstill (0) to walk (2), hence the index 1 + 0.5.
    Build();
    m_controller->SetTargetSpeed(1.0f);
    Step(0.1f);
    const BipedMixLevel& stand = m_controller->m_mixLevels[0];
    EXPECT_FLOAT_EQ(m_controller->m_currentSpeed, 1.0f) << "reached without overshooting";
    EXPECT_FLOAT_EQ(stand.m_walkBlend->m_indexValue, 1.5f);
    // The phase advances by dt over the mean of the two durations (1 and 2) plus 0.001.
    const float phase = 0.1f / (1.5f + 0.001f);
    EXPECT_FLOAT_EQ(stand.m_walkPhase, phase);
    // One phase drives both cycles: each operation's time is the phase times its own duration, 1
    // second for standstill and 2 for walk. The feet thus stay in step although the clips differ
    // in length.
    EXPECT_FLOAT_EQ(stand.m_walkEntries[1].m_operation->m_time, 1.0f * phase);
    EXPECT_FLOAT_EQ(stand.m_walkEntries[2].m_operation->m_time, 2.0f * phase);
    // At an even mix the upper cycle of the pair is reported as the current one.
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), stand.m_walkEntries[2].m_operation);

    Step(0.1f);
    EXPECT_FLOAT_EQ(stand.m_walkPhase, 2.0f * phase);
    // The crouch level is not touched while the level blend stays on standing.
    EXPECT_FLOAT_EQ(m_controller->m_mixLevels[1].m_walkPhase, 0.0f);
}

TEST_F(BipedAnimTest, SpeedFollowsItsTargetAtTheLevelsAccelerationAndStaysWithinTheCycles)
{
    // At 2 units per second squared a tick of 0.1 seconds changes the speed by 0.2.
    RecordSpec spec = StandardRecord();
    spec.m_levels[0].m_acceleration = 2.0f;
    Build(spec);
    m_controller->SetTargetSpeed(1.0f);
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_currentSpeed, 0.2f);
    m_controller->SetTargetSpeed(9.0f);
    // The speed is written directly to put it outside the range. It is first brought back to the
    // cycles' range and then moved toward the target, so 7 becomes 4 and then 4.2, and -3 becomes
    // -1 and then -1.2.
    m_controller->m_currentSpeed = 7.0f; // beyond the fastest cycle
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_currentSpeed, 4.2f) << "clamped to 4, then accelerated";
    // The blend index stays within the list even where the speed does not: 4.2 still gives 3, the
    // last entry, and -1.2 gives 0.
    EXPECT_FLOAT_EQ(m_controller->m_mixLevels[0].m_walkBlend->m_indexValue, 3.0f) << "the last pair, fully";
    m_controller->SetTargetSpeed(-5.0f);
    m_controller->m_currentSpeed = -3.0f;
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_currentSpeed, -1.2f);
    EXPECT_FLOAT_EQ(m_controller->m_mixLevels[0].m_walkBlend->m_indexValue, 0.0f);
}

TEST_F(BipedAnimTest, BlendClampPercentSnapsNearTheCyclesAndStretchesBetween)
{
    RecordSpec spec = StandardRecord();
    spec.m_levels[0].m_clampPercent = 0.5f;
    Build(spec);
    // Between standstill (0) and walk (2) the fraction f is half the speed.
    const struct
    {
        // With a clamp of 0.5 the lowest and highest quarter of the fraction snap to a cycle, and
        // the middle is stretched to (f - 0.25) / 0.5. Speed 0.4 has f = 0.2 and gives 1.0, speed
        // 1.6 has f = 0.8 and gives 2.0, and speed 0.6 has f = 0.3 and gives 1 + 0.1.
        float m_speed;
        float m_index;
    } cases[] = {{0.4f, 1.0f}, {1.6f, 2.0f}, {1.0f, 1.5f}, {0.6f, 1.1f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_speed);
        m_controller->SetTargetSpeed(c.m_speed);
        // Current and target speed are set alike, so acceleration plays no part in the result.
        m_controller->m_currentSpeed = c.m_speed;
        Step(0.05f);
        EXPECT_NEAR(m_controller->m_mixLevels[0].m_walkBlend->m_indexValue, c.m_index, 1e-5f);
    }
}

TEST_F(BipedAnimTest, ASingleWalkCycleRunsByItself)
{
    Build();
    m_controller->SetCurrentMixLevel(1);
    Step(0.5f, 4); // the level blend reaches crouching at 2 levels a second
    EXPECT_FLOAT_EQ(m_controller->m_levelBlend->m_indexValue, 1.0f);
    CKeySequenceXForm* crouchWalk = m_controller->m_mixLevels[1].m_walkEntries[0].m_operation;
    // With no partner to keep in phase with, the operation runs at its normal speed through
    // AdvanceOwnedOps, and the controller does not set its time as it does for blended cycles.
    EXPECT_EQ(crouchWalk->m_speed, 1.0f);
    EXPECT_GT(crouchWalk->m_time, 0.0f);
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), crouchWalk);
    ASSERT_NE(m_controller->GetCurrentMixLevel(), nullptr);
}

TEST_F(BipedAnimTest, TheLevelBlendMovesTowardTheCurrentLevelWithoutOvershooting)
{
    // At 3 levels a second the index goes to 0.3 and then 0.6. The step of 0.5 seconds would add
    // 1.5 and has to stop at 1, and the way back, which would subtract 3, has to stop at 0.
    RecordSpec spec = StandardRecord();
    spec.m_levelSpeed = 3.0f;
    Build(spec);
    m_controller->SetCurrentMixLevel(1);
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_levelBlend->m_indexValue, 0.3f);
    // Halfway both levels keep their walks in phase.
    m_controller->m_currentSpeed = 1.0f;
    m_controller->SetTargetSpeed(1.0f);
    Step(0.1f);
    // At index 0.6 both levels contribute, so both must be kept running: the stand level through
    // its shared phase, the crouch level through its cycle's own speed.
    EXPECT_GT(m_controller->m_mixLevels[0].m_walkPhase, 0.0f);
    EXPECT_EQ(m_controller->m_mixLevels[1].m_walkEntries[0].m_operation->m_speed, 1.0f);
    Step(0.5f);
    EXPECT_FLOAT_EQ(m_controller->m_levelBlend->m_indexValue, 1.0f);
    m_controller->SetCurrentMixLevel(0);
    Step(1.0f);
    EXPECT_FLOAT_EQ(m_controller->m_levelBlend->m_indexValue, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Tick: idles

TEST_F(BipedAnimTest, StandingStillTriggersAnIdleBetweenTheMinimumAndMaximumTimes)
{
    Build();
    // What the trigger will draw: the pick, then the next trigger fraction.
    platform::srand(1234);
    // The first draw picks the idle and the second becomes the next trigger fraction, so one value
    // is discarded here. Seeding again afterwards lets the controller draw the same two numbers;
    // another draw before the trigger would break the match.
    platform::rand();
    const float fraction = float(platform::rand()) / 32767.0f;
    platform::srand(1234);

    // The first wait is the minimum (the fraction starts at 0).
    Step(0.25f, 8);
    // Eight ticks of 0.25 make exactly 2 seconds, which is not enough: the time has to exceed the
    // threshold, so the ninth tick starts the idle.
    EXPECT_EQ(m_controller->m_currentCustomIndex, -1);
    EXPECT_FLOAT_EQ(m_controller->m_idleTime, 2.0f);
    Step(0.25f);
    EXPECT_EQ(m_controller->m_currentCustomIndex, FIDGET);
    EXPECT_EQ(m_controller->m_idleCustomIndex, FIDGET);
    // The new fraction is drawn when the idle starts and sets the wait after it, not the one just
    // finished.
    EXPECT_FLOAT_EQ(m_controller->m_idleTriggerFraction, fraction);
    ASSERT_NE(m_controller->m_currentCustomOperation, nullptr);
    EXPECT_STREQ(m_controller->m_currentCustomOperation->m_sequence->m_name, "fidget");
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), m_controller->m_currentCustomOperation);

    // The fidget lasts a second; when it has finished the idle ends and the wait starts again.
    Step(0.25f, 4);
    // The step that started the fidget already advanced it by 0.25. Three more bring it to its
    // full second, and the fourth tick finds it finished.
    EXPECT_EQ(m_controller->m_currentCustomIndex, -1);
    EXPECT_EQ(m_controller->m_idleCustomIndex, -1);
    EXPECT_FLOAT_EQ(m_controller->m_customWeightTarget, 0.0f);
    float waited = 0.0f;
    // The limit of 10 seconds is there so that a trigger that never comes fails the checks below
    // and does not hang the test.
    while (m_controller->m_idleCustomIndex == -1 && waited < 10.0f)
    {
        Step(0.01f);
        waited += 0.01f;
    }
    // The same formula as for the first wait, now with the drawn fraction. The tolerances allow
    // for the 0.01-second ticks and for the rounding that adds up over them.
    const float threshold = 2.0f + 2.0f * fraction;
    EXPECT_GE(waited, threshold - 0.02f);
    EXPECT_LE(waited, threshold + 0.03f);
    EXPECT_GE(waited, 2.0f);
    EXPECT_LE(waited, 4.05f);
}

TEST_F(BipedAnimTest, MovingOrTurningByAHundredthStopsTheIdle)
{
    // The limit is 0.01 in either direction and counts as movement itself, while 0.009 does not.
    // Twist and tilt are judged by the same limit as speed.
    const struct
    {
        const char* m_what;
        float m_speed;
        float m_twist;
        float m_tilt;
        bool m_bStops;
    } cases[] = {
        {"speed", 0.01f, 0, 0, true},         {"backward", -0.01f, 0, 0, true},
        {"twist", 0, 0.01f, 0, true},         {"tilt", 0, 0, -0.01f, true},
        {"small speed", 0.009f, 0, 0, false}, {"small twist", 0, 0.009f, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_what);
        Build();
        // Nine ticks, so the idle is known to be playing before anything moves.
        Step(0.25f, 9);
        ASSERT_EQ(m_controller->m_idleCustomIndex, FIDGET);
        m_controller->SetTargetSpeed(c.m_speed);
        m_controller->SetTargetTwist(c.m_twist);
        m_controller->SetTargetTilt(c.m_tilt);
        Step(0.1f);
        EXPECT_EQ(m_controller->m_currentCustomIndex, c.m_bStops ? -1 : FIDGET);
        EXPECT_EQ(m_controller->m_idleCustomIndex, c.m_bStops ? -1 : FIDGET);
        // While the idle plays, its waiting time stands still at 9 x 0.25 = 2.25; movement sets it
        // to 0.
        EXPECT_FLOAT_EQ(m_controller->m_idleTime, c.m_bStops ? 0.0f : 2.25f);
        TearDown();
    }
}

TEST_F(BipedAnimTest, AnIdleThatKeepsNoIndexWaitsAgainInsteadOfRestartingEveryTick)
{
    RecordSpec spec = StandardRecord();
    spec.m_levels[0].m_idles = {{SALUTE, 1.0f}}; // blends back by itself, leaving no index
    Build(spec);
    // The ninth tick triggers the salute. Since it leaves the index at -1, the index cannot show
    // that an idle is running, and the wait time going back to 0 is what holds off the next one.
    Step(0.25f, 9);
    EXPECT_EQ(m_controller->m_currentCustomIndex, -1);
    EXPECT_FLOAT_EQ(m_controller->m_idleTime, 0.0f);
    const size_t afterTrigger = OwnedCount();
    Step(0.25f);
    // Fewer is allowed, because operations that are done may have been deleted by then.
    EXPECT_LE(OwnedCount(), afterTrigger) << "no second salute one tick later";
}

// ---------------------------------------------------------------------------------------------
// Custom sequences

TEST_F(BipedAnimTest, ACustomSequencePlaysInTheGlobalSlotAndBlendsOutOnMinusOne)
{
    Build();
    m_controller->PlayCustomSequence(WAVE);
    EXPECT_EQ(m_controller->m_currentCustomIndex, WAVE);
    EXPECT_FLOAT_EQ(m_controller->m_customWeightTarget, 1.0f);
    // The rate is the reciprocal of the blend time, 1 / 0.2, so each tick of 0.1 seconds moves the
    // weight by 0.5.
    EXPECT_FLOAT_EQ(m_controller->m_customBlendRate, 5.0f) << "the default BlendTime 0.2";
    // The first sequence replaces the slot's idle at once; the custom blend fades it in.
    for (uint32_t bone : {PELVIS, HEAD, RTHIGH})
        EXPECT_EQ(UnderMarker(*Bone(bone), 202), "key wave") << kBones[bone].m_name;
    EXPECT_EQ(m_controller->m_currentCustomOperation->m_coversTree, 0);

    // The same index again changes nothing.
    const size_t owned = OwnedCount();
    // Without this rule a caller that asks for the same sequence on every frame would restart it
    // each time.
    m_controller->PlayCustomSequence(WAVE);
    EXPECT_EQ(OwnedCount(), owned);

    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_customBlend->m_weight, 0.5f);
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_customBlend->m_weight, 1.0f);
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), m_controller->m_currentCustomOperation);
    // While the custom slot covers everything the walks are left alone.
    const float phase = m_controller->m_mixLevels[0].m_walkPhase;
    m_controller->m_currentSpeed = 1.0f;
    m_controller->SetTargetSpeed(1.0f);
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_mixLevels[0].m_walkPhase, phase);

    m_controller->PlayCustomSequence(-1);
    EXPECT_EQ(m_controller->m_currentCustomIndex, -1);
    // Index -1 names no sequence and so has no blend time of its own; the blend out uses the rate
    // already in force.
    EXPECT_FLOAT_EQ(m_controller->m_customBlendRate, 5.0f);
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_customBlend->m_weight, 0.5f);
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_customBlend->m_weight, 0.0f);
}

TEST_F(BipedAnimTest, ASecondCustomSequenceBlendsFromTheFirst)
{
    // The slot is already wanted when the second sequence arrives, so it is not swapped in at
    // once. An automatic blend takes both as operands beneath marker 202, and the stack grows from
    // 17 to 19 entries.
    Build();
    m_controller->PlayCustomSequence(WAVE);
    m_controller->PlayCustomSequence(FIDGET);
    EXPECT_EQ(UnderMarker(*Bone(HEAD), 202), "auto");
    const std::vector<std::string> stack = StackText(*Bone(HEAD));
    const std::vector<std::string> top(stack.end() - 5, stack.end());
    EXPECT_EQ(top, (std::vector<std::string>{"key wave >16", "key fidget >16", "auto >17", "marker 202 >18",
                                             "blend"}));
    // A quarter of a second is longer than the blend time of 0.2, so the blend is over and the old
    // sequence and the blend itself leave the stack.
    Step(0.25f);
    EXPECT_EQ(UnderMarker(*Bone(HEAD), 202), "key fidget") << "the blend collapsed onto the new sequence";
}

TEST_F(BipedAnimTest, AMixInOutSequenceKeepsTheIndexAndBlendsBackAfterItsDuration)
{
    Build();
    // Taken before the play, as the sequence must leave the stack exactly as it found it.
    const std::vector<std::string> before = StackText(*Bone(SPINE2));
    m_controller->PlayCustomSequence(SALUTE);
    EXPECT_EQ(m_controller->m_currentCustomIndex, -1);
    EXPECT_FLOAT_EQ(m_controller->m_customWeightTarget, 0.0f);
    const std::vector<COpStackEntry>& stack = Bone(SPINE2)->m_animState.m_opStack;
    // The salute goes on top of the finished stack, above even the torso's multiply, and not into
    // the custom slot: two new entries, the key sequence and the blend over it.
    ASSERT_EQ(stack.size(), before.size() + 2);
    EXPECT_EQ(EntryText(stack[stack.size() - 2]), "key salute");
    const auto* blend = dynamic_cast<const CXFormAutoBlendOperation*>(stack.back().m_op);
    ASSERT_NE(blend, nullptr);
    // The curve (0, g, g, 0) with g = duration / BlendTime x 0.5 = 2.5, over the whole duration.
    EXPECT_FLOAT_EQ(blend->m_blendTime, 1.0f);
    EXPECT_FLOAT_EQ(blend->m_curve[0], 0.0f);
    EXPECT_FLOAT_EQ(blend->m_curve[1], 2.5f);
    EXPECT_FLOAT_EQ(blend->m_curve[2], 2.5f);
    EXPECT_FLOAT_EQ(blend->m_curve[3], 0.0f);
    // Four steps of 0.25 cover the one-second duration, after which both entries are gone.
    Step(0.25f, 4);
    EXPECT_EQ(StackText(*Bone(SPINE2)), before);
    EXPECT_EQ(StackText(*Bone(RTHIGH)).size(), 17u);
}

TEST_F(BipedAnimTest, ForceLoopPicksAnotherCandidateWheneverOneFinishes)
{
    Build();
    std::vector<const CAnimationSequence*> candidates;
    m_instance->m_animationTable->FindSequencesByPrefix("dance", candidates);
    ASSERT_EQ(candidates.size(), 2u);
    // Repeats the controller's own choice, one draw modulo the two candidates for each pick, and
    // then restores the seed. Candidates come from the same prefix search, so their order matches
    // as well.
    platform::srand(77);
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i)
        expected.push_back(candidates[size_t(platform::rand()) % 2]->m_name);
    platform::srand(77);
    m_controller->PlayCustomSequence(DANCE);
    std::vector<std::string> played;
    played.push_back(m_controller->m_currentCustomOperation->m_sequence->m_name);
    for (int i = 0; i < 3; ++i)
    {
        const CKeySequenceXForm* previous = m_controller->m_currentCustomOperation;
        Step(0.25f, 2); // each candidate lasts half a second
        // A tick of zero seconds lets the controller notice the end and choose again without
        // moving the new candidate on, so each round starts from time 0.
        m_controller->Tick(0.0f);
        // Operations are compared and not names, because the draw may choose the same sequence
        // twice in a row.
        ASSERT_NE(m_controller->m_currentCustomOperation, previous);
        played.push_back(m_controller->m_currentCustomOperation->m_sequence->m_name);
        EXPECT_EQ(m_controller->m_currentCustomIndex, DANCE);
    }
    EXPECT_EQ(played, expected);
}

TEST_F(BipedAnimTest, SimultaneousPartsPlayEveryCandidateOnItsNode)
{
    Build();
    std::vector<const CAnimationSequence*> candidates;
    m_instance->m_animationTable->FindSequencesByPrefix("parts", candidates);
    ASSERT_EQ(candidates.size(), 2u);
    m_controller->PlayCustomSequence(PARTS);
    // The part played first replaces the slot; the second blends in, since the slot was wanted.
    const bool armFirst = std::string(candidates[0]->m_name) == "parts_arm";
    // The arm clip reaches Spine2 and the Head below it, the leg clip LThigh alone. RThigh and
    // Pelvis lie under neither and keep their idle.
    const struct
    {
        uint32_t m_bone;
        std::string m_slot;
    } cases[] = {
        {SPINE2, armFirst ? "key parts_arm" : "auto"},
        {HEAD, armFirst ? "key parts_arm" : "auto"},
        {LTHIGH, armFirst ? "auto" : "key parts_leg"},
        {RTHIGH, "key idle"},
        {PELVIS, "key idle"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnderMarker(*Bone(c.m_bone), 202), c.m_slot) << kBones[c.m_bone].m_name;
    // Matches the beginning of an entry's text, since the consumer's index, as in "key parts_arm
    // >16", may follow.
    auto holds = [&](uint32_t bone, const std::string& text)
    {
        const std::vector<std::string> stack = StackText(*Bone(bone));
        return std::any_of(stack.begin(), stack.end(),
                           [&](const std::string& s) { return s.rfind(text, 0) == 0; });
    };
    EXPECT_TRUE(holds(HEAD, "key parts_arm"));
    EXPECT_TRUE(holds(LTHIGH, "key parts_leg"));
    EXPECT_FALSE(holds(LTHIGH, "key parts_arm"));
    // With several parts playing, the one started last counts as the current operation.
    EXPECT_EQ(m_controller->m_currentCustomOperation->m_sequence, candidates[1]);
}

TEST_F(BipedAnimTest, BlendAcrossStatesPlaysTheLevelsOwnVariants)
{
    Build();
    // The weight goes to the levels' own slots and the global one stays at 0. Each level finds its
    // variant by its header name, so the pose keeps blending properly when the mix level changes
    // during the sequence.
    m_controller->PlayCustomSequence(SIT);
    EXPECT_EQ(m_controller->m_currentCustomIndex, SIT);
    EXPECT_FLOAT_EQ(m_controller->m_customWeightTarget, 0.0f);
    const char* variants[] = {"stand_sit", "crouch_sit"};
    for (uint32_t level = 0; level < 2; ++level)
    {
        const BipedMixLevel& record = m_controller->m_mixLevels[level];
        EXPECT_FLOAT_EQ(record.m_customWeightTarget, 1.0f);
        ASSERT_NE(record.m_customOperation, nullptr);
        EXPECT_STREQ(record.m_customOperation->m_sequence->m_name, variants[level]);
        EXPECT_EQ(UnderMarker(*Bone(HEAD), record.m_markerId), std::string("key ") + variants[level]);
    }
    // The current level is 0, so its variant is the one reported.
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), m_controller->m_mixLevels[0].m_customOperation);
    Step(0.1f, 2);
    EXPECT_FLOAT_EQ(m_controller->m_mixLevels[0].m_levelCustomBlend->m_weight, 1.0f);
    EXPECT_FLOAT_EQ(m_controller->m_mixLevels[1].m_levelCustomBlend->m_weight, 1.0f);
    EXPECT_FLOAT_EQ(m_controller->m_customBlend->m_weight, 0.0f);

    // A name longer than any sequence name matches nothing and is no fault.
    const std::string longName(200, 'x');
    m_controller->PlayAcrossMixLevels(longName.c_str(), 0.0f, 0.2f, 1.0f);
    EXPECT_STREQ(m_controller->m_mixLevels[0].m_customOperation->m_sequence->m_name, "stand_sit");
    // A blend time of 0 has no reciprocal, so a fixed very fast rate stands in for it. One tick of
    // 0.01 seconds is enough to empty the slots, and the call reaches the levels' slots as well as
    // the global one.
    m_controller->BlendOutCustomSequence(0.0f);
    EXPECT_FLOAT_EQ(m_controller->m_customBlendRate, BIPED_INSTANT_BLEND_RATE);
    Step(0.01f);
    EXPECT_FLOAT_EQ(m_controller->m_mixLevels[0].m_levelCustomBlend->m_weight, 0.0f);
}

// The cases run in order on one controller, and the expected index shows what a failed call leaves
// alone. Case is ignored, a prefix such as "wav" is not a match, and "twice" fails because two
// entries bear the name. An empty or null name is a successful request to stop.
TEST_F(BipedAnimTest, PlayingByNameNeedsExactlyOneEntryOfThatName)
{
    Build();
    const struct
    {
        const char* m_name;
        bool m_bResult;
        int32_t m_index;
    } cases[] = {
        {"WAVE", true, WAVE}, {"twice", false, WAVE},   {"wav", false, WAVE}, {"zzz", false, WAVE},
        {"", true, -1},       {"fidget", true, FIDGET}, {nullptr, true, -1},  {"aaa", false, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_name ? c.m_name : "null");
        EXPECT_EQ(m_controller->PlayCustomSequenceByName(c.m_name), c.m_bResult);
        EXPECT_EQ(m_controller->m_currentCustomIndex, c.m_index);
    }
}

// ---------------------------------------------------------------------------------------------
// Torso

TEST_F(BipedAnimTest, TwistAndTiltSharesTurnEachTorsoNode)
{
    // Every torso node takes an equal share, here half. A twist of 0.6 turns the root by +0.6
    // about z and each spine node by -0.3, so with a z axis the upper body ends up facing as the
    // owner does while the legs turn. Tilt is shared without the sign change and does not touch
    // the root.
    const struct
    {
        const char* m_what;
        const char* m_twistAxis;
        const char* m_tiltAxis;
        float m_twist;
        float m_tilt;
        // Each torso node's own turn, and the root bone's.
        COrientation m_share;
        COrientation m_root;
    } cases[] = {
        {"twist about z", "(0,0,1)", "(0,1,0)", 0.6f, 0.0f, Turned('z', -0.3f), Turned('z', 0.6f)},
        {"tilt about y", "(0,0,1)", "(0,1,0)", 0.0f, 0.4f, Turned('y', 0.2f), COrientation()},
        {"twist about x", "(1,0,0)", "(0,1,0)", 0.6f, 0.0f, Turned('x', -0.3f), Turned('z', 0.6f)},
        {"tilt about a scaled z", "(1,0,0)", "(0,0,2)", 0.0f, 0.4f, Turned('z', 0.4f), COrientation()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_what);
        RecordSpec spec = StandardRecord();
        spec.m_levels[0].m_twistAxis = c.m_twistAxis;
        spec.m_levels[0].m_tiltAxis = c.m_tiltAxis;
        Build(spec);
        m_controller->SetTargetTwist(c.m_twist);
        m_controller->SetTargetTilt(c.m_tilt);
        Step(0.1f); // 10 radians a second: reached in one tick
        const COrientation owner = m_instance->GetWorldXForm().m_orientation;
        const COrientation pelvis = Bone(PELVIS)->GetWorldXForm().m_orientation;
        const COrientation spine1 = Bone(SPINE1)->GetWorldXForm().m_orientation;
        const COrientation spine2 = Bone(SPINE2)->GetWorldXForm().m_orientation;
        const COrientation head = Bone(HEAD)->GetWorldXForm().m_orientation;
        ExpectOrientationNear(Relative(pelvis, owner), c.m_root);
        ExpectOrientationNear(Relative(spine1, pelvis), c.m_share);
        ExpectOrientationNear(Relative(spine2, spine1), c.m_share);
        // The head and the thighs are not torso nodes, so they follow their parent and add no turn
        // of their own.
        ExpectOrientationNear(Relative(head, spine2), COrientation());
        ExpectOrientationNear(Relative(Bone(LTHIGH)->GetWorldXForm().m_orientation, pelvis), COrientation());
        // Bones stay where their bind places them.
        animtest::ExpectXFormNear(CXForm(Bone(SPINE1)->GetWorldXForm().m_position),
                                  CXForm(C3DVector(0, 0, 1.5f)));
        TearDown();
    }
}

TEST_F(BipedAnimTest, TorsoAnglesFollowTheirTargetsAtTheBlendSpeedWithinTheirLimits)
{
    // At 1 radian a second each tick moves an angle by 0.1 at most.
    RecordSpec spec = StandardRecord();
    spec.m_levels[0].m_torsoSpeed = 1.0f;
    spec.m_levels[0].m_maxTilt = 0.3f;
    Build(spec);
    m_controller->SetTargetTwist(2.0f);
    // Twist is limited by a constant, whereas tilt is limited by the current level's MaxSpineTilt,
    // set to 0.3 here. Both limits apply when the target is set and hold in either direction.
    EXPECT_FLOAT_EQ(m_controller->m_targetTwist, BIPED_MAX_TWIST);
    m_controller->SetTargetTwist(-2.0f);
    EXPECT_FLOAT_EQ(m_controller->m_targetTwist, -BIPED_MAX_TWIST);
    m_controller->SetTargetTilt(-0.5f);
    EXPECT_FLOAT_EQ(m_controller->m_targetTilt, -0.3f);
    m_controller->SetTargetTilt(0.25f);
    EXPECT_FLOAT_EQ(m_controller->m_targetTilt, 0.25f);
    Step(0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_currentTwist, -0.1f);
    EXPECT_FLOAT_EQ(m_controller->m_currentTilt, 0.1f);
    Step(0.1f, 2);
    // Three ticks would allow 0.3, but the tilt stops at its target of 0.25. The twist, whose
    // target is farther off, has gone the full 0.3.
    EXPECT_FLOAT_EQ(m_controller->m_currentTilt, 0.25f) << "without overshooting";
    EXPECT_FLOAT_EQ(m_controller->m_currentTwist, -0.3f);
    // The root bone carries the whole twist.
    COrientation root;
    root.RotateZ(-0.3f);
    ExpectOrientationNear(m_controller->m_torsoRootTransform->m_transform.m_orientation, root);
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST_F(BipedAnimTest, ARecordWithoutLevelsBuildsOnlyTheCustomSlotAndTheTorso)
{
    // With no levels there is nothing to blend the custom slot over, so the slot stands alone, and
    // its marker takes the first id, 200.
    RecordSpec spec = StandardRecord();
    spec.m_levels.clear();
    Build(spec);
    EXPECT_EQ(m_controller->m_customBlend, nullptr);
    EXPECT_EQ(m_controller->m_levelBlend, nullptr);
    EXPECT_EQ(m_controller->m_customMarkerId, 200);
    EXPECT_EQ(StackText(*Bone(HEAD)), (std::vector<std::string>{"key idle", "key idle >2", "marker 200"}));
    EXPECT_EQ(m_controller->GetCurrentMixLevel(), nullptr);
    m_controller->SetTargetTilt(0.5f);
    // The tilt limit comes from the current level; without one the limit is zero.
    EXPECT_FLOAT_EQ(m_controller->m_targetTilt, 0.0f);
    m_controller->SetTargetTwist(0.5f);
    m_controller->SetTargetSpeed(3.0f);
    Step(0.5f, 4);
    EXPECT_FLOAT_EQ(m_controller->m_currentSpeed, 0.0f);
    EXPECT_FLOAT_EQ(m_controller->m_currentTwist, 0.0f);
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), nullptr);
    m_controller->PlayCustomSequence(WAVE);
    EXPECT_EQ(UnderMarker(*Bone(HEAD), 200), "key wave");
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), m_controller->m_currentCustomOperation);
    // Idles are listed per level, so there is nothing to choose from.
    EXPECT_FALSE(m_controller->TriggerIdleSequence());
    Step(0.5f, 4);
}

// None of the cycle names is in the table, so each level shrinks to its idle and marker, which
// feed the level blend directly. No walks means no blend between walks and a level's custom slot
// either.
TEST_F(BipedAnimTest, ALevelWithoutWalkCyclesKeepsItsIdleAndSkipsTheWalks)
{
    RecordSpec spec = StandardRecord();
    LevelSpec crawl;
    crawl.m_header = "crawl";
    crawl.m_walks = {{"no_crawl", 0.0f}, {"no_crawl_fast", 1.0f}};
    LevelSpec empty;
    empty.m_header = "empty";
    spec.m_levels = {crawl, empty};
    Build(spec);
    for (const BipedMixLevel& level : m_controller->m_mixLevels)
    {
        EXPECT_TRUE(level.m_walkEntries.empty());
        EXPECT_EQ(level.m_levelCustomBlend, nullptr);
    }
    EXPECT_EQ(StackText(*Bone(HEAD)), (std::vector<std::string>{"key idle", "key idle >2", "marker 200 >5",
                                                                "key idle >4", "marker 201 >5", "multi 2 >8",
                                                                "key idle >7", "marker 202 >8", "blend"}));
    m_controller->SetTargetSpeed(2.0f);
    m_controller->SetCurrentMixLevel(1);
    Step(0.25f, 8);
    // Without cycles there is no range to clamp to, and the speed simply reaches its target.
    EXPECT_FLOAT_EQ(m_controller->m_currentSpeed, 2.0f);
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), nullptr);
    m_controller->PlayCustomSequence(SIT); // no "crawl_sit" or "empty_sit"
    EXPECT_EQ(m_controller->m_mixLevels[0].m_customOperation, nullptr);
    Step(0.25f, 2);
}

TEST_F(BipedAnimTest, IndicesOutsideTheCustomListStopTheCustomSequence)
{
    RecordSpec spec = StandardRecord();
    spec.m_levels[0].m_idles = {{-5, 1.0f}, {99, 1.0f}};
    Build(spec);
    // The list has nine entries, so 9 is the nearest index past the end; the last value is the
    // smallest 32-bit integer, which has no positive counterpart. WAVE is played before each one
    // so that the stop can be seen.
    for (int32_t index : {99, -7, 9, int32_t(0x80000000)})
    {
        SCOPED_TRACE(index);
        m_controller->PlayCustomSequence(WAVE);
        ASSERT_EQ(m_controller->m_currentCustomIndex, WAVE);
        m_controller->PlayCustomSequence(index);
        EXPECT_EQ(m_controller->m_currentCustomIndex, -1);
        EXPECT_FLOAT_EQ(m_controller->m_customWeightTarget, 0.0f);
        EXPECT_FLOAT_EQ(m_controller->m_customBlendRate, 5.0f);
    }
    // Custom idles that name no custom sequence trigger nothing.
    Step(0.25f, 12);
    EXPECT_EQ(m_controller->m_currentCustomIndex, -1);
    EXPECT_FALSE(m_controller->TriggerIdleSequence());
    // A current level past the end is no level at all.
    m_controller->SetCurrentMixLevel(7);
    EXPECT_EQ(m_controller->GetCurrentMixLevel(), nullptr);
    m_controller->SetTargetSpeed(1.0f);
    Step(0.25f, 4);
    EXPECT_EQ(m_controller->GetCurrentSequenceOp(), m_controller->m_currentCustomOperation);
    // One second at 2 levels a second brings the index to 2, already past the last level at 1,
    // since the blend follows the requested index without limiting it.
    EXPECT_FLOAT_EQ(m_controller->m_levelBlend->m_indexValue, 2.0f);
    Bone(HEAD)->GetWorldXForm(); // the level blend selects levels that do not exist: the identity
}

// The node is looked up before any operation is created, so a failed lookup leaves both the stacks
// and the owned list as they were. The index and the weight target are set all the same, and the
// ticks at the end show that a wanted slot without an operation does no harm.
TEST_F(BipedAnimTest, AClipNamingAMissingNodeIsLoggedAndPushesNothing)
{
    Build();
    const std::vector<std::string> before = StackText(*Bone(HEAD));
    const size_t owned = OwnedCount();
    test::LogCapture log;
    m_controller->PlayCustomSequence(GHOST);
    EXPECT_EQ(log.Text(), "CBipedAnimController: Specified Child Node 'NoSuchBone' does not exist!\n");
    EXPECT_EQ(OwnedCount(), owned);
    EXPECT_EQ(StackText(*Bone(HEAD)), before);
    EXPECT_EQ(m_controller->m_currentCustomIndex, GHOST);
    EXPECT_FLOAT_EQ(m_controller->m_customWeightTarget, 1.0f) << "the target stays as set";
    EXPECT_EQ(m_controller->m_currentCustomOperation, nullptr);
    // Unknown names and a null name across the levels do nothing.
    m_controller->PlayAcrossMixLevels(nullptr, 0.0f, 0.2f, 1.0f);
    m_controller->PlayAcrossMixLevels("nothing", 0.0f, 0.2f, 1.0f);
    EXPECT_EQ(OwnedCount(), owned);
    Step(0.25f, 4);
}

TEST_F(BipedAnimTest, AnOwnerWithoutBonesCarriesTheNetworkItself)
{
    RecordSpec spec = StandardRecord();
    spec.m_levels = {StandLevel()};
    // The torso node carries the name of the crate mesh, so the owner itself gets the manual
    // transform and the multiply.
    spec.m_torso = {"Crate"};
    Build(spec, MeshOptions{false, true});
    ASSERT_TRUE(m_instance->GetSkeletonNodes().empty());
    const std::vector<std::string> stack = StackText(*m_instance);
    // The standard network with one level: the mesh's idle, eight entries for the level, three for
    // the global slot and two for the torso.
    ASSERT_EQ(stack.size(), 14u);
    EXPECT_EQ(stack[0], "key idle");
    EXPECT_EQ(stack[10], "marker 201 >11");
    EXPECT_EQ(stack[12], "manual >13");
    EXPECT_EQ(stack[13], "multiply");
    EXPECT_EQ(m_controller->m_torsoRootTransform, nullptr) << "no root bone to turn";
    m_controller->SetTargetSpeed(1.0f);
    m_controller->SetTargetTwist(0.4f);
    Step(0.1f, 3);
    m_controller->PlayCustomSequence(WAVE);
    Step(0.1f, 3);
    EXPECT_EQ(m_controller->m_currentCustomOperation->m_coversTree, 1) << "played on the owner itself";
    m_instance->GetWorldXForm();
}

TEST(BipedAnim, ANullOwnerOrRecordBuildsNothing)
{
    CParamManager params;
    params.RegisterBasicTypes();
    // With neither owner nor record each call has to return quietly, and the ones with a result
    // must report failure or null.
    CBipedAnimController nothing(nullptr, nullptr);
    nothing.Tick(0.1f);
    nothing.PlayCustomSequence(0);
    EXPECT_FALSE(nothing.PlayCustomSequenceByName("wave"));
    EXPECT_FALSE(nothing.TriggerIdleSequence());
    EXPECT_EQ(nothing.GetCurrentSequenceOp(), nullptr);

    auto mesh = BuildBiped({});
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    {
        // An owner without a record still gets the custom slot, the same stack as for a record
        // with no levels. The scope ends the controller before the instance, and the owner's
        // operations are then advanced once more without it.
        CBipedAnimController bare(&instance, nullptr);
        EXPECT_TRUE(bare.m_mixLevels.empty());
        EXPECT_EQ(StackText(*instance.GetSkeletonNodes()[HEAD]),
                  (std::vector<std::string>{"key idle", "key idle >2", "marker 200"}));
        bare.Tick(0.1f);
        EXPECT_FALSE(bare.PlayCustomSequenceByName("wave"));
    }
    instance.AdvanceOwnedOps(0.1f);
}

} // namespace

namespace
{

// Covers operations that are on no stack but are still pointed at by the controller. The owner
// must not delete them while the controller may use them in a tick, and may do so once it has
// gone.
TEST_F(BipedAnimTest, OperationsPlayedOffEveryStackStayUsableUntilTheControllerLetsGo)
{
    // A play on the owner without a blend drops whatever it covers: the whole network.
    Build();
    m_instance->PlaySequence(m_instance->m_animationTable->FindSequence("wave", false), 0.0f, 0.0f, true,
                             1.0f, -1);
    EXPECT_EQ(StackText(*Bone(SPINE2)), std::vector<std::string>{"key wave"});
    m_controller->SetTargetSpeed(1.0f);
    m_controller->SetTargetTwist(0.5f);
    m_controller->SetCurrentMixLevel(1);
    Step(0.25f, 4);
    m_controller->PlayCustomSequence(DANCE);
    m_controller->PlayCustomSequence(SIT);
    Step(0.25f, 4);
    ASSERT_NE(m_controller->GetCurrentSequenceOp(), nullptr);
    // Level 1 is current, so the crouch variant is reported, even though the play on the owner
    // removed the slots it would have gone into.
    EXPECT_STREQ(m_controller->GetCurrentSequenceOp()->m_sequence->m_name, "crouch_sit");
    Bone(HEAD)->GetWorldXForm();

    // Once the controller lets go, the owner deletes what drives no node of its own.
    m_controller.reset();
    // A step of zero seconds moves no animation and just gives the owner its chance to delete
    // operations.
    m_instance->AdvanceOwnedOps(0.0f);
    for (CXFormControlOp* op : m_instance->m_animState.m_ownedOps)
        for (CXFormNode* node : op->m_drivenNodes)
            EXPECT_TRUE(node == m_instance.get() || node->GetParent()) << "only nodes of the mesh drive it";
}

// The salute would normally leave after its second. Here it has displaced the whole network, torso
// operations included, so the controller's later ticks work on operations that are no longer on
// the stack.
TEST_F(BipedAnimTest, ABonelessOwnerSurvivesASequenceThatBlendsBackWithoutTracks)
{
    RecordSpec spec = StandardRecord();
    spec.m_levels = {StandLevel()};
    spec.m_torso = {"Crate"};
    Build(spec, MeshOptions{false, true});
    m_controller->PlayCustomSequence(SALUTE);
    // Without key tracks the owner takes the sequence as its whole animation.
    EXPECT_EQ(StackText(*m_instance), std::vector<std::string>{"key salute"});
    m_controller->SetTargetTwist(0.4f);
    m_controller->SetTargetSpeed(1.0f);
    // One and a half seconds, so the ticks run on past the end of the salute. The twist is kept up
    // to date even though nothing on the stack shows it.
    Step(0.25f, 6);
    EXPECT_FLOAT_EQ(m_controller->m_currentTwist, 0.4f);
    m_instance->GetWorldXForm();
}

// The reverse of TearDown's order. The controller's destructor must not reach into the instance or
// its operations after they have been destroyed, including those still in the global and the level
// slots.
TEST_F(BipedAnimTest, TheOwnerMayGoFirst)
{
    Build();
    m_controller->PlayCustomSequence(WAVE);
    m_controller->PlayCustomSequence(SIT);
    Step(0.1f);
    m_instance.reset();
    m_controller.reset();
}

} // namespace
