/*
 * Builds the lists of sound cue names and movie paths for the show and its screens, and sorts cues
 * by kind. The cue lists join fixed names with names generated from number words, prize values and
 * offer amounts; the movie list pairs each path with a flag, true or false. Classification works
 * on a lower-case copy of the name, so the lists may mix cases. ShowCustomCueNames and
 * IsShowCueLooping both rest on GetShowCueKind, so a change to its tables or to the order of its
 * tests also changes which custom names exist and which cues loop.
 */
#include "game/ShowMedia.h"

#include "game/CaseOpening.h"
#include "game/Prize.h"
#include "game/TVShowLogic.h"

#include <cstdio>
#include <set>

namespace
{

// Appends one name made from an integer: "%ik" with 48 gives "48k". The type of the third argument
// chooses between this overload and the one for text, so the format must agree with it: %i here,
// %s there.
void Add(std::vector<std::string>& names, const char* format, int32_t a)
{
    char text[128];
    snprintf(text, sizeof(text), format, a);
    names.push_back(text);
}

// The second word is optional because b defaults to an empty string: "whats_left_%s%s" with "one"
// gives "whats_left_one". Formats for this overload therefore carry two %s even where one word is
// passed. A name longer than 127 characters would be cut, not overrun the buffer.
void Add(std::vector<std::string>& names, const char* format, const char* a, const char* b = "")
{
    char text[128];
    snprintf(text, sizeof(text), format, a, b);
    names.push_back(text);
}

// Works on its own copy, so the caller's spelling is kept, and changes only A to Z, whatever the
// locale. The cue tables are compared with the result, so an entry with a capital letter in them
// would never match.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // A backward search that starts at position 0 can match only there, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const std::string end(suffix);
    // The length test has to come first: sizes are unsigned, so a suffix longer than the text
    // would wrap the start position to a huge value and compare would throw std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The music cues, lower case: the show's themes and the menu's and mini-games' music.
const char* const MUSIC_CUES[] = {"talbo_intro",   "ladies_intro_music", "cases",         "choosing_case",
                                  "main_theme_short", "opening_cases",   "banker",        "phone_rings",
                                  "thinking",      "main_theme",         "music_ingame",  "deal_music",
                                  "no_deal_music", "monty_music",        "memory_music",  "puzzle_music"};
// Interface and show effects, lower case; the mini-games' cues but their intros are effects too.
const char* const EFFECT_CUES[] = {"opening_of_case_build_up", "open_case_large_amount", "open_case_small_amount",
                                   "money_amount_wipe_off_board", "bank_offer_revealed", "wait_while_offer_flips",
                                   "six_digit_bank_offer", "six_digit_bank_offer_larger", "deal", "no_deal",
                                   "zoom_to_model"};

} // namespace

