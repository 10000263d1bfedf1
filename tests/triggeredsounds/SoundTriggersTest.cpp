// Animation sound triggers: reading ".sndt" files onto a mesh tree, the crossing test, the blend
// walk, and groups on carriers driven by real nodes and key sequences.
#include "TriggeredSoundTestSupport.h"
#include "support/TempDir.h"

#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "app/GameWorld.h"
#include "media/SoundTriggers.h"
#include "mesh/SkinWeights.h"
#include "mesh/SoundTrigger.h"
#include "render/SceneDrawContext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tsound;

namespace
{

// Builds trigger files as text, has them parsed onto a small mesh tree and then drives the
// resulting records with animation times. TriggerText holds one trigger's values, TriggerLines and
// SndtText turn them into a file of a given version, and Tree offers a root, a sub-mesh and bones
// to hang records on. GroupTest skips the text: it fills records directly, plays sequences on a
// mesh instance and counts the voices a recording sound manager has started. Records are added
// before the group is made, because the group builds its states from them.
struct TriggerText
{
    std::string wav = "tick";
    std::string animation = "spin";
    std::string joint;
    std::string position = "0, 0, 0";
    float time = 0.5f;
    bool stackable = false;
    bool endWithAnimation = false;
    float volume = 1.0f;
    int eventId = 0;
};

// One trigger's lines in the layout of the version; lines not read hold keys nobody reads.
std::string TriggerLines(float version, const TriggerText& t, int& lines)
{
    // The order is the file's layout: the reader counts lines per trigger, so a line missing here
    // would move all later triggers. Version 1.3 has 14 lines, the newer thresholds add one each,
    // and 1.8 has 19.
    std::vector<std::string> out;
    out.push_back("[Trigger]");
    out.push_back("m_WavFilename = " + t.wav);
    out.push_back("m_AnimationName = " + t.animation);
    out.push_back("m_AnimationIndex = 3");
    out.push_back("m_JointName = " + t.joint);
    if (version >= 1.5f)
        out.push_back("m_bOnScreenOnly = false");
    if (version >= 1.4f)
        out.push_back("m_AttachPosition = " + t.position);
    // std::to_string writes six decimals, so 0 becomes "0.000000"; a test below searches for
    // exactly that text.
    out.push_back("m_LocalAnimationTriggerTime = " + std::to_string(t.time));
    out.push_back("m_GlobalTime = 9");
    out.push_back("m_Frame = 9");
    if (version >= 1.6f)
        out.push_back("m_Spare = 9");
    if (version >= 1.7f)
        out.push_back(std::string("m_bEndWithAnimation = ") + (t.endWithAnimation ? "true" : "false"));
    out.push_back(std::string("m_bStackablePlayedSound = ") + (t.stackable ? "true" : "false"));
    out.push_back("m_VolumeScalar = " + std::to_string(t.volume));
    out.push_back("m_OrthoRadius = 3");
    out.push_back("m_OrthoSpare = 9");
    out.push_back("m_MinOrthoRadius = 2");
    out.push_back("m_MinOrthoSpare = 9");
    if (version >= 1.8f)
        out.push_back("m_EventID = " + std::to_string(t.eventId));
    // The count includes the "[Trigger]" line.
    lines = int(out.size());
    std::string text;
    for (const std::string& line : out)
        text += line + "\n";
    return text;
}

std::string SndtText(const char* version, const std::vector<TriggerText>& triggers)
{
    std::string text = std::string("SOUND_TRIGGER_VERSION = ") + version +
                       "\nNumTriggers = " + std::to_string(triggers.size()) + "\n";
    int lines = 0;
    // The cast to float matters at the thresholds: 1.6 as a double is slightly less than 1.6f, so
    // the comparison would drop a line that a 1.6 file has.
    for (const TriggerText& t : triggers)
        text += TriggerLines(float(std::atof(version)), t, lines);
    return text;
}

// The pointers belong to the mesh and are valid as long as it is. An attached record of another
// class would appear as null.
std::vector<CSoundTrigger*> Records(CShadedMesh& mesh)
{
    std::vector<CSoundTrigger*> out;
    for (auto& record : mesh.SoundTriggers())
        out.push_back(dynamic_cast<CSoundTrigger*>(record.get()));
    return out;
}

// A root "Root" with the sub-mesh "Arm" at (0, 5, 0) and a skeleton with the bone "Hand".
struct Tree
{
    Tree()
    {
        root = BoxMesh("Root");
        // A sub-mesh hangs on an attach point of its parent, so the point has to be made first.
        const uint32_t armPoint = AddPoint(*root, C3DVector(0, 5, 0));
        root->AddSubMesh(BoxMesh("Arm"), armPoint);
        auto skeleton = std::make_unique<CMeshSkeleton>();
        // Bone indices follow the order here, Pelvis 0 and Hand 1; the joint test expects these
        // numbers.
        skeleton->m_bones.resize(2);
        skeleton->m_bones[0].m_nodeRef.SetName("Pelvis");
        skeleton->m_bones[1].m_nodeRef.SetName("Hand");
        root->SetBoneTable(std::move(skeleton));
    }
    CShadedMesh& Arm() { return *root->GetSubMesh(0); }
    std::unique_ptr<CShadedMesh> root;
};

class SoundTriggersTest : public ::testing::Test
{
protected:
    SoundTriggersTest()
    {
        // Together the sets cover the four kinds of cue: "tick" is a plain one-shot, "loop" loops,
        // "boom" is a 3D one-shot, and "hum" loops in 3D.
        sound.AddBank("bank", {"tick", "loop", "boom", "hum"});
        sound.looping = {"loop", "hum"};
        sound.threeD = {"boom", "hum"};
    }
    // Has to live through the whole test: the loader attaches no records without a sound manager,
    // as the NoSoundManager test shows.
    SoundMan sound;
};

TEST_F(SoundTriggersTest, Versions13And18ParseAlike)
{
    TriggerText a;
    a.wav = "boom";
    a.animation = "walk";
    a.time = 0.25f;
    a.stackable = true;
    a.volume = 0.5f;
    TriggerText b;
    b.wav = "loop";
    b.animation = "run";
    b.joint = "Arm";
    b.time = 1.5f;
    int lines13 = 0;
    int lines18 = 0;
    TriggerLines(1.3f, a, lines13);
    TriggerLines(1.8f, a, lines18);
    // The 14 lines of version 1.3 plus five newer ones: attach position, on-screen flag, spare,
    // end-with-animation flag and event id.
    EXPECT_EQ(lines13, 14);
    EXPECT_EQ(lines18, 19);

    Tree old;
    ParseSoundTriggers(*old.root, SndtText("1.3", {a, b}).c_str());
    Tree current;
    ParseSoundTriggers(*current.root, SndtText("1.8", {a, b}).c_str());
    // The first trigger names no joint and lands on the root, the second lands on the sub-mesh,
    // whichever version was read.
    for (Tree* tree : {&old, &current})
    {
        auto roots = Records(*tree->root);
        auto arms = Records(tree->Arm());
        ASSERT_EQ(roots.size(), 1u);
        ASSERT_EQ(arms.size(), 1u);
        EXPECT_STREQ(roots[0]->m_WavFilename, "boom");
        EXPECT_STREQ(roots[0]->m_AnimationName, "walk");
        EXPECT_FLOAT_EQ(roots[0]->m_LocalAnimationTriggerTime, 0.25f);
        EXPECT_EQ(roots[0]->m_bStackablePlayedSound, 1);
        EXPECT_FLOAT_EQ(roots[0]->m_VolumeScalar, 0.5f);
        EXPECT_FLOAT_EQ(roots[0]->m_OrthoRadius, 3.0f);
        EXPECT_FLOAT_EQ(roots[0]->m_MinOrthoRadius, 2.0f);
        // The text says nothing about 3D or looping. Both flags are looked up in the sound manager
        // by the cue's name, and the fixture lists "boom" as 3D and "loop" as looping.
        EXPECT_EQ(roots[0]->m_is3D, 1);
        EXPECT_EQ(roots[0]->m_looping, 0);
        EXPECT_EQ(roots[0]->m_jointNode, tree->root.get());
        EXPECT_STREQ(arms[0]->m_WavFilename, "loop");
        EXPECT_STREQ(arms[0]->m_AnimationName, "run");
        EXPECT_FLOAT_EQ(arms[0]->m_LocalAnimationTriggerTime, 1.5f);
        EXPECT_EQ(arms[0]->m_looping, 1);
        EXPECT_EQ(arms[0]->m_jointNode, &tree->Arm());
        EXPECT_EQ(arms[0]->m_bStackablePlayedSound, 0);
    }
    // Lines only the newer version has.
    EXPECT_EQ(Records(*old.root)[0]->m_bOnScreenOnly, 1);
    // Version 1.3 has no such line and gets the default 1, while the 1.8 text says false.
    EXPECT_EQ(Records(*current.root)[0]->m_bOnScreenOnly, 0);
}

TEST_F(SoundTriggersTest, NewerLinesAndTheirThresholds)
{
    TriggerText t;
    t.position = "1, 2, 3";
    t.endWithAnimation = true;
    t.eventId = 41;
    // Each threshold is approached from both sides. "1.79" must still be treated as older than
    // 1.8, and "2" shows that versions are compared as numbers, not as text.
    const struct
    {
        const char* version;
        bool position;
        bool endWith;
        bool eventId;
    } cases[] = {{"1.3", false, false, false}, {"1.4", true, false, false}, {"1.7", true, true, false},
                 {"1.79", true, true, false},  {"1.8", true, true, true},   {"2", true, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        Tree tree;
        ParseSoundTriggers(*tree.root, SndtText(c.version, {t}).c_str());
        auto records = Records(*tree.root);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->m_AttachPosition, c.position ? C3DVector(1, 2, 3) : C3DVector());
        EXPECT_EQ(records[0]->m_bEndWithAnimation, c.endWith ? 1 : 0);
        // The texts below 1.8 have no event line, so the id stays 0 although the trigger was given
        // 41.
        EXPECT_EQ(records[0]->m_EventID, c.eventId ? 41 : 0);
        // The attach point sits at the offset with identity orientation.
        const CXForm xform = tree.root->GetAttachPointXForm(uint32_t(records[0]->m_attachIndex));
        EXPECT_EQ(xform.m_position, records[0]->m_AttachPosition);
        EXPECT_EQ(xform.m_orientation.m_rows[0], C3DVector(1, 0, 0));
    }
}

TEST_F(SoundTriggersTest, EachTriggerKeepsItsOwnValuesAcrossTheLineElevenThreshold)
{
    // A line skipped too many or too few shifts every later trigger, until one reads its
    // neighbour's values.
    for (const char* version : {"1.59", "1.6", "1.69", "1.8"})
    {
        SCOPED_TRACE(version);
        // A miscount of one line per trigger adds up; after 24 triggers it exceeds the longest
        // layout of 19 lines, so at least one record would show a neighbour's values.
        std::vector<TriggerText> triggers(24);
        for (size_t i = 0; i < triggers.size(); ++i)
        {
            // Volumes run from 0.01 to 0.24, times from 0 to 23, and the flag alternates, so
            // neighbouring triggers differ in all three.
            triggers[i].volume = 0.01f * float(i + 1);
            triggers[i].time = float(i);
            triggers[i].stackable = i % 2 == 0;
        }
        Tree tree;
        ParseSoundTriggers(*tree.root, SndtText(version, triggers).c_str());
        const auto records = Records(*tree.root);
        ASSERT_EQ(records.size(), triggers.size());
        for (size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_FLOAT_EQ(records[i]->m_VolumeScalar, triggers[i].volume) << i;
            EXPECT_FLOAT_EQ(records[i]->m_LocalAnimationTriggerTime, triggers[i].time) << i;
            EXPECT_EQ(records[i]->m_bStackablePlayedSound, triggers[i].stackable ? 1 : 0) << i;
        }
    }
}

TEST_F(SoundTriggersTest, JointIsTheSubMeshThenTheBoneThenTheRoot)
{
    const struct
    {
        // Names are compared with their case: "arm" matches neither the sub-mesh nor a bone and
        // falls back to the root, just like an unknown or empty name.
        const char* joint;
        bool onArm;
        int32_t bone;
    } cases[] = {{"Arm", true, -1},      {"Hand", false, 1}, {"Pelvis", false, 0},
                 {"Nowhere", false, -1}, {"", false, -1},    {"arm", false, -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.joint);
        Tree tree;
        TriggerText t;
        t.joint = c.joint;
        ParseSoundTriggers(*tree.root, SndtText("1.8", {t}).c_str());
        CShadedMesh& joint = c.onArm ? tree.Arm() : *tree.root;
        auto records = Records(joint);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->m_jointNode, &joint);
        // A bone joint still puts the record on the root; the bone is kept with the attach point,
        // and -1 means none.
        EXPECT_EQ(joint.GetAttachTable().GetAttachPointBone(uint32_t(records[0]->m_attachIndex)), c.bone);
    }
}

