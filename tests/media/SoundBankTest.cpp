/*
 * Checks sound banks from their ini text up to the manager that holds them. The tests write waves
 * and banks into the fixture's directory, since the files have to exist before anything looks for
 * them, then load through CSoundBank::Load or through a CSoundManDX8. A cue id joins a bank slot
 * with the cue's place in that bank's sorted order, so the expected ids follow from load order and
 * cue names. Later tests unload or reload banks and check which ids, names and playing handles
 * survive.
 */
#include "SoundTestSupport.h"

#include "media/SoundBank.h"
#include "media/SoundManDX8.h"
#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/VectorParamDef.h"

#include <gtest/gtest.h>

namespace
{

using test::CueSpec;

// Adds nothing of its own: the directory and the writing helpers come from the base, and the
// separate class gives these tests their own suite name.
class SoundBankTest : public test::SoundFixture
{
};

TEST_F(SoundBankTest, SchemasHaveTheirMembersInOrderWithTheirDefaults)
{
    // Registration comes before the lookups, which find the definitions by name.
    RegisterSoundSchemas();
    auto* entry = dynamic_cast<CMultiParamDef*>(FindParamDef("SoundBankEntry"));
    ASSERT_NE(entry, nullptr);
    const char* names[] = {
        "CueName",           "Files",        "Category",   "MinRangePercent", "MaxRange",
        "MinConeAngle",      "MaxConeAngle", "Looping",    "3DEnable",        "VolumeAdjustEnable",
        "PitchAdjustEnable", "LayerID",      "FadeInTime", "FadeOutTime"};
    // Fatal, because the loop below indexes fourteen members and must not run past a shorter list.
    ASSERT_EQ(entry->GetMemberCount(), 14);
    for (int32_t i = 0; i < 14; ++i)
        EXPECT_EQ(entry->GetMember(i)->m_name, names[i]);
    // Member 0 is CueName, so a bank's entries are keyed by cue name; the sorted vector checked
    // below relies on such a key for its order.
    EXPECT_EQ(entry->GetKeyMember(), 0);
    EXPECT_EQ(entry->GetMember(3)->m_description,
              "Percent of range which full sound is heard -- affects falloff with dist as well.");
    auto* sounds = dynamic_cast<CVectorParamDef*>(FindParamDef("SoundBankEntryVector"));
    ASSERT_NE(sounds, nullptr);
    EXPECT_TRUE(sounds->IsSorted());

    // A cue with nothing written takes the record's defaults.
    WriteBank("Defaults", {{"plain", {}}});
    // Written by hand so that CueName is the single member present. What the checks below read
    // from the other members can therefore come only from the schema defaults.
    m_dir.WriteFile("data/sounds/Bare.ini",
                    "SoundBank = {\n\tSounds = {\n\t\tNumElements = 1\n\t\tElem0 = {\n"
                    "\t\t\tCueName = \"bare\"\n\t\t}\n\t}\n}\n");
    std::unique_ptr<CSoundBank> bank = CSoundBank::Load("Bare");
    ASSERT_NE(bank, nullptr);
    const CSoundCueRecord* cue = bank->GetCue(0);
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->m_category, 0);
    EXPECT_FLOAT_EQ(cue->m_minRangePercent, 0.2f);
    EXPECT_FLOAT_EQ(cue->m_maxRange, 30.0f);
    // Both cone angles at 360 degrees mean the sound is equally loud in each direction.
    EXPECT_FLOAT_EQ(cue->m_minConeAngle, 360.0f);
    EXPECT_FLOAT_EQ(cue->m_maxConeAngle, 360.0f);
    EXPECT_FALSE(cue->m_looping);
    EXPECT_FALSE(cue->m_3DEnable);
    EXPECT_EQ(cue->m_layerId, -1);
    EXPECT_FLOAT_EQ(cue->m_fadeInTime, 0.0f);
}

