// The host's cue rules and the movie sequences of the television show.
#include "game/TVShowLogic.h"

#include "core/Files.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "media/MovieLayer.h"
#include "media/SoundMan.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"

#include <cstdio>

namespace
{

constexpr const char* ROUND_OVER_BACKGROUND = "data/bink/gamemovies/backgrounds/RoundOverA.bik";

// Indexed by case number minus one: case 1 has model 28 and case 26 has model 4. No model number
// appears twice, so a model stands for one case.
const int32_t CASE_MODELS[CASE_COUNT] = {28, 3, 20, 12, 13, 23, 1,  16, 17, 6, 15, 26, 18,
                                         30, 7, 14, 9,  29, 19, 10, 24, 31, 5, 8,  27, 4};

// The index is the number itself; the empty entry at 0 keeps the words aligned. These words become
// parts of cue names, so their spelling must match the sound names.
const char* const NUMBER_WORDS[21] = {"",         "one",      "two",      "three",   "four",    "five",
                                      "six",      "seven",    "eight",    "nine",    "ten",     "eleven",
                                      "twelve",   "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
                                      "eighteen", "nineteen", "twenty"};

// The word of a top value for the chatter cues; null for any other value.
const char* TopValueWord(int32_t value)
{
    switch (value)
    {
    case 100000:
        return "100k";
    case 200000:
        return "200k";
    case 300000:
        return "300k";
    case 400000:
        return "400k";
    case 500000:
        return "500k";
    case 750000:
        return "750k";
    case 1000000:
        return "million";
    default:
        return nullptr;
    }
}

enum EValueClass
{
    VALUE_LOW,
    VALUE_MEDIUM,
    VALUE_HIGH
};

// Both limits belong to the outer classes: 200000 is already high and 25000 still low, so medium
// is what lies strictly between them.
EValueClass ClassifyValue(double value)
{
    if (value >= 200000)
        return VALUE_HIGH;
    if (value <= 25000)
        return VALUE_LOW;
    return VALUE_MEDIUM;
}

// The format must hold exactly one %i, since snprintf cannot check a format passed in at run time.
// Results are cut at 255 characters.
std::string Format(const char* format, int32_t a)
{
    char text[256];
    snprintf(text, sizeof(text), format, a);
    return text;
}

std::string Format(const char* format, int32_t a, int32_t b)
{
    char text[256];
    snprintf(text, sizeof(text), format, a, b);
    return text;
}

// The models' movie path of a model set and model: a 0 goes before models below 10.
std::string ModelMoviePath(int32_t modelSet, int32_t model, const char* fileName)
{
    const char* format = model < 10 ? "data\\bink\\gamemovies\\outfit0%i\\model0%i\\"
                                    : "data\\bink\\gamemovies\\outfit0%i\\model%i\\";
    // The file name is joined on after formatting, so it neither passes through the format nor
    // counts towards the length limit of Format.
    return Format(format, modelSet, model) + fileName;
}

// Appends the movie of every closed case's model, from case 26 down; models in skipModels are left out.
void AppendCaseModelMovies(std::vector<std::string>& list, const int32_t (&caseStates)[CASE_COUNT],
                           int32_t modelSet, const char* fileName, const std::vector<int32_t>& skipModels)
{
    for (int32_t caseNumber = CASE_COUNT; caseNumber >= 1; caseNumber--)
    {
        if (caseStates[caseNumber - 1] != CASE_CLOSED)
            continue;
        const int32_t model = GetCaseModel(caseNumber);
        bool bSkip = false;
        for (int32_t skip : skipModels)
            bSkip = bSkip || skip == model;
        if (!bSkip)
            list.push_back(ModelMoviePath(modelSet, model, fileName));
    }
}

} // namespace

// Amounts under 1000 end in d and the rest in k, with the remainder dropped: 750 gives "750d" and
// 15999 gives "15k".
std::string GetOfferAmountCueName(double offer)
{
    const int32_t amount = TruncToInt32(offer);
    return amount < 1000 ? Format("%id", amount) : Format("%ik", amount / 1000);
}

// Returns a string literal and never null, so callers can join it straight into a cue name.
// Numbers outside 1 to 20 give an empty word.
const char* NumberWord(int32_t n)
{
    return (n >= 1 && n <= 20) ? NUMBER_WORDS[n] : "";
}

// Gives 0 for a case number outside 1 to CASE_COUNT, a number no case in the table has.
int32_t GetCaseModel(int32_t caseNumber)
{
    return (caseNumber >= 1 && caseNumber <= CASE_COUNT) ? CASE_MODELS[caseNumber - 1] : 0;
}