TEST_F(SoundTriggersTest, KeysComeFromTheirFirstOccurrenceAtOrAfterTheirLine)
{
    // The first trigger has no "m_VolumeScalar"; its line finds the second trigger's value.
    TriggerText a;
    a.volume = 0.0f;
    TriggerText b;
    b.volume = 0.75f;
    std::string text = SndtText("1.8", {a, b});
    const size_t at = text.find("m_VolumeScalar = 0.000000");
    ASSERT_NE(at, std::string::npos);
    // Replaces just the 14 characters of the key. The line remains, so the line count is unchanged
    // and the second trigger is still found where it should be.
    text.replace(at, 14, "m_OtherScalar");
    Tree tree;
    ParseSoundTriggers(*tree.root, text.c_str());
    auto records = Records(*tree.root);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FLOAT_EQ(records[0]->m_VolumeScalar, 0.75f);
    // The second trigger reads its own line. Having served the first trigger already does not use
    // the value up.
    EXPECT_FLOAT_EQ(records[1]->m_VolumeScalar, 0.75f);

    // A key missing from the rest of the text takes its default.
    Tree last;
    std::string lone = SndtText("1.8", {a});
    // With one trigger there is no later volume to find, so the search reaches the end of the
    // text.
    lone.replace(lone.find("m_VolumeScalar"), 14, "m_OtherScalar");
    ParseSoundTriggers(*last.root, lone.c_str());
    ASSERT_EQ(Records(*last.root).size(), 1u);
    EXPECT_FLOAT_EQ(Records(*last.root)[0]->m_VolumeScalar, 0.0f);
}