// The cues are written as zebra, Alpha, middle but numbered 0 Alpha, 1 middle, 2 zebra. The
// position in the file has no influence on a cue's id.
TEST_F(SoundBankTest, CuesAreIndexedInNameOrderAndFoundByName)
{
    WriteTone("data/sounds/a.wav");
    WriteBank("Menu", {{"zebra", {"data/sounds/a.wav"}, "Music", true},
                       {"Alpha", {"data/sounds/a.wav"}, "Voice"},
                       {"middle", {"data/sounds/a.wav"}, "Ambient"}});
    CSoundManDX8 manager(nullptr, nullptr);
    manager.LoadBank("Menu", false);
    std::vector<int32_t> ids;
    // The bank was loaded as "Menu"; asking for "MENU" shows that the bank lookup ignores case, as
    // the cue lookup for "ZEBRA" does further down.
    manager.GetCueIds(ids, "MENU");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_STREQ(manager.GetCueName(ids[0]), "Alpha");
    EXPECT_STREQ(manager.GetCueName(ids[1]), "middle");
    EXPECT_STREQ(manager.GetCueName(ids[2]), "zebra");
    EXPECT_EQ(manager.FindCue("ZEBRA"), ids[2]);
    EXPECT_EQ(manager.FindCue("none"), -1);
    EXPECT_EQ(manager.GetCueCategory(ids[0]), SOUND_CATEGORY_VOICE);
    EXPECT_TRUE(manager.IsCueLooping(ids[2]));
    EXPECT_STREQ(manager.GetCueBankName(ids[1]), "Menu");
}

TEST_F(SoundBankTest, BadCueIdsAnswerLikeNoCue)
{
    WriteTone("data/sounds/a.wav");
    WriteBank("First", {{"one", {"data/sounds/a.wav"}, "Music", true, true, 12.0f}});
    WriteBank("Second", {{"two", {"data/sounds/a.wav"}}});
    CSoundManDX8 manager(nullptr, nullptr);
    manager.LoadBank("First", false);
    manager.LoadBank("Second", false);
    // Second stays in slot 1 instead of moving down, which keeps ids already handed out for it
    // valid. The last check of this test depends on that.
    manager.UnloadBank("First"); // slot 0 is empty now
    // In order: the "no cue" value, a cue in the emptied slot, an index one past Second's only
    // cue, a slot that was not filled, a very large index in a live bank, and the most negative
    // id.
    const int32_t cases[] = {
        -1, MakeCueId(0, 0), MakeCueId(1, 1), MakeCueId(2, 0), MakeCueId(1, 0xFFFF), int32_t(0x80000000)};
    for (int32_t id : cases)
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(manager.GetCueName(id), nullptr);
        EXPECT_EQ(manager.GetCueBankName(id), nullptr);
        EXPECT_FALSE(manager.IsCueLooping(id));
        EXPECT_FALSE(manager.IsCue3D(id));
        // The answers for a bad id are neutral values, so callers can ask without checking the id
        // first: null names, false flags, range 0, category 0, layer -1 and no handle.
        EXPECT_EQ(manager.GetCueMaxRange(id), 0.0f);
        EXPECT_EQ(manager.GetCueCategory(id), 0);
        EXPECT_EQ(manager.GetCueLayer(id), -1);
        EXPECT_EQ(manager.PlayCue(id, -1, 0, 0), -1);
    }
    EXPECT_STREQ(manager.GetCueName(MakeCueId(1, 0)), "two");
}