// The pointer points into m_values, so it must not be kept across a change to that vector. Null
// means there is no deal board or its revealed index fits no entry, and callers have to handle
// that.
const CPrizeEntry* CTVShowLogic::GetRevealedValue()
{
    if (!m_dealBoard || m_dealBoard->m_revealedValueIndex < 0 ||
        m_dealBoard->m_revealedValueIndex >= static_cast<int32_t>(m_values.size()))
        return nullptr;
    return &m_values[m_dealBoard->m_revealedValueIndex];
}

// Takes the first entry still in play instead of comparing amounts, so it relies on m_values being
// sorted upwards. With nothing in play the result is 0.
double CTVShowLogic::GetLowestInPlay() const
{
    for (const CPrizeEntry& entry : m_values)
    {
        if (entry.m_inPlay)
            return entry.m_value;
    }
    return 0.0;
}

// Walks the same upward order from the back. The decrement inside the loop condition lets the
// unsigned index stop after entry 0 without wrapping into the body, and an empty vector is handled
// too.
double CTVShowLogic::GetHighestInPlay() const
{
    for (size_t i = m_values.size(); i-- > 0;)
    {
        if (m_values[i].m_inPlay)
            return m_values[i].m_value;
    }
    return 0.0;
}

// Picks the spoken line for the state in m_state. It must run after the state has changed, and
// several states share a line because the same moment comes up at different points of the show.
void CTVShowLogic::PlayStateCue()
{
    PlayCue("");
    switch (m_state)
    {
    case 6:
        PlayCue("after_case_picked");
        break;
    case 7:
    case 14:
        PlayCasesLeftCue();
        break;
    case 9:
        PlayModelCue();
        break;
    case 10:
        PlayModelCommentCue();
        break;
    case 12:
        PlayCaseReactionCue();
        break;
    case 17:
        PlayBankerIntroCue();
        break;
    case 19:
        PlayOfferBracketCue();
        break;
    case 20:
        PlayCue("bank_offer_intro");
        break;
    case 21:
    case 40:
    case 47:
        PlayOfferAmountCue();
        break;
    case 24:
        PlayDealAnswerCue();
        break;
    case 27:
        PlayRoundIntroCue();
        break;
    case 29:
        PlayCue("after_deal_first_case");
        break;
    case 31:
        PlayCue("after_deal_second_case");
        break;
    case 35:
    case 42:
        PlayCue("open_the_case");
        break;
    case 39:
    case 46:
        PlayCue("after_deal_offer");
        break;
    case 41:
    case 48:
        PlayAfterDealOfferCue();
        break;
    case 50:
    case 58:
        PlayCue("original_case");
        break;
    case 52:
        PlayAfterDealCaseCue();
        break;
    case 53:
        PlayFinalTwoCue();
        break;
    case 54:
        PlayCue("final_two_switch");
        break;
    case 60:
        PlayOriginalCaseCue();
        break;
    default:
        break;
    }
    // Runs for every state, even those without a line, so the chatter's waiting time is counted
    // from the state change.
    m_idleTime = 0.0;
}

// Cases left are the round's quota minus those opened. With a quota of 5 and 2 opened it asks for
// "3_cases_left"; exactly 6 left maps to the first round's intro instead. A round outside the
// table counts as a quota of 0 and ends in the empty name.
void CTVShowLogic::PlayCasesLeftCue()
{
    static const char* const names[] = {"",
                                        "1_case_left",
                                        "2_cases_left",
                                        "3_cases_left",
                                        "4_cases_left",
                                        "5_cases_left",
                                        "first_round_intro"};
    const int32_t roundCases = (m_round >= 0 && m_round < ROUND_TABLE_SIZE) ? m_casesPerRound[m_round] : 0;
    const int32_t left = roundCases - m_casesOpenedThisRound;
    PlayCue(left >= 1 && left <= 6 ? names[left] : "");
}

void CTVShowLogic::PlayModelCue()
{
    const int32_t picked = m_caseSelect ? m_caseSelect->m_openPick : -1;
    PlayCue(Format("girl_%i", picked).c_str());
}

