/*
 * Edits a list of prizes, each with a name, a range of amounts or times and a curve, and previews
 * the case texts. The list comes from an ini file in the player's data folder, or from built-in
 * prizes when that gives none; SavePrizes writes it back on accept, on back or, if still unsaved,
 * in the destructor. m_currentPrize picks the stored prize, and m_edit is the working copy from
 * which the texts are computed. Tick has two modes: list mode steps, deletes and leaves the
 * screen, while create mode reads the boxes into m_edit until BUT_CREATE appends it to the list.
 */
#include "screens/PrizeListEditor.h"

#include "app/InputEvent.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "mesh/MeshInstance.h"
#include "platform/win32/Files.h"
#include "platform/win32/Profile.h"
#include "screens/GuestSetup.h"
#include "screens/ModeSelect.h"
#include "screens/PrizeSetEditor.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{

constexpr const char* PRIZE_EDITOR_MESH = "DATA/UI/Shell/customprizes/customprizes.mesh";
// The same two names are used in the program's own data folder and in the player's:
// InstallPrizeFiles copies from the first to the second.
constexpr const char* AMOUNT_FILE = "AmountSets.ini";
constexpr const char* DURATION_FILE = "DurationSets.ini";
// The raw keyboard event and the keys that delete (input manager and Windows codes).
constexpr int32_t RAW_KEY_EVENT = 0;
constexpr int32_t KEY_ESCAPE = 27;

const ButtonNameRecord MAIN_BUTTONS[] = {
    {"BUT_ACCEPT"}, {"BUT_BACK"},        {"BUT_ARROW_L"},     {"BUT_ARROW_R"},
    {"Checkbox01"}, {"Checkbox02"},      {"Checkbox03"},      {"But_delete"},
    {"BUT_CREATE"}, {"BUT_CREATEPrize"}, {"BUT_DeletePrize"}, {"but_SaveChanges"},
};

// Field IDs of the time parts in the order of the record's bytes.
const char* const TIME_UNITS[4] = {"secs", "mins", "hrs", "days"};
// The keys of the time parts in a prize's section.
const char* const MIN_TIME_KEYS[4] = {"MinSeconds", "MinMinutes", "MinHours", "MinDays"};
const char* const MAX_TIME_KEYS[4] = {"MaxSeconds", "MaxMinutes", "MaxHours", "MaxDays"};
// The index is the curve number kept in a prize: 0 rises slowly at first, 1 rises fast at first,
// and 2 goes in even steps.
const char* const CURVE_BUTTONS[3] = {"CheckBox01", "CheckBox02", "CheckBox03"};

// Null for a null group, a missing element or one of another type, so lookups can be chained on a
// group that was itself not found.
template <class T> T* Find(C3DUIContainer* group, const char* id)
{
    return group ? dynamic_cast<T*>(group->FindElementDeep(id)) : nullptr;
}

void SetElementState(C3DUIElement* element, int32_t state)
{
    if (element)
        element->SetState(state);
}

// Replaces the whole text: the old lines must go first, since AppendText adds to what is there.
void SetFieldText(C3DUITextField* field, const std::string& text)
{
    if (!field)
        return;
    field->ClearLines();
    field->AppendText(text.c_str(), true);
}