TEST_F(SoundBankTest, SharedCueNamesResolveToTheLowerSlotAndFreedSlotsAreReused)
{
    WriteTone("data/sounds/a.wav");
    WriteBank("One", {{"shared", {"data/sounds/a.wav"}}, {"only_one", {"data/sounds/a.wav"}}});
    WriteBank("Two", {{"shared", {"data/sounds/a.wav"}, "Voice"}});
    WriteBank("Three", {{"third", {"data/sounds/a.wav"}}});
    CSoundManDX8 manager(nullptr, nullptr);
    manager.LoadBank("One", false);
    manager.LoadBank("Two", false);
    // Sorting puts "only_one" at 0 and "shared" at 1 in bank One, hence index 1. Bank Two has the
    // name as well, but slot 0 is searched first.
    EXPECT_EQ(manager.FindCue("shared"), MakeCueId(0, 1));
    manager.UnloadBank("one");
    // With slot 0 empty the same name now leads to bank Two, so an id found by name earlier may
    // differ from one found after an unload.
    EXPECT_EQ(manager.FindCue("shared"), MakeCueId(1, 0));
    EXPECT_EQ(manager.FindCue("only_one"), -1);
    manager.LoadBank("Three", false);
    EXPECT_EQ(manager.FindCue("third"), MakeCueId(0, 0)); // the freed slot
    std::vector<std::string> names;
    manager.GetBankNames(names);
    // Names are listed by slot, not by load time: Three was loaded last but sits in slot 0.
    EXPECT_EQ(names, (std::vector<std::string>{"Three", "Two"}));
}

TEST_F(SoundBankTest, LoadingTwiceUnderNamesDifferingInCaseLoadsOnce)
{
    WriteTone("data/sounds/a.wav");
    WriteBank("Twice", {{"cue", {"data/sounds/a.wav"}}});
    CSoundManDX8 manager(nullptr, nullptr);
    manager.LoadBank("Twice", false);
    manager.LoadBank("TWICE", false);
    std::vector<std::string> names;
    manager.GetBankNames(names);
    // The spelling of the first load is the one kept.
    EXPECT_EQ(names, std::vector<std::string>{"Twice"});
}

TEST_F(SoundBankTest, FileEntriesResolvePatternsAndCompressedFallbacks)
{
    for (const char* name : {"data/sounds/crowd/b_cheer.wav", "data/sounds/crowd/A_cheer.wav",
                             "data/sounds/crowd/boo.wav", "data/sounds/packed/x_1.vgg",
                             "data/sounds/packed/x_2.vgg", "data/sounds/only.vgg", "data/sounds/plain.wav"})
        WriteTone(name);
    // The entries cover a pattern, a pattern matching only .vgg files, a single .wav present only
    // as .vgg, an exact match, and two that find nothing. boo.wav is there to be left out by the
    // first pattern.
    WriteBank("Files", {{"cheers", {"data/sounds/crowd/*_cheer.wav"}},
                        {"packed", {"data/sounds/packed/x_*.wav"}},
                        {"fallback", {"data/sounds/only.wav"}},
                        {"plain", {"data/sounds/plain.wav"}},
                        {"missing", {"data/sounds/nothing.wav", "data/sounds/crowd/none_*.wav"}}});
    std::unique_ptr<CSoundBank> bank = CSoundBank::Load("Files");
    ASSERT_NE(bank, nullptr);
    // Dereferences the result directly, so it may be used only with a cue and an entry index that
    // exist.
    auto list = [&](const char* cue, int32_t entry) { return *bank->GetFileList(bank->FindCue(cue), entry); };
    EXPECT_EQ(list("cheers", 0),
              (std::vector<std::string>{"data/sounds/crowd/A_cheer.wav", "data/sounds/crowd/b_cheer.wav"}));
    EXPECT_EQ(list("packed", 0),
              (std::vector<std::string>{"data/sounds/packed/x_1.vgg", "data/sounds/packed/x_2.vgg"}));
    EXPECT_EQ(list("fallback", 0), std::vector<std::string>{"data/sounds/only.vgg"});
    EXPECT_EQ(list("plain", 0), std::vector<std::string>{"data/sounds/plain.wav"});
    // An entry that matches nothing still has a list, an empty one. Null is kept for an entry
    // index that does not exist, as the last check shows with index 5.
    EXPECT_TRUE(list("missing", 0).empty());
    EXPECT_TRUE(list("missing", 1).empty());
    EXPECT_EQ(bank->GetFileList(0, 5), nullptr);
}