// The model's remark on her case. m_commentGiven limits the special remark to one until
// PlayRoundOverReaction clears the flag; after that the plain low-value line is used, or "None"
// with custom prizes.
void CTVShowLogic::PlayModelCommentCue()
{
    if (m_customPrizes)
    {
        PlayCue(m_commentGiven ? "None" : "girl_comments_prize");
        m_commentGiven = 1;
        return;
    }
    const float r = RandomUnit();
    // A draw below 0.5 leaves the flag alone, so a later case can still get the remark that names
    // the amount.
    if (r < 0.5f || m_commentGiven)
    {
        PlayCue("girl_comments_low");
        return;
    }
    m_commentGiven = 1;
    const char* name = "girl_comments_low";
    // The value is cut to whole dollars before matching, so one cent becomes 0 and picks the "1c"
    // line. Values not listed keep the general line, yet the flag has been used up by then.
    switch (TruncToInt32(GetPrizeEntry(m_lowValueIndex).m_value))
    {
    case 0:
        name = "girl_comments_1c";
        break;
    case 1:
        name = "girl_comments_1d";
        break;
    case 5:
        name = "girl_comments_5d";
        break;
    case 10:
        name = "girl_comments_10d";
        break;
    case 25:
        name = "girl_comments_25d";
        break;
    case 50:
        name = "girl_comments_50d";
        break;
    case 75:
        name = "girl_comments_75d";
        break;
    case 100:
        name = "girl_comments_100d";
        break;
    default:
        break;
    }
    PlayCue(name);
}

// Chooses the crowd's sound first, then one spoken line: the custom-prize reaction, a streak line,
// or the line for the amount, in that order. Nothing sounds when no value is revealed.
void CTVShowLogic::PlayCaseReactionCue()
{
    const CPrizeEntry* revealed = GetRevealedValue();
    if (!revealed)
        return;
    const int32_t d = TruncToInt32(revealed->m_value);
    // The last offer is the yardstick for how much the opened case hurts. Before the first offer
    // 5000 stands in for it.
    const double reference = m_offers.empty() ? 5000.0 : m_offers.back().m_value;
    const int32_t b = FindNearestValueIndex(reference);
    const int32_t c = FindNearestValueIndex(revealed->m_value);
    // Compares positions in the value list, not amounts, with a margin of two places. If the
    // yardstick sits at index 10, an opened case at 13 or above is bad, 7 or below is good, and 8
    // to 12 is neither. A streak below -2 makes it bad whatever was opened.
    const bool bBad = c > b + 2 || m_streak < -2;
    const bool bGood = !bBad && c < b - 2;
    PlaySoundDirect(bBad ? "crowd_boo" : bGood ? "crowd_cheer" : "crowd_ok");

    if (m_customPrizes)
    {
        PlayCue(bBad ? "reaction_bad" : bGood ? "reaction_good" : "reaction_ok");
        return;
    }
    // A long streak replaces the amount line, but if PlayStreakCue returns false the code goes on
    // to the amount.
    if ((m_streak > 2 || m_streak < -2) && PlayStreakCue())
        return;
    // Unlike the crowd's sound this has no middle choice and compares the amounts directly.
    // Against an offer of 20000, a case of 25000 gives "case_amount_reaction_bad_25k" and one of
    // 750 gives "case_amount_reaction_good_750".
    const char* kind = d > reference ? "bad" : "good";
    std::string name;
    if (d == 0)
        name = std::string("case_amount_reaction_") + kind + "_01";
    else if (d > 999)
        name = Format((std::string("case_amount_reaction_") + kind + "_%ik").c_str(), d / 1000);
    else
        name = Format((std::string("case_amount_reaction_") + kind + "_%i").c_str(), d);
    PlayCue(name.c_str());
}

// The sign of m_streak picks good or bad and its size picks the word, so -4 gives
// "streak_bad_four". False tells PlayCaseReactionCue to fall back to the amount line.
bool CTVShowLogic::PlayStreakCue()
{
    if (m_streak == 0)
        return false;
    const int32_t size = m_streak > 0 ? m_streak : -m_streak;
    // Sizes 3 to 12 are spelled out and 13 is "all"; any other size has no line.
    const char* second = size == 13 ? "all" : (size >= 3 && size <= 12) ? NumberWord(size) : nullptr;
    if (!second)
        return false;
    char name[64];
    snprintf(name, sizeof(name), "streak_%s_%s", m_streak > 0 ? "good" : "bad", second);
    DebugPrintf("cueName=%s\n", name);
    return PlayCue(name);
}

void CTVShowLogic::PlayBankerIntroCue()
{
    if (m_round == 1)
        PlayCue("banker_intro_b");
}

// Returns the lower limit of the bracket as its identifier. The upper limits are exclusive, so
// exactly 200000 falls in the 100000 bracket, and 15000 falls in the 5000 bracket because the next
// one starts at 15001.
int32_t CTVShowLogic::GetOfferBracket(double amount)
{
    if (amount > 500000)
        return 500000;
    if (amount > 200000)
        return 200000;
    if (amount > 100000)
        return 100000;
    if (amount > 50000)
        return 50000;
    if (amount >= 15001)
        return 15000;
    if (amount <= 5000)
        return 0;
    return 5000;
}