// Starts from the fixed names and appends the numbered families below, in a stable order. Some
// names occur in two spellings, such as "Challenge_Intro" and "challenge_intro"; they are separate
// entries here, but GetShowCueKind gives both the same kind because it ignores case.
std::vector<std::string> ShowCueNames()
{
    std::vector<std::string> names = {"Talbo_Intro",
                                      "ladies_intro_music",
                                      "cases",
                                      "choosing_case",
                                      "main_theme_short",
                                      "opening_cases",
                                      "banker",
                                      "phone_rings",
                                      "thinking",
                                      "main_theme",
                                      "music_ingame",
                                      "crowd_loop",
                                      "crowd_yell",
                                      "crowd_cheer",
                                      "crowd_boo",
                                      "crowd_ok",
                                      "shell_ui_rollover",
                                      "shell_ui_downclick",
                                      "after_case_picked",
                                      "first_round_intro",
                                      "1_case_left",
                                      "2_cases_left",
                                      "3_cases_left",
                                      "4_cases_left",
                                      "5_cases_left",
                                      "Opening_of_case_build_up",
                                      "open_case_large_amount",
                                      "open_case_small_amount",
                                      "money_amount_wipe_off_board",
                                      "banker_intro_b",
                                      "bank_offer_intro",
                                      "bank_offer_revealed",
                                      "wait_while_offer_flips",
                                      "six_digit_bank_offer",
                                      "six_digit_bank_offer_larger",
                                      "deal_first_round",
                                      "deal_second_round",
                                      "talbo_deal",
                                      "talbo_no_deal",
                                      "second_round_intro",
                                      "third_round_intro",
                                      "fourth_round_intro",
                                      "fifth_round_intro",
                                      "sixth_round_intro",
                                      "seventh_round_intro",
                                      "eighth_round_intro",
                                      "ninth_round_intro",
                                      "round_over_bad",
                                      "round_over_good",
                                      "round_over_ok",
                                      "after_deal_first_case",
                                      "after_deal_second_case",
                                      "open_the_case",
                                      "after_deal_offer",
                                      "after_deal_good_choice",
                                      "after_deal_bad_choice",
                                      "original_case",
                                      "original_case_million",
                                      "original_case_750k",
                                      "original_case_500k",
                                      "final_two_high",
                                      "final_two_low_high",
                                      "final_two_low",
                                      "final_two_med_med",
                                      "final_two_switch",
                                      "sleeping",
                                      "girl_comments_prize",
                                      "girl_comments_low",
                                      "girl_comments_1c",
                                      "girl_comments_1d",
                                      "girl_comments_5d",
                                      "girl_comments_10d",
                                      "girl_comments_25d",
                                      "girl_comments_50d",
                                      "girl_comments_75d",
                                      "girl_comments_100d",
                                      "could_have_less",
                                      "could_have_more",
                                      "custom_prizes_grand",
                                      "reaction_bad",
                                      "reaction_good",
                                      "reaction_ok",
                                      "Challenge_Intro",
                                      "Custom_prizes_choose_case",
                                      "Duration_Intro",
                                      "Hot_Seat_Intro",
                                      "whats_left_100k",
                                      "whats_left_200k",
                                      "whats_left_300k",
                                      "whats_left_400k",
                                      "whats_left_5000k",
                                      "whats_left_750k",
                                      "whats_left_million",
                                      "case_amount_reaction_bad_01",
                                      "case_amount_reaction_good_01",
                                      // The challenge's, the hot seat's and head to head's own.
                                      "challenge_intro",
                                      "deal_music",
                                      "Hot_seat_intro",
                                      "hot_seat_set1_g2",
                                      "hot_seat_set2_g1",
                                      "hot_seat_set2_g2",
                                      "hot_seat_set3_g1",
                                      "hot_seat_set3_g2",
                                      "hot_seat_set1_over",
                                      "hot_seat_set2_over",
                                      "Hot_seat_win_p1",
                                      "Hot_seat_win_p2",
                                      "Hot_seat_lead_p1",
                                      "Hot_seat_lead_p2",
                                      "Head_To_Head_intro"};
    const char* const counts[] = {"one", "two", "three", "four", "five", "six", "seven"};
    for (const char* count : counts)
    {
        Add(names, "whats_left_%s%s", count);
        Add(names, "custom_prizes_%s%s", count);
    }
    for (int32_t n = 1; n <= 5; n++)
        Add(names, "if_choose_%s%s", NumberWord(n));
    // Each top prize word gives 21 names, one "could_have" and twenty "top_prize", so the seven
    // words add 147.
    const char* const topWords[] = {"100k", "200k", "300k", "400k", "500k", "750k", "million"};
    for (const char* word : topWords)
    {
        Add(names, "could_have_%s%s", word);
        for (int32_t n = 1; n <= 20; n++)
            Add(names, "top_prize_%s_one_%s", word, NumberWord(n));
    }
    for (int32_t caseNumber = 1; caseNumber <= 26; caseNumber++)
        Add(names, "girl_%i", caseNumber);
    for (const CPrizeEntry& entry : MakeStandardPrizeTable())
    {
        // The lowest standard prize is just under 0.01 and truncates to 0, so it gets no reaction
        // name here. The other 25 values give a bad and a good name each.
        const int32_t d = TruncToInt32(entry.m_value);
        if (d == 0)
            continue;
        // Values from 1000 on are written in thousands: 750 gives "..._750", 5000 gives "..._5k"
        // and 1000000 gives "..._1000k". The division loses nothing because every standard value
        // above 999 is a multiple of 1000; a value such as 1500 would share the name of 1000.
        const bool bThousands = d > 999;
        Add(names, bThousands ? "case_amount_reaction_bad_%ik" : "case_amount_reaction_bad_%i",
            bThousands ? d / 1000 : d);
        Add(names, bThousands ? "case_amount_reaction_good_%ik" : "case_amount_reaction_good_%i",
            bThousands ? d / 1000 : d);
    }
    // Streaks are named from 3 to 12, then once more with "all", which makes 11 names for each
    // sign.
    for (const char* sign : {"good", "bad"})
    {
        for (int32_t n = 3; n <= 12; n++)
            Add(names, "streak_%s_%s", sign, NumberWord(n));
        Add(names, "streak_%s_%s", sign, "all");
    }
    // Every bracket is paired with every word, 36 names in all. The empty word leaves the
    // underscore at the end, as in "bank_offer_10k_".
    for (const char* bracket : {"0", "10k", "50k", "100k", "200k", "500k"})
    {
        for (const char* word : {"first", "good", "worse", "better", "", "bad"})
            Add(names, "bank_offer_%s_%s", bracket, word);
    }
    // The offer amounts: "750d" below 1000, "48k" from 1000 on.
    for (int32_t a = 1; a < 1000; a++)
        Add(names, "%id", a);
    // The upper bound is included, so an offer of a million has the name "1000k".
    for (int32_t k = 1; k <= 1000; k++)
        Add(names, "%ik", k);
    return names;
}