// A decimal integer clamped to 32 bits; 0 for text that is not one.
int32_t ParseInt(const char* text)
{
    errno = 0;
    // Reading stops at the first character that is no digit, so "12abc" gives 12. A text too long
    // for 64 bits comes back as the 64-bit end, and the checks below bring it to the 32-bit one:
    // "99999999999" gives 2147483647.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

// "nan", "inf" and numbers too large for a double read as 0, so the curve arithmetic and the
// comparisons with stored amounts work on finite input.
double ParseDouble(const char* text)
{
    const double value = std::strtod(text, nullptr);
    return std::isfinite(value) ? value : 0.0;
}

// Numbers are parsed from the value as read, without making a string of it.
int32_t ReadInt(const char* section, const char* key, const char* path)
{
    char value[PRIZE_VALUE_SIZE];
    // The default "0" makes an absent key read as 0, the same as a key that holds no number.
    platform::GetPrivateProfileStringA(section, key, "0", value, sizeof(value), path);
    return ParseInt(value);
}

double ReadDouble(const char* section, const char* key, const char* path)
{
    char value[PRIZE_VALUE_SIZE];
    platform::GetPrivateProfileStringA(section, key, "0", value, sizeof(value), path);
    return ParseDouble(value);
}

// A time part as typed: empty reads 0; digits alone read as their number. False when the text is
// not such a number from 0 to 99; value is then the text's number held within that range.
bool ReadTimePart(const std::string& text, int32_t& value)
{
    // "1.5" gives 1 and "-5" gives 0, and both return false because of the point and the minus;
    // "120" consists of digits but also returns false, with value 99. Empty text passes the digit
    // test and parses to 0, so it returns true.
    value = std::clamp(ParseInt(text.c_str()), 0, PRIZE_TIME_TYPED_MAX);
    return text.find_first_not_of("0123456789") == std::string::npos &&
           ParseInt(text.c_str()) <= PRIZE_TIME_TYPED_MAX;
}

// The amounts and times keep the record's defaults; the caller sets the ones that matter for the
// game type.
CPrizeRecord MakePrize(const char* name, int32_t gameType, int32_t curve)
{
    CPrizeRecord prize;
    prize.m_name = name;
    prize.m_gameType = gameType;
    prize.m_curve = curve;
    return prize;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Texts and files

std::string FormatAmount(double value)
{
    // The comparison is negated so that a NaN, which fails it, also gives "0".
    if (!(std::fabs(value) >= 0.5))
        return "0";
    // Beyond 32 bits the text holds the nearest end rather than an undefined conversion.
    const double rounded = std::floor(value + 0.5);
    // Adding 0.5 and rounding down takes halves upwards: 2.5 becomes 3 and -2.5 becomes -2. The
    // range is tested on the double, before the cast, because casting a value outside 32 bits is
    // undefined.
    const int32_t whole = rounded >= double(INT32_MAX)   ? INT32_MAX
                          : rounded <= double(INT32_MIN) ? INT32_MIN
                                                         : int32_t(rounded);
    char text[16];
    std::snprintf(text, sizeof(text), "%i", whole);
    return text;
}

// The text grows with the time: 754 seconds give "12:34", 3600 give "01:00:00", and 93784, which
// is 1 day, 2 hours, 3 minutes and 4 seconds, give "01:02:03:04". Minutes and seconds are present
// even when 0, so no time at all reads "00:00".
std::string FormatDuration(uint32_t seconds)
{
    const uint32_t days = seconds / 86400;
    const uint32_t hours = seconds % 86400 / 3600;
    const uint32_t minutes = seconds % 3600 / 60;
    const uint32_t rest = seconds % 60;
    char text[48];
    if (days)
        std::snprintf(text, sizeof(text), "%02i:%02i:%02i:%02i", int(days), int(hours), int(minutes),
                      int(rest));
    else if (hours)
        std::snprintf(text, sizeof(text), "%02i:%02i:%02i", int(hours), int(minutes), int(rest));
    else
        std::snprintf(text, sizeof(text), "%02i:%02i", int(minutes), int(rest));
    return text;
}

// Works from days down to seconds, multiplying by 24, 60 and 60 on the way. The parts need not be
// normal clock values: 90 minutes simply count as 5400 seconds. Even with 255 in all four bytes
// the sum is 22965555, far inside 32 bits.
uint32_t PrizeTimeSeconds(const uint8_t (&time)[4])
{
    return ((uint32_t(time[TIME_DAYS]) * 24 + time[TIME_HOURS]) * 60 + time[TIME_MINUTES]) * 60 +
           time[TIME_SECONDS];
}

// Gives PRIZE_CASES texts, in case order, running from the prize's minimum towards its maximum
// along its curve. The minimum is really the starting value: when it is the larger one, the range
// is negative and the values fall. A curve other than 0 or 1 is treated as even steps.
std::vector<std::string> ComputePrizeCaseTexts(const CPrizeRecord& prize)
{
    std::vector<std::string> texts;
    char text[PRIZE_VALUE_SIZE * 2];
    if (prize.m_gameType == PRIZE_GAME_QUANTITY)
    {
        const double range = prize.m_maxAmount - prize.m_minAmount;
        double stepped = prize.m_minAmount;
        for (int32_t i = 0; i < PRIZE_CASES; ++i)
        {
            // t is i/25, so it reaches 1, the maximum, at i = 25. For a range from 0 to 100, case
            // 5 has t = 0.2: curve 0 squares it and gives 4, curve 1 takes the root and gives
            // 44.7, shown as 45, and the even steps give 20.
            const double t = double(i) * 0.04;
            double value = stepped;
            if (prize.m_curve == 0)
                value = prize.m_minAmount + std::pow(t, 2.0) * range;
            else if (prize.m_curve == 1)
                value = prize.m_minAmount + std::pow(t, 0.5) * range;
            stepped += range * 0.04;
            std::snprintf(text, sizeof(text), "%s %s", FormatAmount(value).c_str(), prize.m_name.c_str());
            texts.push_back(text);
        }
        return texts;
    }
    const double lo = PrizeTimeSeconds(prize.m_minTime);
    const double hi = PrizeTimeSeconds(prize.m_maxTime);
    const double range = hi - lo;
    const double step = range * 0.04;
    // Long ranges bend more: the power is the number of tens in the range, about 3.56 for one
    // hour. It is held at 1 up to 10 seconds, because there the logarithm would fall below 1 and
    // swap the two curves, and at a range of 1 it would be 0 and curve 1 would divide by it.
    const double exponent = std::fabs(range) > 10.0 ? std::log10(std::fabs(range)) : 1.0;
    for (int32_t i = 0; i < PRIZE_CASES; ++i)
    {
        // For 0 to 3600 seconds, case 5 has t = 0.2: curve 0 gives 11.8 seconds, cut to "00:11",
        // curve 1 gives 2289 seconds, "38:09", and the even steps of 144 seconds give 720,
        // "12:00".
        const double t = double(i) * 0.04;
        double value = lo + std::floor(double(i) * step + 0.5);
        if (prize.m_curve == 0)
            value = lo + std::pow(t, exponent) * range;
        else if (prize.m_curve == 1)
            value = lo + std::pow(t, 1.0 / exponent) * range;
        // Values lie between the two ends, which are at most 255 days, 255 hours ... apart.
        const uint32_t seconds = value <= 0.0 ? 0u : uint32_t(value);
        std::snprintf(text, sizeof(text), "%s - %s", prize.m_name.c_str(), FormatDuration(seconds).c_str());
        texts.push_back(text);
    }
    return texts;
}

// Two prizes for the chosen kind of list, used by Activate when the file yields none. They are not
// marked as a change, but accept and back save the list in either case.
std::vector<CPrizeRecord> BuiltInPrizes(bool bDuration)
{
    std::vector<CPrizeRecord> prizes;
    if (!bDuration)
    {
        CPrizeRecord jellybeans = MakePrize("Jellybeans", PRIZE_GAME_QUANTITY, 2);
        jellybeans.m_minAmount = 1.0;
        jellybeans.m_maxAmount = 52.0;
        CPrizeRecord situps = MakePrize("Sit-ups", PRIZE_GAME_QUANTITY, 2);
        // Sit-ups count down from 99 to 0, which the case formula handles as a negative range.
        situps.m_minAmount = 99.0;
        situps.m_maxAmount = 0.0;
        prizes = {jellybeans, situps};
    }
    else
    {
        CPrizeRecord footRub = MakePrize("Foot rub", PRIZE_GAME_DURATION, 0);
        footRub.m_maxTime[TIME_HOURS] = 1;
        CPrizeRecord treadmill = MakePrize("Treadmill", PRIZE_GAME_DURATION, 1);
        treadmill.m_minTime[TIME_HOURS] = 2;
        prizes = {footRub, treadmill};
    }
    return prizes;
}

// The path is put together even when the folder is not known; the false return is what tells
// SavePrizes not to write there. The folder has to end in a separator, since "data/" is added
// straight to it.
bool GetPrizeListPath(bool bDuration, std::string& path)
{
    const bool known = GetUserDataFolder(path);
    path += "data/";
    path += bDuration ? DURATION_FILE : AMOUNT_FILE;
    return known;
}

// Returns the prizes that have a name and sets current to the place last used. A file that is
// missing or has no count gives an empty list, since the keys then read as 0. The place is limited
// only at its upper end here; a negative one is left for StepPrize to raise to 0.
std::vector<CPrizeRecord> ReadPrizeList(const char* path, int32_t& current)
{
    std::vector<CPrizeRecord> prizes;
    // One read of the file for all the keys below.
    platform::ProfileBatch batch(path);
    current = ReadInt("LAST_PRIZE_PLAYED", "PrizeNum", path);
    int32_t count = ReadInt("NUM_PRIZES", "NUM", path);
    if (count > PRIZE_LIST_MAX)
    {
        DebugPrintf("Prize list '%s': %d prizes claimed; only the first %d are read.\n", path, count,
                    PRIZE_LIST_MAX);
        count = PRIZE_LIST_MAX;
    }
    if (count > 0)
        prizes.reserve(size_t(count));
    // The prefix stays in the buffer and only the number after it is rewritten, giving Prize0,
    // Prize1 and so on. One byte is held back from the number for the terminator.
    char section[32] = "Prize";
    constexpr size_t SECTION_PREFIX = 5;
    for (int32_t i = 0; i < count; ++i)
    {
        *std::to_chars(section + SECTION_PREFIX, section + sizeof(section) - 1, i).ptr = '\0';
        char name[PRIZE_VALUE_SIZE];
        platform::GetPrivateProfileStringA(section, "Name", "Error", name, sizeof(name), path);
        // "Error" is the default returned when the section has no Name key. Such a section is
        // passed over, so the list can end up shorter than the count in the file.
        if (std::strcmp(name, "Error") == 0)
            continue;
        CPrizeRecord& prize = prizes.emplace_back();
        prize.m_name = name;
        prize.m_minAmount = ReadDouble(section, "MinAmount", path);
        prize.m_maxAmount = ReadDouble(section, "MaxAmount", path);
        prize.m_curve = ReadInt(section, "Curve", path);
        prize.m_gameType = ReadInt(section, "GameType", path);
        for (int32_t k = 0; k < 4; ++k)
        {
            // A value outside the byte's range is held at its nearer end, never wrapped.
            prize.m_minTime[k] = uint8_t(std::clamp(ReadInt(section, MIN_TIME_KEYS[k], path), 0, PRIZE_TIME_MAX));
            prize.m_maxTime[k] = uint8_t(std::clamp(ReadInt(section, MAX_TIME_KEYS[k], path), 0, PRIZE_TIME_MAX));
        }
    }
    // The place is checked against the prizes actually read, not against the count in the file.
    // For an empty list this gives -1, which ShowPrize and LoadEditFields reject by their range
    // checks.
    if (current > 0 && current >= int32_t(prizes.size()))
        current = int32_t(prizes.size()) - 1;
    return prizes;
}

// Returns true only when every key was set and the file was written. Sections from a longer old
// list stay in the file but are not read back: after going from 5 prizes to 4, Prize4 is still
// there, while NUM says 4 and the reader stops at Prize3.
bool WritePrizeList(const char* path, const std::vector<CPrizeRecord>& prizes, int32_t current)
{
    // The old file is the start, so that what it holds beyond the list stays; it is changed in
    // memory key by key and written once.
    platform::ProfileBatch batch(path);
    if (!batch.IsReadable())
    {
        DebugPrintf("Prize list '%s' could not be read for saving; the old list stays.\n", path);
        return false;
    }
    const char* file = path;
    char value[64];
    bool ok = true;
    // After the first failure ok stays false and the remaining calls do nothing, so Commit is not
    // reached with half a list.
    auto write = [&](const char* section, const char* key, const std::string& text)
    { ok = ok && platform::WritePrivateProfileStringA(section, key, text.c_str(), file); };
    std::snprintf(value, sizeof(value), "%i", current);
    write("LAST_PRIZE_PLAYED", "PrizeNum", value);
    std::snprintf(value, sizeof(value), "%i", int32_t(prizes.size()));
    write("NUM_PRIZES", "NUM", value);
    for (size_t i = 0; i < prizes.size() && ok; ++i)
    {
        const CPrizeRecord& prize = prizes[i];
        char section[32];
        std::snprintf(section, sizeof(section), "Prize%i", int32_t(i));
        write(section, "Name", prize.m_name);
        // The amounts are stored with six decimals, although the boxes and the case texts show
        // whole numbers.
        std::snprintf(value, sizeof(value), "%f", prize.m_minAmount);
        write(section, "MinAmount", value);
        std::snprintf(value, sizeof(value), "%f", prize.m_maxAmount);
        write(section, "MaxAmount", value);
        write(section, "Curve", std::to_string(prize.m_curve));
        write(section, "GameType", std::to_string(prize.m_gameType));
        for (int32_t k = 0; k < 4; ++k)
            write(section, MIN_TIME_KEYS[k], std::to_string(prize.m_minTime[k]));
        for (int32_t k = 0; k < 4; ++k)
            write(section, MAX_TIME_KEYS[k], std::to_string(prize.m_maxTime[k]));
    }
    ok = ok && batch.Commit();
    if (!ok)
    {
        DebugPrintf("Prize list '%s' could not be saved; the old list stays.\n", path);
    }
    return ok;
}

// Makes a box that has been left show "0" when its text counts as nothing: empty, "-", "00" or
// letters. A selected box is left alone, or the player could not clear it to type a new number.
// The test against "0" keeps the text from being set again on each tick.
void ForceZeroField(C3DUITextField* field)
{
    if (!field || field->GetState() == UI_STATE_SELECTED)
        return;
    const std::string text = FieldFirstLine(field);
    if (std::strtod(text.c_str(), nullptr) == 0.0 && text != "0")
        SetFieldText(field, "0");
}

// ---------------------------------------------------------------------------------------------
// CDurationPrizes

CPrizeRecord CDurationPrizes::MakeInitialRecord()
{
    CPrizeRecord record;
    // 25 minutes with even steps make the cases one minute apart when the minimum is 0: 1500
    // seconds times 0.04 is 60.
    record.m_maxTime[TIME_MINUTES] = 25;
    record.m_curve = 2;
    return record;
}

// SavePrizes clears m_listChanged only when it succeeds, so a list saved by back or accept is not
// written a second time, while one whose saving failed gets another try here. It works on m_prizes
// alone, which RequestDestroy leaves in place after dropping the elements.
CDurationPrizes::~CDurationPrizes()
{
    // Left with the program (its window closed) rather than by back or accept: what the players made
    // is kept. Nothing is shown any more; a failed write says so in the log.
    if (m_listChanged)
        SavePrizes();
}

// Loads the mesh first, since all lookups search it, then the prizes, then fills the boxes and
// ends in list mode. Without a main group it stops early, and Tick, StepPrize and SetDisplayMode
// then do nothing. Single elements may be missing: most uses go through SetElementState,
// SetFieldText or a null check.
void CDurationPrizes::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    // Which file is read and written is settled here. m_durationFlag cannot serve for that later,
    // because SetDisplayMode overwrites it with the game type of the prize being shown.
    m_listIsDuration = m_durationFlag != 0;
    LoadUI(PRIZE_EDITOR_MESH);
    auto* settings = dynamic_cast<CGameSettings*>(GetSettings());
    // The lists are copied on the first visit. Without settings there is no record of a visit, so
    // the copy is tried each time, and files that already exist are kept.
    if (!settings || !settings->m_durationPrizesVisited)
    {
        InstallPrizeFiles();
        if (settings)
            settings->SetDurationPrizesVisited(true);
    }
    m_mainGroup = SetUpScreenButtons(*this, MAIN_BUTTONS);
    if (!m_mainGroup)
        return;
    m_backButton = Find<C3DUIButton>(m_mainGroup, "BUT_BACK");
    m_acceptButton = Find<C3DUIButton>(m_mainGroup, "BUT_ACCEPT");
    m_createButton = Find<C3DUIButton>(m_mainGroup, "BUT_CREATE");

    LoadPrizes();
    if (m_prizes.empty())
        m_prizes = BuiltInPrizes(m_listIsDuration);

    m_titleBar = Find<CUINode>(m_mainGroup, "node_titlebar");
    if (m_titleBar)
        m_titleBar->PlayClipByName(m_durationFlag ? "Duration" : "Quantity", 0.0f, 0.0f, true, 1.0f);
    m_prizesGroup = Find<C3DUIButtonGroup>(m_mainGroup, "butg_CustomPrizes");
    m_durationGroup = Find<C3DUIButtonGroup>(m_mainGroup, "butg_duration");
    if (m_titleBar && m_prizesGroup && m_durationGroup)
    {
        m_titleBar->SetMultitextureIndex("multitexture_mode", 2);
        m_prizesGroup->SetState(UI_STATE_NORMAL);
        m_durationGroup->SetState(UI_STATE_NORMAL);
        m_amountOrTimeGroup = Find<C3DUIElement>(m_durationGroup, "BUTG_AMOUNTTime");
        m_amountButton = Find<C3DUIElement>(m_durationGroup, "BUT_AMOUNT");
        m_timeButton = Find<C3DUIElement>(m_durationGroup, "BUT_TIME");
        // The panel's delete button has no use here: shown, it reads as a fourth curve.
        m_panelDeleteButton = Find<C3DUIElement>(m_durationGroup, "But_delete");
        // The kind of prize follows from the list, so the choice between amount and time is not
        // offered. Tick and the mode changes hide the buttons again, as showing the panel around
        // them could bring them back.
        SetElementState(m_amountOrTimeGroup, UI_STATE_HIDDEN);
        SetElementState(m_amountButton, UI_STATE_HIDDEN);
        SetElementState(m_timeButton, UI_STATE_HIDDEN);
        SetElementState(m_panelDeleteButton, UI_STATE_HIDDEN);
    }
    // The prize-set editor's title bar shares the mesh: it names nothing here, so it goes.
    SetElementState(Find<C3DUIElement>(m_mainGroup, "titlebar"), UI_STATE_HIDDEN);
    SetElementState(Find<C3DUIElement>(m_mainGroup, "but_CreateSet"), UI_STATE_HIDDEN);
    SetElementState(Find<C3DUIElement>(m_mainGroup, "but_DeleteSet"), UI_STATE_HIDDEN);
    m_saveButton = Find<C3DUIButton>(m_mainGroup, "but_SaveChanges");
    SetElementState(m_saveButton, UI_STATE_HIDDEN);
    m_createPrizeButton = Find<C3DUIButton>(m_mainGroup, "but_CreatePrize");
    m_deletePrizeButton = Find<C3DUIButton>(m_mainGroup, "but_DeletePrize");

    m_curveGroup = Find<C3DUIButtonGroup>(m_durationGroup, "butg_Checkboxes");
    if (m_curveGroup)
    {
        // Exactly one curve is chosen at any time.
        m_curveGroup->m_keepOne = true;
        m_curveGroup->m_atMostOne = true;
        for (int32_t i = 0; i < 3; ++i)
            m_curveButtons[i] = Find<C3DUIButton>(m_curveGroup, CURVE_BUTTONS[i]);
        // A starting choice, so that a button is selected even if the prize's own curve is not 0,
        // 1 or 2; LoadEditFields replaces it when the curve is valid.
        m_curveGroup->SelectButton(CURVE_BUTTONS[0], false);
    }

    for (int32_t i = 0; i < PRIZE_CASES; ++i)
    {
        char id[32];
        std::snprintf(id, sizeof(id), "Node_%i", i);
        m_caseNodes[i] = Find<CUINode>(m_mainGroup, id);
        std::snprintf(id, sizeof(id), "textfield_%i", i);
        m_caseFields[i] = Find<C3DUITextField>(m_mainGroup, id);
        if (m_caseFields[i])
        {
            // The case texts and the prize's name only display the result; typing goes to the
            // entry boxes of the create panel.
            SetFieldText(m_caseFields[i], "");
            m_caseFields[i]->SetInputEnabled(false);
        }
    }
    m_nameField = Find<C3DUITextField>(m_mainGroup, "textfield_setname");
    if (m_nameField)
        m_nameField->SetInputEnabled(false);
    m_nameNode = Find<CUINode>(m_mainGroup, "node_Setname");
    m_rightArrow = Find<C3DUIButton>(m_mainGroup, "BUT_ARROW_R");
    m_leftArrow = Find<C3DUIButton>(m_mainGroup, "BUT_ARROW_L");
    m_amountTimeNode = Find<CUINode>(m_mainGroup, "node_amountTime");
    m_nameEntryNode = Find<CUINode>(m_mainGroup, "node_entername");
    m_minNode = Find<CUINode>(m_mainGroup, "node_amountMin");
    m_maxNode = Find<CUINode>(m_mainGroup, "node_amountMax");
    C3DUIManager* root = GetUIManager();
    m_nameEntryField =
        root ? dynamic_cast<C3DUITextField*>(root->FindElementDeep("textfield_CustomPrizes_Popup")) : nullptr;
    if (m_nameEntryField)
        m_nameEntryField->m_nameInput = true;
    m_amountMinField = Find<C3DUITextField>(m_mainGroup, "textfield_AmountMin");
    m_amountMaxField = Find<C3DUITextField>(m_mainGroup, "textfield_AmountMax");
    m_timeMinGroup = Find<C3DUIButtonGroup>(m_mainGroup, "ButG_TimeMin");
    m_timeMaxGroup = Find<C3DUIButtonGroup>(m_mainGroup, "ButG_TimeMax");
    if (m_amountMinField && m_amountMaxField && m_timeMinGroup && m_timeMaxGroup)
    {
        // The first four entries are the minimum's parts and the next four the maximum's, each in
        // the order seconds, minutes, hours, days. LoadEditFields relies on this when it pairs
        // entry k and 4 + k with byte k of the two times.
        for (int32_t k = 0; k < 4; ++k)
        {
            m_timeFields[k] = Find<C3DUITextField>(
                m_timeMinGroup, (std::string("textfield_timemin_") + TIME_UNITS[k]).c_str());
            m_timeFields[4 + k] = Find<C3DUITextField>(
                m_timeMaxGroup, (std::string("textfield_timemax_") + TIME_UNITS[k]).c_str());
        }
        // A number clicked into is replaced by what is typed; a caret key first keeps it to edit.
        for (C3DUITextField* field : m_timeFields)
        {
            SetFieldText(field, "");
            if (field)
            {
                field->m_numericInput = true;
                field->SetReplaceOnEntry(true);
            }
        }
        for (C3DUITextField* field : {m_amountMinField, m_amountMaxField})
        {
            SetFieldText(field, "");
            field->m_numericInput = true;
            field->SetReplaceOnEntry(true);
        }
    }

    // The order matters: the edit boxes are filled from the stored prize while the panel is up,
    // StepPrize(0) then brings a place below 0 from the file up to 0 and sets the arrows, and
    // LeaveCreateMode hides the panel last.
    ShowPrize();
    LoadEditFields();
    SetDisplayMode(m_durationFlag);
    StepPrize(0);
    m_createMode = 0;
    LeaveCreateMode();
}

// Once the main group is null, Tick returns at once and touches none of the other pointers. The
// prize list itself stays, since the destructor may still have to save it.
void CDurationPrizes::RequestDestroy()
{
    m_mainGroup = nullptr;
    m_nameField = nullptr;
    m_titleBar = nullptr;
    m_nameNode = nullptr;
    m_durationGroup = nullptr;
    m_timeMinGroup = nullptr;
    m_timeMaxGroup = nullptr;
    m_amountTimeNode = nullptr;
    m_nameEntryNode = nullptr;
    m_minNode = nullptr;
    m_maxNode = nullptr;
    m_nameEntryField = nullptr;
    m_amountMinField = nullptr;
    m_amountMaxField = nullptr;
    // The interface goes with the layer, so no element is kept past it.
    for (int32_t i = 0; i < PRIZE_CASES; ++i)
    {
        m_caseNodes[i] = nullptr;
        m_caseFields[i] = nullptr;
    }
    for (C3DUITextField*& field : m_timeFields)
        field = nullptr;
    for (C3DUIButton*& button : m_curveButtons)
        button = nullptr;
    m_curveGroup = nullptr;
    m_prizesGroup = nullptr;
    m_rightArrow = m_leftArrow = m_createPrizeButton = m_deletePrizeButton = nullptr;
    m_backButton = m_acceptButton = m_createButton = m_saveButton = nullptr;
    m_amountOrTimeGroup = m_amountButton = m_timeButton = m_panelDeleteButton = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

void CDurationPrizes::InstallPrizeFiles()
{
    std::string folder;
    if (!GetUserDataFolder(folder))
    {
        // Never folders of our own at the root of the file system.
        DebugPrintf("Prize lists: no documents folder; the prize lists are not copied.\n");
        return;
    }
    folder += "data/";
    CreatePathDirectories(folder.c_str());
    // The last argument is the Win32 flag that makes the copy fail when the target exists, so a
    // list the player has already changed is not replaced.
    for (const char* name : {AMOUNT_FILE, DURATION_FILE})
        platform::CopyFileA((std::string("data/") + name).c_str(), (folder + name).c_str(), true);
}

// The path's result is not checked: when nothing can be read there the list comes back empty and
// Activate falls back on the built-in prizes.
void CDurationPrizes::LoadPrizes()
{
    std::string path;
    GetPrizeListPath(m_listIsDuration, path);
    m_prizes = ReadPrizeList(path.c_str(), m_currentPrize);
}

namespace
{

// The edits are lost: the player is told over the next screen, as the prize-set editor tells them.
void ShowUnableToSave()
{
    if (CKWBWorld* world = GetKWBWorld())
        world->ShowMessage(PRIZE_SET_UNABLE_TO_SAVE, "", 0, true, 0, false, 0);
}

} // namespace

// Called on back and accept even when no prize was added or deleted, because the current place is
// stored as well. The data folder is created first, as it may not exist yet. On failure the
// changed mark stays and the caller gets false to tell the player.
bool CDurationPrizes::SavePrizes()
{
    std::string path;
    bool bSaved = false;
    if (!GetPrizeListPath(m_listIsDuration, path))
        DebugPrintf("Prize lists: no documents folder; the prize list is not saved.\n");
    else
    {
        std::string folder;
        GetUserDataFolder(folder);
        CreatePathDirectories((folder + "data/").c_str());
        bSaved = WritePrizeList(path.c_str(), m_prizes, m_currentPrize);
    }
    if (bSaved)
        m_listChanged = false;
    return bSaved;
}

// Writes the preview from m_edit, not from the stored list, so it has to be called after each
// change to the working copy. The alignment is set before the line is added so that the new text
// is laid out centred.
void CDurationPrizes::ComputeCaseTexts()
{
    const std::vector<std::string> texts = ComputePrizeCaseTexts(m_edit);
    for (int32_t i = 0; i < PRIZE_CASES; ++i)
    {
        C3DUITextField* field = m_caseFields[i];
        if (!field)
            continue;
        field->ClearLines();
        field->m_justification = TEXT_JUSTIFY_CENTERED;
        field->RelayoutLines(true);
        field->AppendLine(texts[size_t(i)].c_str());
    }
}

// Sets the game type of the working copy as well as the look of the panel: of the time groups and
// the amount boxes, one pair is shown and the other hidden. The case texts are computed again at
// the end because the game type decides both their formula and their wording.
void CDurationPrizes::SetDisplayMode(int32_t gameType)
{
    if (!m_mainGroup)
        return;
    m_edit.m_gameType = gameType;
    m_durationFlag = gameType;
    if (m_amountTimeNode)
        m_amountTimeNode->SetMultitextureIndex("multitexture_amountTime", gameType);
    if (m_timeMinGroup && m_timeMaxGroup && m_amountMinField && m_amountMaxField)
    {
        const bool bDuration = gameType == PRIZE_GAME_DURATION;
        m_timeMinGroup->SetState(bDuration ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
        m_timeMaxGroup->SetState(bDuration ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
        m_amountMinField->SetState(bDuration ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
        m_amountMaxField->SetState(bDuration ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
    }
    ComputeCaseTexts();
}

// Takes a fresh copy of the current prize, so edits in m_edit that were not appended are lost.
// With a place outside the list the working copy stays as it was and its name is shown.
void CDurationPrizes::ShowPrize()
{
    if (m_currentPrize >= 0 && m_currentPrize < int32_t(m_prizes.size()))
        m_edit = m_prizes[size_t(m_currentPrize)];
    if (!m_mainGroup)
        return;
    SetFieldText(m_nameField, m_edit.m_name);
    SetFieldText(m_nameEntryField, m_edit.m_name);
}

// Fills the whole create panel from the current prize, so a new prize starts with that one's range
// and curve. A curve outside 0 to 2 leaves the selection alone, and create mode's Tick then takes
// over whichever curve button is selected. The name entry is not touched here.
void CDurationPrizes::LoadEditFields()
{
    if (m_currentPrize >= 0 && m_currentPrize < int32_t(m_prizes.size()))
        m_edit = m_prizes[size_t(m_currentPrize)];
    if (m_curveGroup && m_edit.m_curve >= 0 && m_edit.m_curve < 3)
        m_curveGroup->SelectButton(CURVE_BUTTONS[m_edit.m_curve], false);
    SetDisplayMode(m_edit.m_gameType);
    for (int32_t k = 0; k < 4; ++k)
    {
        if (m_timeFields[k])
            m_timeFields[k]->SetLineInt(m_edit.m_minTime[k], 0, false);
        if (m_timeFields[4 + k])
            m_timeFields[4 + k]->SetLineInt(m_edit.m_maxTime[k], 0, false);
    }
    SetFieldText(m_amountMinField, FormatAmount(m_edit.m_minAmount));
    SetFieldText(m_amountMaxField, FormatAmount(m_edit.m_maxAmount));
}

// Moves by delta and stops at the ends of the list; 0 just brings the place into range and
// refreshes the buttons. Other methods use it for that, so it is the one place where the arrows
// and the delete button follow the position.
void CDurationPrizes::StepPrize(int32_t delta)
{
    if (!m_mainGroup || !m_nameField)
        return;
    const int32_t last = int32_t(m_prizes.size()) - 1;
    // Added in 64 bits, because a place read from the file can lie at the 32-bit limit. The lower
    // end is checked last, so an empty list, whose last place is -1, gives 0.
    int64_t index = int64_t(m_currentPrize) + delta;
    if (index > last)
        index = last;
    if (index < 0)
        index = 0;
    m_currentPrize = int32_t(index);
    // The prize is copied and drawn again only when the place differs from the one on screen. A
    // change to the list that keeps the place therefore needs a step away and back, as DeletePrize
    // does.
    if (m_currentPrize != m_shownPrize)
    {
        m_shownPrize = m_currentPrize;
        ShowPrize();
        ComputeCaseTexts();
    }
    SetElementState(m_rightArrow, m_currentPrize >= last ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
    SetElementState(m_leftArrow, m_currentPrize <= 0 ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
    if (!m_deletePrizeButton)
        return;
    // The first two places have no delete button. For the others it is shown only if it was
    // hidden, so that a highlight on it is not reset at each step.
    if (m_currentPrize < 2)
        m_deletePrizeButton->SetState(UI_STATE_HIDDEN);
    else if (m_deletePrizeButton->GetState() == UI_STATE_HIDDEN)
        m_deletePrizeButton->SetState(UI_STATE_NORMAL);
}

// Place 0 is refused because there is no earlier prize to step back to while the entry is removed.
void CDurationPrizes::DeletePrize()
{
    if (m_currentPrize <= 0 || m_currentPrize >= int32_t(m_prizes.size()))
        return;
    const int32_t removed = m_currentPrize;
    // Stepping away first makes the second step land on a place that counts as new. With five
    // prizes and place 3 it goes to 2, erases 3 and returns to 3, which now holds the former prize
    // 4. If the last one, 4, is removed, it goes to 3 and stays there, as the list now ends at
    // that place.
    StepPrize(-1);
    m_prizes.erase(m_prizes.begin() + removed);
    m_listChanged = true;
    StepPrize(+1);
}

// Swaps the list's controls for the edit panel and prepares a new prize from the current one. The
// caller has already put the prompt into the name entry. The single buttons are hidden after their
// group has been shown, so that showing the group cannot undo it.
void CDurationPrizes::EnterCreateMode()
{
    SetElementState(m_prizesGroup, UI_STATE_HIDDEN);
    SetElementState(m_durationGroup, UI_STATE_NORMAL);
    SetElementState(m_nameEntryField, UI_STATE_NORMAL);
    SetElementState(m_backButton, UI_STATE_HIDDEN);
    SetElementState(m_acceptButton, UI_STATE_HIDDEN);
    SetElementState(m_createPrizeButton, UI_STATE_HIDDEN);
    SetElementState(m_deletePrizeButton, UI_STATE_HIDDEN);
    SetElementState(m_amountButton, UI_STATE_HIDDEN);
    SetElementState(m_timeButton, UI_STATE_HIDDEN);
    SetElementState(m_panelDeleteButton, UI_STATE_HIDDEN);
    SetElementState(m_createButton, UI_STATE_NORMAL);
    if (m_nameEntryNode)
    {
        m_nameEntryNode->SetState(UI_STATE_NORMAL);
        if (CMeshInstance* node = m_nameEntryNode->GetNode())
            node->SetAnimation("prize", true, 1.0f, 0.0f, 0.0f);
    }
    // This also copies the current prize's name into m_edit. The name entry still holds the
    // prompt, so ValidateEditFields replaces the copied name at the next tick.
    LoadEditFields();
    ComputeCaseTexts();
    // The name is what a player types first: the entry takes the keyboard as it opens, and typing
    // replaces the "Enter Prize" prompt instead of adding to it.
    SetElementState(m_nameEntryField, UI_STATE_SELECTED);
    if (m_nameEntryField && FieldFirstLine(m_nameEntryField) == PRIZE_ENTER_NAME)
        m_nameEntryField->ArmReplace();
    m_keyboardField = m_nameEntryField;
    // Marks and notes left from an earlier edit are dropped, or the first tick would read boxes
    // nobody has entered and show an old message.
    m_amountWasEdited[0] = m_amountWasEdited[1] = false;
    m_timeWasEdited[0] = m_timeWasEdited[1] = false;
    m_amountNote[0].clear();
    m_amountNote[1].clear();
    for (const char* (&side)[4] : m_timeNote)
        std::fill(std::begin(side), std::end(side), nullptr);
}

// The first selected box of the create panel, or null; the name and the amounts are looked at
// before the time parts. Boxes that were not found are skipped.
C3DUITextField* CDurationPrizes::SelectedPanelField() const
{
    for (C3DUITextField* field : {m_nameEntryField, m_amountMinField, m_amountMaxField})
        if (field && field->GetState() == UI_STATE_SELECTED)
            return field;
    for (C3DUITextField* field : m_timeFields)
        if (field && field->GetState() == UI_STATE_SELECTED)
            return field;
    return nullptr;
}

// Keeps typing going in create mode after a click on something else, such as a curve button, has
// deselected the box: the next key selects the last box again before the base class hands the key
// out. Escape is the way to leave a box for good.
void CDurationPrizes::HandleInput(CInputEvent& event)
{
    // Noted before the base class runs, since that may consume the event and the Escape check
    // below still has to know it was a key.
    const bool bKey = event.m_code == RAW_KEY_EVENT && !event.IsConsumed();
    if (m_createMode && bKey && m_keyboardField && !SelectedPanelField() &&
        m_keyboardField->GetState() != UI_STATE_HIDDEN)
    {
        // Back to the box as it was left: a number box clicked into earlier is not offered for
        // replacing again.
        const bool bArmed = m_keyboardField->IsReplaceArmed();
        m_keyboardField->SetState(UI_STATE_SELECTED);
        m_keyboardField->SetReplaceArmed(bArmed);
    }
    C3DUIActionLayer::HandleInput(event);
    if (!m_createMode)
        return;
    // Remembers the box that has the keyboard after the event. If none has and the key was Escape,
    // the memory is cleared, so that the next key does not bring the box back; after a click
    // elsewhere it is kept.
    if (C3DUITextField* selected = SelectedPanelField())
        m_keyboardField = selected;
    else if (bKey && int32_t(event.m_x) == KEY_ESCAPE)
        m_keyboardField = nullptr;
}

// Undoes EnterCreateMode by showing the list's controls and hiding the panel. It does not reset
// m_createMode; the callers do that first.
void CDurationPrizes::LeaveCreateMode()
{
    SetElementState(m_prizesGroup, UI_STATE_NORMAL);
    SetElementState(m_durationGroup, UI_STATE_HIDDEN);
    SetElementState(m_nameEntryField, UI_STATE_HIDDEN);
    SetElementState(m_backButton, UI_STATE_NORMAL);
    SetElementState(m_acceptButton, UI_STATE_NORMAL);
    SetElementState(m_createPrizeButton, UI_STATE_NORMAL);
    SetElementState(m_deletePrizeButton, UI_STATE_NORMAL);
    SetElementState(m_createButton, UI_STATE_HIDDEN);
    SetElementState(m_nameEntryNode, UI_STATE_HIDDEN);
    SetElementState(m_amountButton, UI_STATE_HIDDEN);
    SetElementState(m_timeButton, UI_STATE_HIDDEN);
    m_keyboardField = nullptr;
    // Must follow the line that shows the delete button, because it hides the button again for the
    // first two places.
    StepPrize(0);
}

// Lights the marker beside a box while the player is typing in it. Called on every tick for the
// amounts; the time sides do the same for four boxes at once.
void CDurationPrizes::UpdateFieldMarker(CUINode* node, C3DUITextField* field)
{
    if (!node || !field)
        return;
    node->QueueClip(field->GetState() == UI_STATE_SELECTED ? "selected" : "idle", false, 1.0f, false);
}

// Tells the player that an entry was changed and what value stands now. The message is itself the
// format, so it may take one string and no other argument; a longer result is cut to 159
// characters.
void CDurationPrizes::SayKept(const char* message, const std::string& kept)
{
    char text[160];
    std::snprintf(text, sizeof(text), message, kept.c_str());
    if (CKWBWorld* world = GetKWBWorld())
        world->ShowMessage(text, "", 0, true, 0, false, 0);
    // The message came between the click that left the box and the box that click went into: once
    // it is closed, the next click into that box is its first, and what is typed replaces its value.
    if (C3DUITextField* entered = SelectedPanelField())
        entered->RestartEntry();
}

// Reads the four boxes of one side into time and reports corrections. The flags and notes belong
// to the caller because they last over several ticks: a note is made while the player types and
// said once that box is left. If a box is missing, nothing is read and the marker stays idle.
void CDurationPrizes::ValidateTimeSide(C3DUIButtonGroup* group, const char* prefix, uint8_t (&time)[4],
                                       CUINode* node, bool& wasEdited, const char* (&notes)[4])
{
    C3DUITextField* fields[4] = {};
    bool all = true;
    bool editing = false;
    for (int32_t k = 0; k < 4; ++k)
    {
        fields[k] = Find<C3DUITextField>(group, (std::string(prefix) + TIME_UNITS[k]).c_str());
        ForceZeroField(fields[k]);
        all = all && fields[k];
        editing = editing || (fields[k] && fields[k]->GetState() == UI_STATE_SELECTED);
    }
    // A side left in this tick is read once more, so that what was typed just before counts.
    const bool take = editing || wasEdited;
    wasEdited = editing;
    // A side that was not entered is not read. This keeps a part above 99 that came from the file,
    // which allows values up to PRIZE_TIME_MAX; once one box of the side is entered, all four are
    // read and held to what can be typed.
    if (all && take)
    {
        for (int32_t k = 0; k < 4; ++k)
        {
            const std::string typed = FieldFirstLine(fields[k]);
            // Comparing the text before and after the cut shows whether something was lost.
            // Refused letters are looked at second, so their note wins if both happened, and the
            // count is reset so that they are reported once.
            TruncateField(fields[k], PRIZE_TIME_LENGTH);
            if (FieldFirstLine(fields[k]) != typed)
                notes[k] = PRIZE_TIME_RANGE;
            // Letters the box refused are said as the amounts say them.
            if (fields[k]->m_refusedCharacters > 0)
            {
                fields[k]->m_refusedCharacters = 0;
                notes[k] = PRIZE_TIME_DIGITS;
            }
        }
        // Days, hours, minutes, seconds. A part that is no number from 0 to 99 (a minus, a fraction)
        // counts as the range's nearer end, never wrapped into the byte; once its box is left the
        // box shows that value and the player is told.
        std::string kept;
        const char* said = nullptr;
        // Seconds come last, so if several boxes need a message in the same tick the last of them
        // supplies it; all of them are corrected and their notes cleared. For example "-5" in a
        // box that was left becomes "0" with the range message.
        for (int32_t k : {TIME_DAYS, TIME_HOURS, TIME_MINUTES, TIME_SECONDS})
        {
            const std::string text = FieldFirstLine(fields[k]);
            int32_t value = 0;
            const bool bInRange = ReadTimePart(text, value);
            if (fields[k]->GetState() != UI_STATE_SELECTED && (!bInRange || notes[k]))
            {
                if (!bInRange)
                {
                    SetFieldText(fields[k], std::to_string(value));
                    notes[k] = PRIZE_TIME_RANGE;
                }
                kept = FieldFirstLine(fields[k]);
                said = notes[k];
                notes[k] = nullptr;
            }
            // The value is taken while the player is still typing, already held to 0 to 99, so the
            // preview follows each key; just the message waits until the box is left.
            if (uint8_t(value) != time[k])
            {
                time[k] = uint8_t(value);
                ComputeCaseTexts();
            }
        }
        // Said after the loop, when all four parts are stored, so a tick brings at most one
        // message for this side.
        if (said)
            SayKept(said, kept);
    }
    if (node)
        node->QueueClip(all && editing ? "selected" : "idle", false, 1.0f, false);
}

// Runs on each tick of create mode and copies the boxes into m_edit, computing the case texts
// again when a value differs. Which boxes are read depends on the working copy's game type, the
// same one SetDisplayMode used to choose the visible pair.
void CDurationPrizes::ValidateEditFields()
{
    TruncateField(m_nameEntryField, PRIZE_NAME_LENGTH);
    const std::string name = FieldFirstLine(m_nameEntryField);
    if (strcasecmp(name.c_str(), m_edit.m_name.c_str()) != 0)
    {
        m_edit.m_name = name;
        ComputeCaseTexts();
    }
    if (m_edit.m_gameType == PRIZE_GAME_QUANTITY)
    {
        for (int32_t side = 0; side < 2; ++side)
        {
            // Side 0 is the minimum and side 1 the maximum; the reference lets the same steps
            // write to either amount in m_edit.
            C3DUITextField* field = side == 0 ? m_amountMinField : m_amountMaxField;
            double& amount = side == 0 ? m_edit.m_minAmount : m_edit.m_maxAmount;
            UpdateFieldMarker(side == 0 ? m_minNode : m_maxNode, field);
            std::string& note = m_amountNote[side];
            const std::string typed = FieldFirstLine(field);
            TruncateField(field, PRIZE_AMOUNT_LENGTH);
            if (FieldFirstLine(field) != typed)
                note = PRIZE_AMOUNT_CUT;
            if (field && field->m_refusedCharacters > 0)
            {
                field->m_refusedCharacters = 0;
                note = PRIZE_AMOUNT_DIGITS;
            }
            // Comes before the reading below, so a box left empty is already "0" when it is read
            // for the last time.
            ForceZeroField(field);
            // A box left in this tick is read once more, so that what was typed just before counts.
            const bool editing = field && field->GetState() == UI_STATE_SELECTED;
            const bool take = field && (editing || m_amountWasEdited[side]);
            m_amountWasEdited[side] = editing;
            // The box shows whole numbers, so an amount of 2.5 from the file appears as 3. As
            // boxes that were not entered are not read, the 2.5 stays until the player clicks into
            // the box.
            if (take)
            {
                // An amount below 0 is never taken (nor a minus sign while its digits may follow):
                // once the box is left it shows the amount kept.
                const std::string text = FieldFirstLine(field);
                const double value = ParseDouble(text.c_str());
                // With 40 stored, typing "-" or "-5" changes nothing while the box is selected.
                // When the box is left with "-5" it goes back to "40" and the message is noted;
                // left with a lone "-", ForceZeroField has already made it "0" and 0 is taken.
                const bool bNegative = value < 0.0 || (editing && text.find('-') != std::string::npos);
                if (value < 0.0 && !editing)
                {
                    SetFieldText(field, FormatAmount(amount));
                    note = PRIZE_AMOUNT_BELOW_ZERO;
                }
                else if (!bNegative && value != amount)
                {
                    amount = value;
                    ComputeCaseTexts();
                }
                // The note may be several ticks old, from a cut or a refused letter. It is said
                // once the box is left, with the text the box then holds, and cleared so that it
                // is not repeated.
                if (!editing && !note.empty())
                {
                    SayKept(note.c_str(), FieldFirstLine(field));
                    note.clear();
                }
            }
        }
    }
    else if (m_timeMinGroup && m_timeMaxGroup && m_minNode && m_maxNode)
    {
        ValidateTimeSide(m_timeMinGroup, "textfield_timeMin_", m_edit.m_minTime, m_minNode,
                         m_timeWasEdited[0], m_timeNote[0]);
        ValidateTimeSide(m_timeMaxGroup, "textfield_timeMax_", m_edit.m_maxTime, m_maxNode,
                         m_timeWasEdited[1], m_timeNote[1]);
    }
}

// Hides the boxes of the kind not being edited. Showing the panel can bring them back, so Tick
// calls this before the base class and again after the boxes have been read.
void CDurationPrizes::HideOtherPair()
{
    if (m_durationFlag)
    {
        SetElementState(m_amountMinField, UI_STATE_HIDDEN);
        SetElementState(m_amountMaxField, UI_STATE_HIDDEN);
    }
    else
    {
        SetElementState(m_timeMinGroup, UI_STATE_HIDDEN);
        SetElementState(m_timeMaxGroup, UI_STATE_HIDDEN);
    }
}

// Hides what does not belong to the mode, lets the base class update the elements and then acts on
// the pressed buttons. Create mode returns before the list's buttons are looked at, so accept,
// back, the arrows and delete work in list mode only.
void CDurationPrizes::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    SetElementState(m_amountButton, UI_STATE_HIDDEN);
    SetElementState(m_timeButton, UI_STATE_HIDDEN);
    SetElementState(m_panelDeleteButton, UI_STATE_HIDDEN);
    HideOtherPair();
    C3DUIActionLayer::Tick(seconds);

    if (m_createMode)
    {
        // The boxes are read before the buttons, so that what was typed just before pressing
        // BUT_CREATE is part of the prize that is stored.
        ValidateEditFields();
        HideOtherPair();
        for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
        {
            if (!IsButtonID(id, "BUT_CREATE"))
                continue;
            // An emptied name box still gives the prize a visible name: the prompt's own text.
            if (m_edit.m_name.empty())
                m_edit.m_name = PRIZE_ENTER_NAME;
            m_prizes.push_back(m_edit);
            m_listChanged = true;
            // Taking the button out of its pressed state keeps the same press from being handled
            // again; LeaveCreateMode then hides it.
            SetElementState(m_createButton, UI_STATE_OVER);
            m_createMode = 0;
            LeaveCreateMode();
            // StepPrize stops at the end of the list, so the large step lands on the prize just
            // appended and shows it.
            StepPrize(10000);
            break;
        }
        // The curve is read from the buttons only when the button of the stored curve is no longer
        // selected. A stored curve outside 0 to 2 has no button, so the selected one is taken over
        // at the first tick.
        const bool curveShown = m_edit.m_curve >= 0 && m_edit.m_curve < 3 && m_curveButtons[m_edit.m_curve] &&
                                m_curveButtons[m_edit.m_curve]->IsSelected();
        if (!curveShown)
        {
            for (int32_t curve = 0; curve < 3; ++curve)
            {
                if (m_curveButtons[curve] && m_curveButtons[curve]->IsSelected())
                {
                    m_edit.m_curve = curve;
                    ComputeCaseTexts();
                    break;
                }
            }
        }
        return;
    }

    // At most one of these buttons is handled in a tick. Leaving at once also matters because a
    // change of screen ends the use of this layer's elements.
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_ACCEPT"))
        {
            // The result is kept in a local and used after ChangeScreen, since a message shown
            // earlier would not stand over the next screen.
            const bool bSaved = SavePrizes();
            if (CKWBWorld* world = GetKWBWorld())
            {
                std::vector<CPrizeEntry>& prizes = world->GetCustomPrizes();
                // The game's labels are taken from the fields as shown, so they match the preview
                // exactly. This has to happen before ChangeScreen, while the fields still exist,
                // and stops at the shorter of the two lists.
                for (int32_t i = 0; i < PRIZE_CASES && i < int32_t(prizes.size()); ++i)
                    prizes[size_t(i)].m_label = FieldFirstLine(m_caseFields[i]);
            }
            ChangeScreen(
                *this,
                new CGuestSetup(m_durationFlag ? GAME_MODE_DURATION_PRIZE : GAME_MODE_QUANTITY_PRIZE, -1));
            if (!bSaved)
                ShowUnableToSave();
            return;
        }
        if (IsButtonID(id, "BUT_BACK"))
        {
            const bool bSaved = SavePrizes();
            ChangeScreen(*this, new CCustomGames());
            if (!bSaved)
                ShowUnableToSave();
            return;
        }
        if (IsButtonID(id, "BUT_ARROW_L") || IsButtonID(id, "BUT_ARROW_R"))
        {
            // StepPrize also gives both arrows a new state, which releases the one that was
            // pressed.
            StepPrize(IsButtonID(id, "BUT_ARROW_L") ? -1 : +1);
            return;
        }
        if (IsButtonID(id, "BUT_DeletePrize"))
        {
            // Set before DeletePrize, whose steps may hide the button when the place falls below
            // 2; the other way round it would show again.
            SetElementState(m_deletePrizeButton, UI_STATE_OVER);
            DeletePrize();
            return;
        }
        if (IsButtonID(id, "BUT_CreatePrize"))
        {
            m_createMode = 1;
            // The prompt has to be in the box before EnterCreateMode, which compares the text with
            // it to decide whether typing replaces it.
            SetFieldText(m_nameEntryField, PRIZE_ENTER_NAME);
            SetElementState(m_createPrizeButton, UI_STATE_OVER);
            EnterCreateMode();
            return;
        }
    }
}