// Comments on a new offer by its size and by how it moved. m_lastOfferBracket carries the bracket
// from one offer to the next, so this has to run once per offer and in order.
void CTVShowLogic::PlayOfferBracketCue()
{
    const CPrizeEntry offer = GetLastOffer();
    const int32_t bracket = GetOfferBracket(offer.m_value);
    if (m_round == 1)
    {
        const int32_t amount = TruncToInt32(offer.m_value);
        // The first round has its own coarser steps: 50000 is still "10k" and 10000 is still "0".
        // The normal bracket is stored all the same, ready for the next round's comparison.
        const char* word = amount > 50000 ? "50k" : amount > 10000 ? "10k" : "0";
        char name[64];
        snprintf(name, sizeof(name), "bank_offer_%s_first", word);
        m_lastOfferBracket = bracket;
        PlayCue(name);
        return;
    }
    const char* word = "good";
    // Staying in the same bracket gives "good", even if the amount moved a little. On a change the
    // previous offer decides: 12000 followed by 60000 goes from bracket 5000 to 50000 and gives
    // "bank_offer_50k_better".
    if (bracket != m_lastOfferBracket)
    {
        m_lastOfferBracket = bracket;
        const double previous = GetOffer(GetOfferCount() - 2).m_value;
        word = offer.m_value < previous ? "worse" : offer.m_value > previous ? "better" : "";
    }
    const char* format = nullptr;
    // The names in the cues do not equal the bracket numbers for the two lowest formats: 5000 uses
    // "0" and 15000 uses "10k". The lowest bracket, 0, lands in the default and ignores the word.
    switch (bracket)
    {
    case 5000:
        format = "bank_offer_0_%s";
        break;
    case 15000:
        format = "bank_offer_10k_%s";
        break;
    case 50000:
        format = "bank_offer_50k_%s";
        break;
    case 100000:
        format = "bank_offer_100k_%s";
        break;
    case 200000:
        format = "bank_offer_200k_%s";
        break;
    case 500000:
        format = "bank_offer_500k_%s";
        break;
    default:
        PlayCue("bank_offer_0_bad");
        return;
    }
    char name[64];
    snprintf(name, sizeof(name), format, word);
    PlayCue(name);
}

void CTVShowLogic::PlayOfferAmountCue()
{
    if (m_customPrizes)
    {
        PlayCue("wait_while_offer_flips");
        return;
    }
    // The amount goes out on the voice channel; if that reports failure, a click is played in its
    // place.
    if (!PlayOfferAmountOnChannel(m_voiceHandle, GetLastOffer().m_value))
        PlayCue("shell_ui_downclick");
}

// Anything but an answer of 1 counts as no deal, and so does a missing deal board. The first two
// rounds have their own lines for taking the deal.
void CTVShowLogic::PlayDealAnswerCue()
{
    if (m_dealBoard && m_dealBoard->m_dealAnswer == 1)
        PlayCue(m_round == 1 ? "deal_first_round" : m_round == 2 ? "deal_second_round" : "talbo_deal");
    else
        PlayCue("talbo_no_deal");
}

void CTVShowLogic::PlayRoundIntroCue()
{
    static const char* const names[] = {"first_round_intro",   "second_round_intro", "third_round_intro",
                                        "fourth_round_intro",  "fifth_round_intro",  "sixth_round_intro",
                                        "seventh_round_intro", "eighth_round_intro", "ninth_round_intro"};
    PlayCue(m_round >= 1 && m_round <= 9 ? names[m_round - 1] : "");
}

// After a deal, compares what the banker would offer now with what was won. A tie counts as a good
// choice.
void CTVShowLogic::PlayAfterDealOfferCue()
{
    PlayCue(GetLastOffer().m_value <= m_winnings.m_value ? "after_deal_good_choice"
                                                         : "after_deal_bad_choice");
}

// Good needs two things: the opened case is worth no more than the winnings, and the winnings
// exceed 25000. With winnings of 20000 the line is the bad one even if the case held 1.
void CTVShowLogic::PlayAfterDealCaseCue()
{
    const CPrizeEntry* revealed = GetRevealedValue();
    const int32_t value = revealed ? TruncToInt32(revealed->m_value) : 0;
    const bool bGood = value <= m_winnings.m_value && m_winnings.m_value > 25000;
    PlayCue(bGood ? "after_deal_good_choice" : "after_deal_bad_choice");
}