TEST_F(SoundTriggersTest, HostileFiles)
{
    // Far longer than any of the record's fixed text fields, so copying has to cut it.
    const std::string longName(5000, 'w');
    int lines = 0;
    TriggerText named;
    named.wav = longName;
    named.animation = longName;
    named.joint = longName;
    // The counts cover a missing, a negative and a non-numeric value, and two that are far larger
    // than the text; 1e30 does not even fit an integer. In that last case the one real trigger
    // must still be kept.
    const struct
    {
        std::string text;
        size_t records;
    } cases[] = {
        {"", 0},
        {"SOUND_TRIGGER_VERSION = 1.8", 0},
        {"SOUND_TRIGGER_VERSION = 1.8\nNumTriggers = -5\n", 0},
        {"SOUND_TRIGGER_VERSION = 1.8\nNumTriggers = nan\n", 0},
        // A count far beyond the text stops where the text ends.
        {"SOUND_TRIGGER_VERSION = 1.8\nNumTriggers = 2000000000\n", 0},
        {"SOUND_TRIGGER_VERSION = 1.8\nNumTriggers = 1e30\n" + TriggerLines(1.8f, TriggerText(), lines), 1},
        // Garbage names no sound and no animation: no trigger.
        {"SOUND_TRIGGER_VERSION = 1.8\nNumTriggers = 3\n\x01\xff\x7f=\n==,,((", 0},
        {SndtText("1.8", {named}), 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 60));
        Tree tree;
        test::LogCapture log;
        ParseSoundTriggers(*tree.root, c.text.c_str());
        // Both meshes are counted, so a record that landed on the wrong one would be noticed as
        // well.
        size_t total = Records(*tree.root).size() + Records(tree.Arm()).size();
        EXPECT_EQ(total, c.records);
        for (CSoundTrigger* record : Records(*tree.root))
        {
            // Strictly less, because the terminating zero needs a place within the field too.
            EXPECT_LT(std::strlen(record->m_WavFilename), SOUND_TRIGGER_WAV_BYTES);
            EXPECT_LT(std::strlen(record->m_AnimationName), SOUND_TRIGGER_NAME_BYTES);
            EXPECT_LT(std::strlen(record->m_JointName), SOUND_TRIGGER_NAME_BYTES);
        }
    }
    Tree tree;
    ParseSoundTriggers(*tree.root, SndtText("1.8", {named}).c_str());
    // What the property reader gives, cut to the field.
    for (const char* field : {Records(*tree.root)[0]->m_WavFilename, Records(*tree.root)[0]->m_JointName})
    {
        const std::string value = field;
        // Cutting may not empty the name: a long stretch of it must remain, and the next check
        // wants that to be its beginning.
        EXPECT_GT(value.size(), 200u);
        EXPECT_EQ(longName.compare(0, value.size(), value), 0);
    }
}

TEST_F(SoundTriggersTest, AHugeCountOverLinesWithoutKeysEndsAtTheFirstNamelessTrigger)
{
    // Each empty trigger would look every key up to the end of the text: quadratic in its size.
    const std::string blank(32 * 1024, '\n');
    int lines = 0;
    const std::string head = "SOUND_TRIGGER_VERSION = 1.8\nNumTriggers = 1000000000\n";
    TriggerText named;
    named.volume = 0.5f;
    const struct
    {
        std::string text;
        size_t records;
    } cases[] = {
        {head + blank, 0},
        {head + TriggerLines(1.8f, named, lines) + blank, 1},
    };
    for (const auto& c : cases)
    {
        Tree tree;
        test::LogCapture log;
        ParseSoundTriggers(*tree.root, c.text.c_str());
        const auto records = Records(*tree.root);
        ASSERT_EQ(records.size(), c.records);
        // The message proves that the list ended at the nameless trigger and did not run on
        // through the blank lines.
        EXPECT_TRUE(log.Contains("names no sound and no animation: the list ends there.")) << log.Text();
        if (c.records)
        {
            EXPECT_STREQ(records[0]->m_WavFilename, "tick");
        }
    }
    Tree tree;
    ParseSoundTriggers(*tree.root, (head + TriggerLines(1.8f, named, lines) + blank).c_str());
    // The keys of a good trigger are read as before.
    EXPECT_FLOAT_EQ(Records(*tree.root)[0]->m_VolumeScalar, 0.5f);
    EXPECT_FLOAT_EQ(Records(*tree.root)[0]->m_OrthoRadius, 3.0f);
}