TEST_F(SoundBankTest, NullNameLoadsEveryBankFileAndUnloadsEveryBank)
{
    WriteTone("data/sounds/a.wav");
    WriteBank("b_second", {{"b", {"data/sounds/a.wav"}}});
    WriteBank("A_first", {{"a", {"data/sounds/a.wav"}}});
    // This bank lies in a subdirectory and is missing from the names expected below: loading by
    // null name does not go down into subdirectories.
    m_dir.WriteFile("data/sounds/sub/c.ini", test::BankText({{"c", {"data/sounds/a.wav"}}}));
    CSoundManDX8 manager(nullptr, nullptr);
    manager.LoadBank(nullptr, false);
    std::vector<std::string> names;
    manager.GetBankNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"A_first", "b_second"}));
    const int32_t handle = manager.PlayCue(manager.FindCue("a"), -1, 0, 0);
    EXPECT_NE(handle, -1);
    // Unloading takes the voices of the banks with it, so the handle from the play above must be
    // dead afterwards.
    manager.UnloadBank(nullptr);
    names.clear();
    manager.GetBankNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(manager.IsSoundPlaying(handle));
    EXPECT_EQ(manager.FindCue("a"), -1);
}

TEST_F(SoundBankTest, MissingBankFileMakesNoBank)
{
    test::LogCapture log;
    CSoundManDX8 manager(nullptr, nullptr); // "Default" is missing too
    manager.LoadBank("absent", false);
    std::vector<std::string> names;
    manager.GetBankNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(log.Contains("Error Loading File: 'data/sounds/absent.ini'"));
}

TEST_F(SoundBankTest, ConstructorLoadsDefaultAndServesTheSoundParameterType)
{
    WriteTone("data/sounds/a.wav");
    WriteBank("Default", {{"click", {"data/sounds/a.wav"}}});
    auto manager = std::make_unique<CSoundManDX8>(nullptr, nullptr);
    // The constructor puts "Default" in slot 0, and its only cue has index 0, which gives the id
    // 0.
    EXPECT_EQ(manager->FindCue("click"), 0);
    CParamDef* sound = FindParamDef("Sound");
    ASSERT_NE(sound, nullptr);
    int32_t value = -1;
    // The "Sound" type stores a cue id but is written as a cue name, so reading turns "click" into
    // 0 and writing turns 0 back into "click".
    sound->ReadText(&value, "click");
    EXPECT_EQ(value, 0);
    std::string text;
    sound->WriteText(&value, text, 0);
    EXPECT_EQ(text, "click");
    // The parameter type outlives the manager. Once there is no manager to ask, a stored id can no
    // longer be named and a fixed text is written instead.
    manager.reset();
    text.clear();
    sound->WriteText(&value, text, 0);
    EXPECT_EQ(text, "Invalid Sound");
}

TEST_F(SoundBankTest, ReloadStopsEverythingAndLoadsTheSameNamesAgain)
{
    WriteTone("data/sounds/a.wav");
    WriteBank("One", {{"one", {"data/sounds/a.wav"}}});
    WriteBank("Two", {{"two", {"data/sounds/a.wav"}}});
    CSoundManDX8 manager(nullptr, nullptr);
    // Loaded against alphabetical order on purpose: getting Two before One after the reload shows
    // that the load order is repeated and not a sorted one, so each bank returns to its slot.
    manager.LoadBank("Two", false);
    manager.LoadBank("One", false);
    const int32_t handle = manager.PlayCue(manager.FindCue("one"), -1, 0, 0);
    ASSERT_NE(handle, -1);
    manager.ReloadBanks();
    EXPECT_FALSE(manager.IsSoundPlaying(handle));
    std::vector<std::string> names;
    manager.GetBankNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Two", "One"}));
}

} // namespace