// The two remaining values are the lowest and highest in play. 5000 with 750000 gives the low and
// high line, while pairs such as low with medium have no line and pass the empty name. Custom
// prizes return before any cue.
void CTVShowLogic::PlayFinalTwoCue()
{
    if (m_customPrizes)
        return;
    const EValueClass low = ClassifyValue(GetLowestInPlay());
    const EValueClass high = ClassifyValue(GetHighestInPlay());
    const char* name = "";
    if (low == VALUE_HIGH && high == VALUE_HIGH)
        name = "final_two_high";
    else if ((low == VALUE_LOW && high == VALUE_HIGH) || (low == VALUE_HIGH && high == VALUE_LOW))
        name = "final_two_low_high";
    else if (low == VALUE_LOW && high == VALUE_LOW)
        name = "final_two_low";
    else if (low == VALUE_MEDIUM && high == VALUE_MEDIUM)
        name = "final_two_med_med";
    PlayCue(name);
}

// The three largest values have their own lines. Others are judged against the best offer made: a
// case of 300000 after a best offer of 350000 is a bad choice, and a tie is bad too.
void CTVShowLogic::PlayOriginalCaseCue()
{
    const CPrizeEntry* revealed = GetRevealedValue();
    const int32_t value = revealed ? TruncToInt32(revealed->m_value) : 0;
    const char* name = nullptr;
    switch (value)
    {
    case 1000000:
        name = "original_case_million";
        break;
    case 750000:
        name = "original_case_750k";
        break;
    case 500000:
        name = "original_case_500k";
        break;
    default:
        name = value <= GetBestOffer().m_value ? "after_deal_bad_choice" : "after_deal_good_choice";
        break;
    }
    PlayCue(name);
}

// Needs a second offer, which also keeps the index of the previous one valid. 120000 then 150000
// plays the larger effect; 80000 then 150000 plays the plain one, since the earlier offer did not
// have six digits.
void CTVShowLogic::PlaySixDigitOfferEffect()
{
    const double last = GetLastOffer().m_value;
    if (last < 100000 || GetOfferCount() < 2)
        return;
    const double previous = GetOffer(GetOfferCount() - 2).m_value;
    PlayEffectCue(previous > 99999 && previous < last ? "six_digit_bank_offer_larger"
                                                      : "six_digit_bank_offer");
}

// Counts the values of 100000 or more still in play and speaks the number, so three of them give
// "whats_left_three". Counts outside 1 to 7 return false, which leaves the idle time running in
// PlayWhatsLeftCue.
bool CTVShowLogic::PlayCountCue()
{
    int32_t count = 0;
    for (const CPrizeEntry& entry : m_values)
        count += (entry.m_inPlay && entry.m_value >= 100000) ? 1 : 0;
    if (count < 1 || count > 7)
    {
        PlayCue("");
        return false;
    }
    const std::string name =
        std::string(m_customPrizes ? "custom_prizes_" : "whats_left_") + NumberWord(count);
    return PlayCue(name.c_str());
}

// With custom prizes there is a line for a top value of one million and no other. False means
// nothing was said.
bool CTVShowLogic::PlayTopValueCue()
{
    const int32_t top = TruncToInt32(GetHighestInPlay());
    if (m_customPrizes)
        return top == 1000000 && PlayCue("custom_prizes_grand");
    const char* name = nullptr;
    switch (top)
    {
    case 100000:
        name = "whats_left_100k";
        break;
    case 200000:
        name = "whats_left_200k";
        break;
    case 300000:
        name = "whats_left_300k";
        break;
    case 400000:
        name = "whats_left_400k";
        break;
    case 500000:
        name = "whats_left_5000k";
        break;
    case 750000:
        name = "whats_left_750k";
        break;
    case 1000000:
        name = "whats_left_million";
        break;
    default:
        return false;
    }
    return PlayCue(name);
}

// Waits for more than 5 on the idle clock and at most 22 values in play, then picks at random
// between the count and the top value.
void CTVShowLogic::PlayWhatsLeftCue()
{
    if (CountValuesInPlay() > 22 || m_chatterStep != 0 || m_idleTime <= 5.0)
        return;
    const bool bPlayed = RandomUnit() > 0.5f ? PlayCountCue() : PlayTopValueCue();
    if (bPlayed)
        m_idleTime = 0.0;
    // The step moves on even if no line played, so this is tried once until m_chatterStep is set
    // back to 0.
    m_chatterStep = 1;
}