TEST_F(SoundTriggersTest, BlankLinesBeforeEveryKeyAtTheEndAreReadInOnePass)
{
    // Each trigger finds its keys at the very end of the text: looked up again from every trigger's
    // lines, half a megabyte of blank lines took minutes.
    const std::string head = "SOUND_TRIGGER_VERSION = 1.8\nNumTriggers = 1000000000\n";
    // The joint is "Arm", so all records of this test hang on the sub-mesh and not on the root.
    const std::string keys = "m_WavFilename = boom\nm_AnimationName = spin\nm_JointName = Arm\n"
                             "m_bOnScreenOnly = false\nm_AttachPosition = 1, 2, 3\n"
                             "m_LocalAnimationTriggerTime = 0.25\nm_bEndWithAnimation = true\n"
                             "m_bStackablePlayedSound = true\nm_VolumeScalar = 0.5\nm_OrthoRadius = 7\n"
                             "m_MinOrthoRadius = 4\nm_EventID = 12\n";
    // 524288 lines at 19 per trigger make 27594 whole triggers; the bounds below leave a little
    // room for the triggers around the end.
    constexpr size_t BLANK_LINES = 512 * 1024;
    const std::string text = head + std::string(BLANK_LINES, '\n') + keys;
    Tree tree;
    ParseSoundTriggers(*tree.root, text.c_str());
    const auto records = Records(tree.Arm());
    // One trigger per 19 lines until the keys are behind the cursor.
    ASSERT_GT(records.size(), BLANK_LINES / 19 - 2);
    ASSERT_LE(records.size(), BLANK_LINES / 19 + 1);
    // The last one may start among the keys and miss some; every one before has all of them.
    for (const CSoundTrigger* record : {records.front(), records[records.size() / 2], records[records.size() - 2]})
    {
        EXPECT_STREQ(record->m_WavFilename, "boom");
        EXPECT_STREQ(record->m_AnimationName, "spin");
        EXPECT_EQ(record->m_bOnScreenOnly, 0);
        EXPECT_EQ(record->m_AttachPosition, C3DVector(1, 2, 3));
        EXPECT_FLOAT_EQ(record->m_LocalAnimationTriggerTime, 0.25f);
        EXPECT_EQ(record->m_bEndWithAnimation, 1);
        EXPECT_EQ(record->m_bStackablePlayedSound, 1);
        EXPECT_FLOAT_EQ(record->m_VolumeScalar, 0.5f);
        EXPECT_FLOAT_EQ(record->m_OrthoRadius, 7.0f);
        EXPECT_FLOAT_EQ(record->m_MinOrthoRadius, 4.0f);
        EXPECT_EQ(record->m_EventID, 12);
    }
}

TEST_F(SoundTriggersTest, EachKeyComesFromItsFirstOccurrenceAtOrAfterItsLine)
{
    // Three triggers whose volume lines say nothing: the first two take the first volume after
    // their lines (in the second trigger's last line, after a comma), the third the one after that,
    // and a volume behind a comment is no volume.
    std::string text = "SOUND_TRIGGER_VERSION = 1.8\nNumTriggers = 3\n";
    int lines = 0;
    TriggerText plain;
    std::string first = TriggerLines(1.8f, plain, lines);
    // Overwrites the whole line up to its end but keeps the newline, so the trigger still has its
    // 19 lines and just the key is gone.
    const auto without = [](std::string lines, const std::string& key)
    {
        const size_t at = lines.find(key);
        lines.replace(at, lines.find('\n', at) - at, "m_Nothing = 1");
        return lines;
    };
    text += without(first, "m_VolumeScalar");
    std::string second = without(TriggerLines(1.8f, plain, lines), "m_VolumeScalar");
    // The volume now stands behind the event id on the trigger's last line. It comes after the
    // place where both the first and the second trigger look for theirs, so both find 0.25.
    second.replace(second.rfind("m_EventID"), std::string("m_EventID = 0").size(),
                   "m_EventID = 0, m_VolumeScalar = 0.25");
    text += second;
    text += without(TriggerLines(1.8f, plain, lines), "m_VolumeScalar");
    // The third trigger starts after that line. It passes over the commented 0.5 and takes 0.75.
    text += "// m_VolumeScalar = 0.5\nm_VolumeScalar = 0.75\n";
    Tree tree;
    ParseSoundTriggers(*tree.root, text.c_str());
    const auto records = Records(*tree.root);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_FLOAT_EQ(records[0]->m_VolumeScalar, 0.25f);
    EXPECT_FLOAT_EQ(records[1]->m_VolumeScalar, 0.25f);
    EXPECT_FLOAT_EQ(records[2]->m_VolumeScalar, 0.75f);
}

TEST_F(SoundTriggersTest, AFileLargerThanTheCapIsNotRead)
{
    test::TempDir dir;
    test::ScopedCurrentFolder here(dir.Path());
    std::string text = SndtText("1.8", {TriggerText()});
    // The newlines alone are 1048576 bytes; with the trigger text in front the file is over the
    // limit, although its first lines are valid.
    dir.WriteFile("data/big.sndt", text + std::string(1024 * 1024, '\n'));
    dir.WriteFile("data/small.sndt", text + std::string(1000, '\n'));
    test::LogCapture log;
    Tree big;
    LoadSoundTriggers(big.root.get(), "data/big.mesh");
    EXPECT_TRUE(Records(*big.root).empty());
    EXPECT_TRUE(log.Contains("LoadSoundTriggers - 'data/big.sndt' is larger than 1048576 bytes; it is not read."))
        << log.Text();
    // The same trigger with little padding is read, so the refusal above depends on the size
    // alone.
    Tree small;
    LoadSoundTriggers(small.root.get(), "data/small.mesh");
    EXPECT_EQ(Records(*small.root).size(), 1u);
}