// Derives the custom names from ShowCueNames by appending "_custom" to the voice cues alone:
// "girl_7" gives "girl_7_custom", while "banker" is music and "crowd_boo" ambient, so neither has
// one. A new name in ShowCueNames that matches no other kind gets a custom partner without further
// work.
std::vector<std::string> ShowCustomCueNames()
{
    std::vector<std::string> names;
    for (const std::string& name : ShowCueNames())
        if (GetShowCueKind(name) == ECueKind::Voice)
            names.push_back(name + "_custom");
    return names;
}

// Overlaps with ShowCueNames on purpose-neutral cues such as "main_theme" and "crowd_cheer", so a
// caller that joins the two lists must expect repeated names.
std::vector<std::string> ScreenCueNames()
{
    return {"shell_ui_rollover", "shell_ui_downclick", "main_theme",     "music_ingame",    "deal",
            "no_deal",           "deal_music",         "no_deal_music",  "monty_music",     "memory_music",
            "puzzle_music",      "zentaro_a",          "crowd_cheer",    "zoom_to_model",   "Hot_seat_lead_p1",
            "Hot_seat_lead_p2",  "memory_intro",       "memory_rollover", "memory_downclick", "memory_select",
            "memory_correct",    "memory_wrong",       "puzzle_intro",   "puzzle_rollover", "puzzle_slide",
            "puzzle_win",        "5_case_intro",       "5_case_shuffle", "5_case_correct",  "5_case_wrong",
            "5_case_move_on"};
}

// The first test that matches decides, and case is ignored. Exact music names come first because
// "memory_music" and "puzzle_music" also carry the mini-game prefixes and would otherwise end up
// as effects.
ECueKind GetShowCueKind(const std::string& cueName)
{
    const std::string name = Lower(cueName);
    for (const char* music : MUSIC_CUES)
        if (name == music)
            return ECueKind::Music;
    if (StartsWith(name, "crowd_"))
        return ECueKind::Ambient;
    for (const char* effect : EFFECT_CUES)
        if (name == effect)
            return ECueKind::Effect;
    if (StartsWith(name, "shell_ui_"))
        return ECueKind::Effect;
    // Prefixes cover the mini-games' cues without listing them: "memory_wrong" and
    // "5_case_shuffle" are effects. The "_intro" exception lets "puzzle_intro" fall through to
    // voice.
    if ((StartsWith(name, "memory_") || StartsWith(name, "puzzle_") || StartsWith(name, "5_case_")) &&
        !EndsWith(name, "_intro"))
        return ECueKind::Effect;
    // Voice is the fallback, so "750d", "girl_7" and also an unknown or empty name come out as
    // voice. A new effect that fits no prefix has to be added to EFFECT_CUES.
    return ECueKind::Voice;
}