// Names the highest value and how many values remain: 750000 with eight left gives
// "top_prize_750k_one_eight". Without a word for the top value it returns false, and the chatter
// goes to its next step.
bool CTVShowLogic::PlayTopPrizeCue()
{
    if (m_customPrizes)
        return false;
    const char* word = TopValueWord(TruncToInt32(GetHighestInPlay()));
    if (!word)
        return false;
    char name[64];
    snprintf(name, sizeof(name), "top_prize_%s_one_%s", word, NumberWord(CountValuesInPlay()));
    return PlayCue(name);
}

// Names the top value if it has a word; otherwise one of two general lines is drawn at random.
bool CTVShowLogic::PlayCouldHaveCue()
{
    if (m_customPrizes)
        return false;
    const char* word = TopValueWord(TruncToInt32(GetHighestInPlay()));
    if (!word)
        return PlayCue(RandomUnit() < 0.5f ? "could_have_less" : "could_have_more");
    return PlayCue((std::string("could_have_") + word).c_str());
}

// Looks one round ahead, because the player would open that many cases after refusing the offer.
bool CTVShowLogic::PlayIfChooseCue()
{
    static const char* const names[] = {
        "", "if_choose_one", "if_choose_two", "if_choose_three", "if_choose_four", "if_choose_five"};
    const int32_t next = m_round + 1;
    const int32_t cases = (next >= 0 && next < ROUND_TABLE_SIZE) ? m_casesPerRound[next] : 0;
    return PlayCue(cases >= 1 && cases <= 5 ? names[cases] : "");
}

// Fills the wait for the player's decision with up to two remarks from steps 0 to 2, then falls
// silent at step 3. A remark that plays restarts the idle clock; one that does not leaves it, so
// the next step can try on the next tick.
void CTVShowLogic::TickDecisionChatter(float)
{
    if (m_idleTime > 5.0)
    {
        switch (m_chatterStep)
        {
        case 0:
            if (PlayTopPrizeCue())
            {
                m_idleTime = 0.0;
                // Adding 2 leaves out the could-have line, which would name the same top value
                // again.
                m_chatterStep += 2;
            }
            else
                m_chatterStep += 1;
            break;
        case 1:
            if (PlayCouldHaveCue())
                m_idleTime = 0.0;
            // Custom prizes jump from step 1 to 3 and so never reach the line about the next
            // round's cases.
            m_chatterStep += m_customPrizes ? 2 : 1;
            break;
        case 2:
            if (PlayIfChooseCue())
                m_idleTime = 0.0;
            m_chatterStep += 1;
            break;
        default:
            break;
        }
    }
    if (m_idleTime > 45.0)
    {
        PlayCue("sleeping");
        // Taking off 40 instead of clearing makes the line return after another 40 or so, while
        // the clock stays above the 5 that the remarks wait for.
        m_idleTime -= 40.0;
    }
}

// Movie sequences.

void CTVShowLogic::AppendModelMovies(std::vector<std::string>& list, const char* fileName,
                                     const std::vector<int32_t>& skipModels) const
{
    AppendCaseModelMovies(list, m_caseStates, m_modelSet, fileName, skipModels);
}

namespace
{

// The decision movies up to the host's take, which is drawn when they play.
std::vector<std::string> MakeDecisionBaseList(const int32_t (&caseStates)[CASE_COUNT], int32_t modelSet)
{
    std::vector<std::string> list{"Data\\BINK\\GameMovies\\BACKGROUNDS\\zentaro.bik"};
    // These three models belong to cases 7, 8 and 1, which therefore add no movie here even while
    // closed.
    AppendCaseModelMovies(list, caseStates, modelSet, "vemp.bik", {1, 16, 28});
    return list;
}

} // namespace

// The order matters: background first, then the models, and the host's take last. The take is
// drawn on each call, so two calls can give different lists.
std::vector<std::string> MakeDecisionMovieList(const int32_t (&caseStates)[CASE_COUNT], int32_t modelSet,
                                               int32_t hostOutfit)
{
    std::vector<std::string> list = MakeDecisionBaseList(caseStates, modelSet);
    list.push_back(Format("data/bink/gamemovies/talbo/outfit%i/vemp_%i.bik", hostOutfit, RandomOneTo(6)));
    return list;
}

// Unused path slots are passed as null. A missing layer gives false, so callers need no check of
// their own.
bool PlayShowMovies(CMovieLayer* layer, const char* path1, const char* path2, const char* path3,
                    bool fromCache)
{
    return layer && layer->PlayMovies(path1, path2, path3, false, true, fromCache, false, true);
}

bool PlayShowMovieList(CMovieLayer* layer, const std::vector<std::string>& paths)
{
    return layer && layer->PlayMovieList(paths, false, true, true, false, true);
}