TEST_F(SoundTriggersTest, LoaderReadsTheFileBesideTheMeshOnce)
{
    test::TempDir dir;
    test::ScopedCurrentFolder here(dir.Path());
    dir.WriteFile("data/chime.sndt", SndtText("1.8", {TriggerText(), TriggerText()}));
    Tree tree;
    LoadSoundTriggers(tree.root.get(), "data/chime.mesh");
    EXPECT_EQ(Records(*tree.root).size(), 2u);
    // Remembered because a second load could add attach points even if it added no records.
    const uint32_t points = tree.root->GetAttachTable().GetCount();

    // A tree that holds records anywhere is left alone.
    dir.WriteFile("data/chime.sndt", SndtText("1.8", {TriggerText()}));
    // The file now has one trigger, so two records afterwards mean that the first load's result
    // was neither replaced nor added to.
    LoadSoundTriggers(tree.root.get(), "data/chime.mesh");
    EXPECT_EQ(Records(*tree.root).size(), 2u);
    EXPECT_EQ(tree.root->GetAttachTable().GetCount(), points);
    // Here the root itself has no record and just the sub-mesh has one. That is enough to stop the
    // loader, so it must search the whole tree.
    Tree armOnly;
    TriggerText onArm;
    onArm.joint = "Arm";
    ParseSoundTriggers(*armOnly.root, SndtText("1.8", {onArm}).c_str());
    LoadSoundTriggers(armOnly.root.get(), "data/chime.mesh");
    EXPECT_TRUE(Records(*armOnly.root).empty());

    // No file, a path too short to carry an extension, a null path: nothing.
    for (const char* path : {"data/none.mesh", "abc", "", static_cast<const char*>(nullptr)})
    {
        Tree other;
        LoadSoundTriggers(other.root.get(), path);
        EXPECT_TRUE(Records(*other.root).empty());
    }
    // The last four characters make way for the extension, whatever they were.
    Tree odd;
    dir.WriteFile("data/odd.sndt", SndtText("1.8", {TriggerText()}));
    // "xyzw" is replaced by "sndt", which leads to the file written above.
    LoadSoundTriggers(odd.root.get(), "data/odd.xyzw");
    EXPECT_EQ(Records(*odd.root).size(), 1u);
}

TEST(SoundTriggersLoader, NoSoundManagerLeavesNoRecords)
{
    test::TempDir dir;
    test::ScopedCurrentFolder here(dir.Path());
    dir.WriteFile("m.sndt", SndtText("1.8", {TriggerText()}));
    // A plain TEST without the fixture, so no sound manager exists. The file is valid and would
    // otherwise give a record.
    Tree tree;
    LoadSoundTriggers(tree.root.get(), "m.mesh");
    EXPECT_TRUE(Records(*tree.root).empty());
}

// Sequences, key sequences and blends on a real mesh instance, a carrier and a group.
class GroupTest : public SoundTriggersTest
{
protected:
    GroupTest()
    {
        mesh = BoxMesh("Root");
        FinishShadedMesh(*mesh, nullptr);
    }
    // The instance keeps plain pointers to the operations, and those are destroyed before it
    // because they are declared after it. Emptying its stack first leaves it nothing stale. The
    // group goes before that, while the instance and the sound manager are still there.
    ~GroupTest() override
    {
        group.reset();
        instance.m_animState.m_opStack.clear();
    }

    // Fills a record without going through a file. The mesh takes ownership; the returned pointer
    // lets a test change flags such as stacking before MakeGroup is called.
    CSoundTrigger* AddRecord(const char* wav, const char* animation, float time)
    {
        auto record = std::make_unique<CSoundTrigger>();
        std::snprintf(record->m_WavFilename, sizeof record->m_WavFilename, "%s", wav);
        std::snprintf(record->m_AnimationName, sizeof record->m_AnimationName, "%s", animation);
        record->m_LocalAnimationTriggerTime = time;
        record->m_VolumeScalar = 1.0f;
        // The looping and 3D flags come from the cue, so the name has to be one of the fixture's
        // bank.
        const int32_t cue = sound.FindCue(wav);
        record->m_looping = sound.IsCueLooping(cue);
        record->m_is3D = sound.IsCue3D(cue);
        CSoundTrigger* raw = record.get();
        HangSoundTrigger(*mesh, std::move(record));
        return raw;
    }
    // The factory returns a base pointer; release and cast hand the same object over to the typed
    // owner.
    void MakeGroup()
    {
        instance.Init(mesh.get(), nullptr, nullptr);
        auto object = CreateSoundTriggerGroup(&carrier, &instance);
        group.reset(static_cast<CSoundTriggerGroup*>(object.release()));
    }
    // The reference stays valid when the vector grows, since the vector moves the owning pointers
    // and not the sequences. The inverse duration must match the duration, so the two are set
    // together.
    CAnimationSequence& Sequence(const char* name, int32_t wrapMode, float duration)
    {
        auto sequence = std::make_unique<CAnimationSequence>();
        sequence->SetName(name);
        sequence->m_wrapMode = wrapMode;
        sequence->m_duration = duration;
        sequence->m_inverseDuration = 1.0f / duration;
        sequences.push_back(std::move(sequence));
        return *sequences.back();
    }
    // The instance and the operation hold plain pointers, so the sequence and the entry in ops
    // have to outlive their use. Moving the owner into the vector does not change the operation's
    // address.
    CKeySequenceXForm* Play(const CAnimationSequence& sequence, float time)
    {
        auto op = std::make_unique<CKeySequenceXForm>();
        op->m_sequence = &sequence;
        op->m_time = time;
        instance.PushControlOp(op.get(), -1, false, false);
        ops.push_back(std::move(op));
        return static_cast<CKeySequenceXForm*>(ops.back().get());
    }
    // Pushed after the operations it combines: two Play calls and then a Blend form one blended
    // pair.
    CXFormManualBlendOperation* Blend(float weight)
    {
        auto op = std::make_unique<CXFormManualBlendOperation>();
        op->m_weight = weight;
        instance.PushControlOp(op.get(), -1, false, false);
        ops.push_back(std::move(op));
        return static_cast<CXFormManualBlendOperation*>(ops.back().get());
    }
    // Updates at each time of the key sequence; the plays of the cue.
    int Run(CKeySequenceXForm* op, std::initializer_list<float> times, const char* cue)
    {
        // The time is set by hand instead of being advanced, so the given values alone decide
        // about crossings. The count returned covers the whole test so far, not just this call.
        for (float t : times)
        {
            op->m_time = t;
            group->Update(0.1f);
        }
        return sound.Plays(cue);
    }