bool IsShowCueLooping(const std::string& cueName)
{
    // The short theme and the intros are played once; every other theme and the crowd's loop run on.
    const std::string name = Lower(cueName);
    // Tested by name because the crowd cues are ambient, not music, and the test below would
    // refuse this one; the other crowd cues do not loop.
    if (name == "crowd_loop")
        return true;
    // A cue added to MUSIC_CUES loops unless it is also excluded here. "phone_rings" and
    // "deal_music" loop, for instance, while "Talbo_Intro" does not, since the comparison uses the
    // lower-case name.
    return GetShowCueKind(name) == ECueKind::Music && name != "main_theme_short" && name != "talbo_intro" &&
           name != "ladies_intro_music";
}

namespace
{

// Sets are numbered from 1 and their folders are written "outfit0%i", so the paths keep two digits
// only up to set 9.
constexpr int32_t MODEL_SETS = 4;
constexpr int32_t HOST_OUTFITS = 2;

// Turns a format and up to three integers into a string. Integers the format does not use are
// ignored, so one helper serves formats with fewer numbers; the result is cut at 255 characters.
std::string Format(const char* format, int32_t a, int32_t b = 0, int32_t c = 0)
{
    char text[256];
    snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

// The models who hold cases, each once, in case order.
std::vector<int32_t> CaseModels()
{
    std::vector<int32_t> models;
    std::set<int32_t> seen;
    for (int32_t caseNumber = 1; caseNumber <= CASE_COUNT; caseNumber++)
    {
        const int32_t model = GetCaseModel(caseNumber);
        // Numbers of 0 or below are skipped. insert reports true only for a model not met before,
        // so a model who holds several cases is listed at the first one; the vector keeps that
        // order, which the sorted set would lose.
        if (model > 0 && seen.insert(model).second)
            models.push_back(model);
    }
    return models;
}

// A model's folder below a set's folder: a 0 goes before models below 10.
std::string ModelFolder(const char* setFolder, int32_t modelSet, int32_t model)
{
    // The set number fills setFolder's own %i and the model part is appended:
    // "data/bink/gamemovies/outfit0%i/" with set 2 and model 7 gives
    // "data/bink/gamemovies/outfit02/model07/". The result ends in a slash, so callers add just
    // the file name.
    return Format(setFolder, modelSet) + Format(model < 10 ? "model0%i/" : "model%i/", model);
}

} // namespace

// Only composes paths and opens nothing, so an entry says nothing about whether the file exists. A
// movie that is renamed or gets another take must be changed here by hand.
std::vector<CShowMovie> ShowMoviePaths()
{
    std::vector<CShowMovie> movies;
    // Both helpers append to movies through a captured reference, so the order of the calls is the
    // order of the list. They differ only in the flag: true from full, false from box.
    auto full = [&movies](const std::string& path) { movies.push_back({path, true}); };
    auto box = [&movies](const std::string& path) { movies.push_back({path, false}); };

    // Before the menu, and the menu's and mini-games' backgrounds.
    for (const char* intro : {"Legalize", "e_splash", "vk", "Quorvane", "Zentaro_IntroVideo"})
        full(std::string("data/bink/") + intro + ".bik");
    box("data/bink/Background_FallingLights.bik");
    box("data/bink/comets_foreground.bik");

    // The show's backgrounds on the movie layer.
    for (const char* name : {"zentaro", "LadiesPleaseIntro_A", "BankerIntro_1stRound_B", "BankerCall", "RoundOverA",
                             "PostAcceptDeal"})
        full(std::string("data/bink/gamemovies/backgrounds/") + name + ".bik");
    for (int32_t n = 1; n <= 3; n++)
        full(Format("data/bink/gamemovies/backgrounds/roundoverb_%i.bik", n));

    // The host's takes, per outfit.
    for (int32_t outfit = 1; outfit <= HOST_OUTFITS; outfit++)
    {
        const std::string folder = Format("data/bink/gamemovies/talbo/outfit%i/", outfit);
        for (const char* name : {"LadiesPleaseIntro_1", "GameExplination_A", "BankerIntro_R1_2"})
            full(folder + name + ".bik");
        // Takes are numbered from 1 without gaps, so a count is enough to name them:
        // {"RoundOver_Ok_%i", 2} gives "RoundOver_Ok_1.bik" and "RoundOver_Ok_2.bik". The five
        // rows add 22 paths, which with the three names above makes 25 for each outfit.
        const struct
        {
            const char* format;
            int32_t takes;
        } takes[] = {{"BankerCall_%i", 5}, {"vemp_%i", 6}, {"RoundOver_Bad_%i", 4}, {"RoundOver_Good_%i", 5},
                     {"RoundOver_Ok_%i", 2}};
        for (const auto& take : takes)
            for (int32_t n = 1; n <= take.takes; n++)
                full(folder + Format(take.format, n) + ".bik");
    }

    // The models' movies, per model set: the show's sequences, the deal board's idles and openings,
    // case selection's idles.
    const std::vector<int32_t> models = CaseModels();
    // Every set repeats the same models, so one more case model adds its movies four times, once
    // per set.
    for (int32_t set = 1; set <= MODEL_SETS; set++)
    {
        full(Format("data/bink/gamemovies/outfit0%i/Ladies_Enter.bik", set));
        full(Format("data/bink/gamemovies/outfit0%i/GameExplination.bik", set));
        for (int32_t model : models)
        {
            const std::string show = ModelFolder("data/bink/gamemovies/outfit0%i/", set, model);
            full(show + "bankerIntro.bik");
            full(show + "bankerIntro2.bik");
            // Models 1, 16 and 28 have no vemp.bik in the list in any set, which leaves them eight
            // paths per set where the others have nine.
            if (model != 1 && model != 16 && model != 28)
                full(show + "vemp.bik");
            box(show + "idle1.bik");
            box(show + "idle2.bik");
            box(show + "girlopencase.bik");
            // Case selection keeps its idles in a separate tree with the same set and model
            // folders, so the two folders of one model differ only in their first part.
            const std::string select = ModelFolder("data/bink/briefcase_select/outfit0%i/", set, model);
            for (int32_t idle = 1; idle <= 3; idle++)
                box(select + Format("idle%i.bik", idle));
        }
    }
    // These lie directly in the set's folder or in briefcase_select, without a model folder, so
    // the loop above cannot produce them.
    box("data/bink/gamemovies/outfit01/idle.bik");
    box("data/bink/gamemovies/outfit01/idle2.bik");
    box("data/bink/gamemovies/outfit01/girlopencase.bik");
    box("data/bink/briefcase_select/idle02.bik");

    // The deal board's boxes.
    for (const char* name : {"intro", "cases_bg", "deal", "nodeal", "Lights_BG"})
        box(std::string("data/bink/dealboard/") + name + ".bik");
    box("data/bink/gamemovies/backgrounds/BankerPhoneRings.bik");
    for (int32_t n = 1; n <= 6; n++)
        box(Format("data/bink/gamemovies/backgrounds/DeliverOffer_%i.bik", n));
    // Each case adds seven paths: its trade number, then an intro and an open movie for each of
    // the three kinds.
    for (int32_t caseNumber = 1; caseNumber <= CASE_COUNT; caseNumber++)
    {
        box(Format("data/bink/gamemovies/backgrounds/trade_number_%i.bik", caseNumber));
        for (const char* kind : {"high", "low", "full"})
            for (const char* step : {"intro", "open"})
            {
                char path[128];
                // Both formats take the same arguments in the same order and differ only in the 0
                // before a single-digit case: case 7 with "high" and "intro" gives
                // "data/bink/dealboard/high/high_07_intro.bik", case 12 gives "high_12_intro.bik".
                // The kind is passed twice, once for the folder and once for the file name. The
                // trade_number names above take no such 0.
                snprintf(path, sizeof(path), caseNumber < 10 ? "data/bink/dealboard/%s/%s_0%i_%s.bik"
                                                              : "data/bink/dealboard/%s/%s_%i_%s.bik",
                         kind, kind, caseNumber, step);
                box(path);
            }
    }
    return movies;
}