bool IsFirstMovieAtEnd(const CMovieLayer* layer)
{
    return layer && !layer->GetMovies().empty() && layer->GetMovies().front()->IsFinished(0);
}

// Swaps the file of the first movie in place and leaves the others in the layer untouched. Does
// nothing without a layer, a movie or a path.
void RestartFirstMovie(CMovieLayer* layer, const char* path)
{
    if (!layer || layer->GetMovies().empty() || !path)
        return;
    CMovieBase* first = layer->GetMovies().front();
    // Whether the movie had a material is read before the reopening and handed on, so the new file
    // is opened the same way as the old one.
    first->Open(path, first->GetMaterial() != nullptr);
    first->Play(false);
}

void CTVShowLogic::PlayLadiesIntroMovies()
{
    if (!m_movieLayer)
        return;
    m_movieLayer->StopMovies();
    // The string made by Format is a temporary that lives until this call returns, so the pointer
    // is valid during the call and no longer.
    PlayShowMovies(
        m_movieLayer, "Data\\BINK\\GameMovies\\BACKGROUNDS\\LadiesPleaseIntro_A.bik",
        Format("Data\\BINK\\GameMovies\\talbo\\outfit%i\\LadiesPleaseIntro_1.bik", m_hostOutfit).c_str(),
        nullptr, false);
}

void CTVShowLogic::PlayExplanationMovies()
{
    if (!m_movieLayer)
        return;
    m_movieLayer->StopMovies();
    std::string path = Format("Data\\BINK\\gamemovies\\outfit0%i\\Ladies_Enter.bik", m_modelSet);
    // A model set without its own entrance movie falls back to that of set 1.
    if (!FileExists(path.c_str()))
        path = Format("Data\\BINK\\gamemovies\\outfit0%i\\Ladies_Enter.bik", 1);
    PlayShowMovies(m_movieLayer, path.c_str(), nullptr, nullptr, false);
}

void CTVShowLogic::PlayGameExplanation()
{
    if (m_movieLayer)
        m_movieLayer->StopMovies();
    CKWBWorld* world = GetKWBWorld();
    // Without a world the mode is taken as the television show. Mode 0 shows movies, the other
    // listed modes play a spoken intro, and the rest explain nothing.
    switch (world ? world->GetGameMode() : GAME_MODE_TV_SHOW)
    {
    case 0:
    {
        if (!m_movieLayer)
            return;
        std::string path = Format("Data\\Bink\\GameMovies\\outfit0%i\\GameExplination.bik", m_modelSet);
        if (!FileExists(path.c_str()))
            path = Format("Data\\Bink\\GameMovies\\outfit0%i\\GameExplination.bik", 1);
        PlayShowMovies(
            m_movieLayer, path.c_str(),
            Format("Data\\BINK\\GameMovies\\talbo\\outfit%i\\GameExplination_A.bik", m_hostOutfit).c_str(),
            nullptr, false);
        break;
    }
    case 1:
        PlayCue("Challenge_Intro");
        break;
    case 2:
        PlayCue("Custom_prizes_choose_case");
        break;
    case 4:
        PlayCue("Duration_Intro");
        break;
    case 5:
        PlayCue("Hot_Seat_Intro");
        break;
    default:
        break;
    }
}

// Loads the first and last movies of the first-round banker intro ahead of time; the models' clips
// between them are not requested here.
void CTVShowLogic::PreloadBankerMovies()
{
    CKWBWorld* world = GetKWBWorld();
    CMovieFileCache* cache = world ? world->GetMovieFileCache() : nullptr;
    if (!cache)
        return;
    cache->Preload("Data\\BINK\\GameMovies\\BACKGROUNDS\\BankerIntro_1stRound_B.bik");
    cache->Preload(
        Format("Data\\BINK\\GameMovies\\Talbo\\Outfit%i\\BankerIntro_R1_2.bik", m_hostOutfit).c_str());
}

std::vector<std::string> CTVShowLogic::MakeBankerIntroMovieList() const
{
    std::vector<std::string> list{"Data\\BINK\\GameMovies\\BACKGROUNDS\\BankerIntro_1stRound_B.bik"};
    AppendModelMovies(list, "bankerIntro.bik", {});
    list.push_back(Format("Data\\BINK\\GameMovies\\talbo\\outfit%i\\BankerIntro_R1_2.bik", m_hostOutfit));
    return list;
}

void CTVShowLogic::PlayBankerIntroMovies()
{
    if (!m_movieLayer)
        return;
    PlayShowMovieList(m_movieLayer, MakeBankerIntroMovieList());
}