    std::unique_ptr<CShadedMesh> mesh;
    Carrier carrier;
    CMeshInstance instance;
    std::vector<std::unique_ptr<CAnimationSequence>> sequences;
    std::vector<std::unique_ptr<CXFormControlOp>> ops;
    std::unique_ptr<CSoundTriggerGroup> group;
};

TEST_F(GroupTest, ForwardLoopFiresOncePerPass)
{
    AddRecord("tick", "spin", 0.5f);
    MakeGroup();
    CKeySequenceXForm* op = Play(Sequence("spin", WRAP_LOOP, 2.0f), 0.0f);
    // Times run on; the loop wraps them into 0..2.
    EXPECT_EQ(Run(op, {0.1f, 0.3f, 0.45f}, "tick"), 0);
    EXPECT_EQ(Run(op, {0.55f}, "tick"), 1);
    // Runs over a copy because finishing a voice may change the manager's own map. Once the voice
    // has ended, a record that does not stack may sound again.
    for (auto& voice : std::map<int32_t, test::RecordingSoundMan::Voice>(sound.voices))
        sound.Finish(voice.first);
    // 2.1 and 2.4 wrap to 0.1 and 0.4, both still before the trigger in the second pass, so the
    // count stays at 1. 2.6 wraps to 0.6 and crosses it.
    EXPECT_EQ(Run(op, {0.9f, 1.5f, 1.9f, 2.1f, 2.4f}, "tick"), 1);
    EXPECT_EQ(Run(op, {2.6f}, "tick"), 2);
}

TEST_F(GroupTest, CrossingTestTable)
{
    // One call of the test: the time given, whether it fires, and the remembered time afterwards.
    struct Step
    {
        float t;
        bool fires;
        float lastTime;
    };
    // A state starts with the mark -1. In "backward" the first 0.8 is a rise of more than 0.1 from
    // there and counts as a wrap, so the mark becomes 10000000; 0.6 is then stored, and 0.4 fires
    // because 0.5 lies between the two. In "backward once" the first 0.45 just sets the mark, and
    // the same time given again falls through 0.5 and fires. In "step back" the remembered time
    // follows down to 0.47, so 0.53 crosses a second time.
    const struct
    {
        const char* name;
        int32_t wrapMode;
        float triggerTime;
        std::vector<Step> steps;
    } cases[] = {
        {"forward", WRAP_LOOP, 0.5f, {{0.4f, false, 0.4f}, {0.6f, true, 0.6f}, {0.8f, false, 0.8f}}},
        // A drop of more than 0.1 is a wrap: the mark -1 lets a trigger at 0 fire on the next t > 0.
        {"wrap at 0",
         WRAP_LOOP,
         0.0f,
         {{1.5f, true, 1.5f}, {1.9f, false, 1.9f}, {0.0f, false, -1.0f}, {0.05f, true, 0.05f}}},
        // A step back of 0.05 neither fires nor resets.
        {"step back", WRAP_CLAMP, 0.5f, {{0.52f, true, 0.52f}, {0.47f, false, 0.47f}, {0.53f, true, 0.53f}}},
        {"small back", WRAP_CLAMP, 0.5f, {{0.4f, false, 0.4f}, {0.35f, false, 0.35f}}},
        // Backward modes fire when time falls through the trigger; a rise of more than 0.1 wraps.
        {"backward",
         WRAP_LOOP_BACKWARDS,
         0.5f,
         {{0.8f, false, 10000000.0f}, {0.6f, false, 0.6f}, {0.4f, true, 0.4f}, {0.3f, false, 0.3f}}},
        {"backward wrap",
         WRAP_LOOP_BACKWARDS,
         0.3f,
         {{1.0f, false, 10000000.0f},
          {0.5f, false, 0.5f},
          {0.2f, true, 0.2f},
          {0.95f, false, 10000000.0f},
          {0.25f, true, 0.25f}}},
        {"backward once", WRAP_BACKWARDS_ONCE, 0.5f, {{0.45f, false, 10000000.0f}, {0.45f, true, 0.45f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSoundTrigger record;
        std::snprintf(record.m_AnimationName, sizeof record.m_AnimationName, "spin");
        record.m_LocalAnimationTriggerTime = c.triggerTime;
        // The crossing test needs just the record and the state, so no group, carrier or mesh
        // instance is involved.
        CSoundTriggerState state(&record);
        CAnimationSequence sequence;
        sequence.SetName("spin");
        sequence.m_wrapMode = c.wrapMode;
        for (const Step& step : c.steps)
        {
            EXPECT_EQ(state.CrossingTest(sequence, step.t), step.fires) << step.t;
            EXPECT_FLOAT_EQ(state.m_lastTime, step.lastTime) << step.t;
        }
        // Another sequence's name leaves the state alone.
        CAnimationSequence other;
        // Begins with the record's animation name but is longer, so names must be compared in
        // full.
        other.SetName("spin2");
        const float before = state.m_lastTime;
        EXPECT_FALSE(state.CrossingTest(other, 100.0f));
        EXPECT_EQ(state.m_lastTime, before);
    }
}

TEST_F(GroupTest, StackableAndLoopingRecords)
{
    CSoundTrigger* plain = AddRecord("tick", "spin", 0.5f);
    CSoundTrigger* stackable = AddRecord("boom", "spin", 0.5f);
    stackable->m_bStackablePlayedSound = 1;
    CSoundTrigger* stackLoop = AddRecord("loop", "spin", 0.5f);
    stackLoop->m_bStackablePlayedSound = 1;
    MakeGroup();
    CKeySequenceXForm* op = Play(Sequence("spin", WRAP_LOOP, 1.0f), 0.0f);
    // Three passes of one second, crossing the trigger at 0.6, 1.6 and 2.6.
    Run(op, {0.2f, 0.6f, 0.9f, 1.2f, 1.6f, 1.9f, 2.2f, 2.6f}, "tick");
    // Voices never end here: only the stackable one-shot starts again on each pass.
    EXPECT_EQ(sound.Plays("tick"), 1);
    EXPECT_EQ(sound.Plays("boom"), 3);
    EXPECT_EQ(sound.Plays("loop"), 1);
    (void)plain;
}

TEST_F(GroupTest, WeightZeroStopsAndKeepsNewOnesFromStarting)
{
    CSoundTrigger* record = AddRecord("tick", "spin", 0.5f);
    record->m_EventID = 12;
    // A record with an event id takes its weight from the carrier's value of that number.
    carrier.values[12] = 1.0f;
    MakeGroup();
    CKeySequenceXForm* op = Play(Sequence("spin", WRAP_LOOP, 1.0f), 0.0f);
    EXPECT_EQ(Run(op, {0.2f, 0.6f}, "tick"), 1);
    ASSERT_EQ(sound.voices.size(), 1u);
    carrier.values[12] = 0.0f;
    // No crossing happens here: the zero weight alone stops the running voice, on the next update.
    EXPECT_EQ(Run(op, {0.7f}, "tick"), 1);
    EXPECT_TRUE(sound.voices.empty());
    // 1.6 crosses the trigger again, but with weight zero nothing starts and the count stays at 1.
    EXPECT_EQ(Run(op, {1.2f, 1.6f}, "tick"), 1);
    std::set<int32_t> ids;
    group->CollectTriggerIds(ids);
    EXPECT_EQ(ids, (std::set<int32_t>{12}));
}

// Lets a test set the world's clock, which the group uses to tell how long ago it was drawn.
class TimedWorld : public CGameWorld
{
public:
    TimedWorld() { Init(nullptr, nullptr, nullptr, false); }
    void SetTime(double seconds) { m_worldTime = seconds; }
};

TEST_F(GroupTest, UndrawnForASecondFallsSilent)
{
    TimedWorld world;
    AddRecord("loop", "spin", 0.5f);
    MakeGroup();
    CKeySequenceXForm* op = Play(Sequence("spin", WRAP_LOOP, 1.0f), 0.0f);
    CSceneDrawContext context;
    world.SetTime(10.0);
    // Not drawn since time 0: nothing starts.
    EXPECT_EQ(Run(op, {0.2f, 0.6f}, "loop"), 0);
    // Drawing notes the world time, here 10 s, and makes the group audible again from the next
    // update on.
    group->Render(context);
    EXPECT_EQ(Run(op, {1.2f, 1.6f}, "loop"), 1);
    world.SetTime(11.0);
    // Exactly one second after the last drawing the voice still sounds; the limit has to be
    // exceeded, which 11.01 does.
    EXPECT_EQ(Run(op, {1.7f}, "loop"), 1);
    EXPECT_EQ(sound.voices.size(), 1u);
    world.SetTime(11.01);
    EXPECT_EQ(Run(op, {1.8f}, "loop"), 1);
    EXPECT_TRUE(sound.voices.empty());
}

TEST_F(GroupTest, CarrierFlagStopsEverything)
{
    AddRecord("loop", "spin", 0.5f);
    MakeGroup();
    CKeySequenceXForm* op = Play(Sequence("spin", WRAP_LOOP, 1.0f), 0.0f);
    EXPECT_EQ(Run(op, {0.2f, 0.6f}, "loop"), 1);
    // The flag ends the running voice, and the crossing at 1.6 starts no new one.
    carrier.m_stopping = 1;
    EXPECT_EQ(Run(op, {1.2f, 1.6f}, "loop"), 1);
    EXPECT_TRUE(sound.voices.empty());
}

TEST_F(GroupTest, OutOfRangeOneShotStopsButLoopingPlaysOn)
{
    // Both cues are heard up to 10 m; the node starts at the origin, so the listener's distance
    // from there decides.
    sound.ranges = {{"boom", 10.0f}, {"hum", 10.0f}};
    AddRecord("boom", "spin", 0.5f);
    AddRecord("hum", "spin", 0.5f);
    MakeGroup();
    CKeySequenceXForm* op = Play(Sequence("spin", WRAP_LOOP, 1.0f), 0.0f);
    Run(op, {0.2f, 0.6f}, "boom");
    ASSERT_EQ(sound.voices.size(), 2u);
    // The voices were placed with the states' own emitters.
    std::set<int32_t> emitters;
    for (auto& [handle, voice] : sound.voices)
        emitters.insert(voice.emitter);
    // Each state has an emitter of its own, so two sounds can be moved independently of each
    // other.
    EXPECT_EQ(emitters.size(), 2u);
    EXPECT_GE(*emitters.begin(), 0x40000000);

    sound.listener = CXForm(C3DVector(9, 0, 0));
    Run(op, {0.7f}, "boom");
    EXPECT_EQ(sound.voices.size(), 2u);
    // Exactly at the cue's range it is still heard.
    sound.listener = CXForm(C3DVector(0, 6, 8));
    Run(op, {0.75f}, "boom");
    EXPECT_EQ(sound.voices.size(), 2u);
    sound.listener = CXForm(C3DVector(11, 0, 0));
    Run(op, {0.8f}, "boom");
    ASSERT_EQ(sound.voices.size(), 1u);
    // At 11 m the one-shot is stopped, but the looping voice is kept, so it can be heard again
    // when the listener returns.
    EXPECT_EQ(sound.voices.begin()->second.cue, sound.FindCue("hum"));
    // The moving node takes the looping voice's emitter along.
    instance.SetLocalTransform(CXForm(C3DVector(0, 4, 0)));
    Run(op, {0.85f}, "boom");
    // The voice goes on playing while its emitter is moved on the update after the node has moved.
    EXPECT_EQ(sound.emitterPositions[sound.voices.begin()->second.emitter], C3DVector(0, 4, 0));
}

TEST_F(GroupTest, BlendWalkTable)
{
    // Stacks from the bottom: 'A' the record's sequence, 'x' another sequence, digits a blend weight
    // in tenths; the result's share, or -1 for no share, -2 for not found.
    const struct
    {
        // The walk starts at the top. "xA4x6" meets 0.6, passes x, meets 0.4 and then A directly:
        // 0.6 * 0.4 = 0.24. "Ax5x8" meets 0.8, passes x, meets 0.5, passes another x and ends at
        // A, so the complement of 0.5 counts: 0.4. The topmost weight is taken as it is on either
        // side, which is why "xA3" and "Ax3" agree.
        const char* stack;
        float share;
    } cases[] = {
        {"", -2.0f},
        {"x", -2.0f},
        {"A", -1.0f},
        {"xA", -1.0f},
        {"xA3", 0.3f},
        {"Ax3", 0.3f},
        {"xA0", 0.0f},
        // The first blend's weight, times each deeper blend's weight (or its complement once that
        // blend has passed an operand).
        {"xA4x6", 0.6f * 0.4f},
        {"Ax5x8", 0.8f * (1.0f - 0.5f)},
        {"xx4A6", 0.6f},
        // Two leaves close a blend: its weight leaves the stack.
        {"xA4xx2", 0.4f},
        {"Axx2x5", 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stack);
        // The stack has to be emptied before the operations are destroyed, as it holds plain
        // pointers to them.
        instance.m_animState.m_opStack.clear();
        ops.clear();
        const CAnimationSequence& a = Sequence("A", WRAP_LOOP, 1.0f);
        const CAnimationSequence& x = Sequence("x", WRAP_LOOP, 1.0f);
        for (const char* p = c.stack; *p; ++p)
        {
            if (*p == 'A')
                Play(a, 0.0f);
            else if (*p == 'x')
                Play(x, 0.0f);
            else
                Blend(float(*p - '0') / 10.0f);
        }
        // No case expects this value, so a share reported but not written would be noticed.
        float share = -5.0f;
        const BlendShareResult result = ComputeBlendShare(instance, "A", share);
        if (c.share == -2.0f)
            EXPECT_EQ(result, BlendShareResult::NotFound);
        else if (c.share == -1.0f)
            EXPECT_EQ(result, BlendShareResult::NoShare);
        else
        {
            EXPECT_EQ(result, BlendShareResult::Share);
            EXPECT_FLOAT_EQ(share, c.share);
        }
    }
}

TEST_F(GroupTest, EndWithAnimationStopsWhenBlendedOutOrGone)
{
    CSoundTrigger* record = AddRecord("tick", "spin", 0.5f);
    // "tick" is tied to its animation and "boom" is not, so the same blend change must treat them
    // differently.
    record->m_bEndWithAnimation = 1;
    AddRecord("boom", "spin", 0.5f);
    MakeGroup();
    const CAnimationSequence& spin = Sequence("spin", WRAP_LOOP, 1.0f);
    const CAnimationSequence& walk = Sequence("walk", WRAP_LOOP, 1.0f);
    Play(walk, 0.0f);
    CKeySequenceXForm* op = Play(spin, 0.0f);
    // The weight 0.5 is the share of "spin", the operand pushed last. Setting it to 0 later blends
    // the animation out while it stays on the stack.
    CXFormManualBlendOperation* blend = Blend(0.5f);
    Run(op, {0.2f, 0.6f}, "tick");
    ASSERT_EQ(sound.voices.size(), 2u);
    blend->m_weight = 0.0f;
    Run(op, {0.7f}, "tick");
    // The voice that ends with its animation stops; the one-shot plays on.
    ASSERT_EQ(sound.voices.size(), 1u);
    EXPECT_EQ(sound.voices.begin()->second.cue, sound.FindCue("boom"));
}

TEST_F(GroupTest, ListsFollowTheStackAndLingeringStatesEnd)
{
    AddRecord("loop", "spin", 0.5f);
    AddRecord("tick", "walk", 0.5f);
    AddRecord("boom", "spin", 0.5f);
    MakeGroup();
    const CAnimationSequence& spin = Sequence("spin", WRAP_LOOP, 1.0f);
    CKeySequenceXForm* op = Play(spin, 0.0f);
    group->Update(0.1f);
    // Two of the three records belong to "spin"; the one for "walk" is not active because that
    // sequence is not being played.
    EXPECT_EQ(group->GetActiveStates().size(), 2u);
    Run(op, {0.2f, 0.6f}, "loop");
    ASSERT_EQ(sound.voices.size(), 2u);
    // The sequence leaves: both states with voices linger; the looping one stops at once.
    instance.RemoveOpAt(instance.FindOpEntry(op));
    group->Update(0.1f);
    EXPECT_TRUE(group->GetActiveStates().empty());
    // What remains is the one-shot "boom", whose state lingers until its voice has ended.
    EXPECT_EQ(sound.voices.size(), 1u);
    EXPECT_EQ(group->GetLingeringStates().size(), 1u);
    for (auto& voice : std::map<int32_t, test::RecordingSoundMan::Voice>(sound.voices))
        sound.Finish(voice.first);
    group->Update(0.1f);
    EXPECT_TRUE(group->GetLingeringStates().empty());
    for (const auto& state : group->GetStates())
        EXPECT_EQ(state->m_lastTime, -1.0f);
}

TEST_F(GroupTest, StateDestructorStopsOnlyLoopingOrEndingVoices)
{
    CSoundTrigger* ending = AddRecord("tick", "spin", 0.5f);
    ending->m_bEndWithAnimation = 1;
    AddRecord("boom", "spin", 0.5f);
    AddRecord("loop", "spin", 0.5f);
    MakeGroup();
    CKeySequenceXForm* op = Play(Sequence("spin", WRAP_LOOP, 1.0f), 0.0f);
    Run(op, {0.2f, 0.6f}, "tick");
    ASSERT_EQ(sound.voices.size(), 3u);
    // Destroying the group destroys its states. The looping voice would never end by itself and
    // the other is tied to its animation, so both are stopped; the one-shot may finish.
    group.reset();
    ASSERT_EQ(sound.voices.size(), 1u);
    EXPECT_EQ(sound.voices.begin()->second.cue, sound.FindCue("boom"));
}

TEST_F(GroupTest, CarrierWalkMakesOneGroupPerInstanceWithRecords)
{
    // Registers the group's factory, without which the carrier would not know what to create for
    // the mesh's records.
    RegisterTriggeredSounds();
    AddRecord("tick", "spin", 0.5f);
    AddRecord("boom", "spin", 0.5f);
    instance.Init(mesh.get(), nullptr, nullptr);
    carrier.CreateAttachObjects(&instance);
    // Two records on one instance share a single group, which holds one state per record in the
    // order they were added.
    ASSERT_EQ(carrier.GetAttachObjects().size(), 1u);
    auto* made = dynamic_cast<CSoundTriggerGroup*>(carrier.GetAttachObjects()[0].get());
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->GetStates().size(), 2u);
    EXPECT_STREQ(made->GetStates()[0]->GetRecord()->m_WavFilename, "tick");
    // A state points back to its group, so it must not outlive it.
    EXPECT_EQ(made->GetStates()[1]->m_group, made);
    // Done while the instance and the sound manager still exist, as the group uses both.
    carrier.DestroyAttachObjects();
}

} // namespace