// Prepares the list that the matching play method builds later, so the two must keep the same
// files in the same order. The first round can be prepared whole because its list has no random
// part.
void CTVShowLogic::PrepareRoundEndMovies()
{
    if (!m_movieLayer)
        return;
    if (m_round == 1)
    {
        m_movieLayer->PrepareMovies(MakeBankerIntroMovieList(), true, true);
        return;
    }
    // The host's reaction is drawn when it plays; whether it plays at all, too.
    std::vector<std::string> list{ROUND_OVER_BACKGROUND};
    AppendModelMovies(list, "bankerIntro2.bik", {});
    m_movieLayer->PrepareMovies(list, true, true);
}

// Leaves out the host's take, since PlayDecisionMovies draws it only when it builds the full list.
void CTVShowLogic::PrepareDecisionMovies()
{
    if (m_movieLayer)
        m_movieLayer->PrepareMovies(MakeDecisionBaseList(m_caseStates, m_modelSet), true, true);
}

void CTVShowLogic::PlayBankerCallMovies()
{
    if (!m_movieLayer)
        return;
    const int32_t take = RandomOneTo(5);
    PlayShowMovies(
        m_movieLayer, "data/bink/gamemovies/backgrounds/BankerCall.bik",
        Format("data/bink/gamemovies/talbo/outfit%i/BankerCall_%i.bik", m_hostOutfit, take).c_str(), nullptr,
        true);
    m_movieLayer->m_keepFinished = true;
}

void CTVShowLogic::PlayDecisionMovies()
{
    if (!m_movieLayer)
        return;
    PlayShowMovieList(m_movieLayer, MakeDecisionMovieList(m_caseStates, m_modelSet, m_hostOutfit));
}

// Judges how the round changed the average value in play, then answers with a movie or a spoken
// line. Round 1 returns at once, before the comment flag is cleared.
void CTVShowLogic::PlayRoundOverReaction()
{
    if (m_round == 1)
        return;
    m_commentGiven = 0;
    const double mean = GetAverageInPlay();
    // A ratio above 1 means the average fell. From 100000 to 70000 gives about 1.43, which is bad;
    // from 100000 to 130000 gives about 0.77, which is good. A mean of 0 is replaced by 1 to avoid
    // dividing by zero.
    const double ratio = m_roundStartAverage / (mean != 0.0 ? mean : 1.0);
    constexpr double goodRatio = static_cast<double>(0.8f);
    // From round 6 on there is no middle verdict: any fall is bad and anything else, even no
    // change, is good.
    const bool bLateRound = m_round >= 6;
    const bool bBad = bLateRound ? ratio > 1.0 : ratio > 1.25;
    const bool bGood = bLateRound ? !bBad : ratio < goodRatio;

    // About three times in four the movie plays. Otherwise, or without a movie layer, the case
    // selection screen is made active and the verdict is spoken.
    if (RandomUnit() > 0.25f && m_movieLayer)
    {
        m_movieLayer->m_active = true;
        std::vector<std::string> list{ROUND_OVER_BACKGROUND};
        AppendModelMovies(list, "bankerIntro2.bik", {});
        if (bBad)
            list.push_back(Format("data/bink/gamemovies/talbo/outfit%i/RoundOver_Bad_%i.bik", m_hostOutfit,
                                  RandomOneTo(4)));
        else if (bGood)
            list.push_back(Format("data/bink/gamemovies/talbo/outfit%i/RoundOver_Good_%i.bik", m_hostOutfit,
                                  RandomOneTo(5)));
        else
            list.push_back(Format("data/bink/gamemovies/talbo/outfit%i/RoundOver_Ok_%i.bik", m_hostOutfit,
                                  RandomOneTo(2)));
        PlayShowMovieList(m_movieLayer, list);
        return;
    }
    if (m_caseSelect)
        m_caseSelect->m_active = true;
    PlayCue(bBad ? "round_over_bad" : bGood ? "round_over_good" : "round_over_ok");
}

// Replaces the background, which is the first entry of the round-over list, with one of three
// others while the remaining movies stay.
void CTVShowLogic::PlayRoundOverBackground()
{
    if (m_movieLayer)
        RestartFirstMovie(
            m_movieLayer,
            Format("data/bink/gamemovies/backgrounds/roundoverb_%i.bik", RandomOneTo(3)).c_str());
}

// Passes true for the cache flag, as the banker's call does; the ladies' intro and the
// explanations pass false.
void CTVShowLogic::PlayPostDealMovie()
{
    if (m_movieLayer)
        PlayShowMovies(m_movieLayer, "Data\\BINK\\GameMovies\\backgrounds\\PostAcceptDeal.bik", nullptr,
                       nullptr, true);
}
