// The prize editor of the quantity and duration games: one prize (a name, a minimum, a maximum and a
// curve) becomes the 26 case texts of a game. The players page through the prizes of the per-user
// "data/AmountSets.ini" or "data/DurationSets.ini", create and delete prizes and accept one. The
// list is written when the screen is left by accept or back, and, when prizes were created or
// deleted since, when it goes with the program; as one whole file renamed over the old one. The
// list files are outside input: unreadable entries are skipped, never trusted.
#pragma once

#include "ui/UIActionLayer.h"

#include <cstdint>
#include <string>
#include <vector>

class C3DUIButton;
class C3DUIButtonGroup;
class C3DUITextField;
class CUINode;

constexpr int32_t PRIZE_GAME_QUANTITY = 0;
constexpr int32_t PRIZE_GAME_DURATION = 1;
constexpr int32_t PRIZE_CASES = 26;
constexpr int32_t PRIZE_NAME_LENGTH = 12;
constexpr int32_t PRIZE_AMOUNT_LENGTH = 7;
// Time parts are stored as bytes (a list file may hold up to 255); a box takes two digits.
constexpr int32_t PRIZE_TIME_LENGTH = 2;
constexpr int32_t PRIZE_TIME_MAX = 255;
constexpr int32_t PRIZE_TIME_TYPED_MAX = 99;
// Said when a box is left holding less than was typed or than it showed, with the value kept.
constexpr const char* PRIZE_TIME_RANGE = "Days, hours, minutes and seconds take whole numbers from 0 to 99: %s was kept.";
constexpr const char* PRIZE_TIME_DIGITS = "Days, hours, minutes and seconds take digits only: %s was kept.";
constexpr const char* PRIZE_AMOUNT_CUT = "Amounts take at most 7 characters: %s was kept.";
constexpr const char* PRIZE_AMOUNT_BELOW_ZERO = "Amounts cannot be below 0: %s was kept.";
constexpr const char* PRIZE_AMOUNT_DIGITS = "Amounts take digits only: %s was kept.";
// Profile values are read into buffers of this size.
constexpr uint32_t PRIZE_VALUE_SIZE = 128;
// A list longer than this is not read further: a damaged count must not stall the screen.
constexpr int32_t PRIZE_LIST_MAX = 1000;
constexpr const char* PRIZE_ENTER_NAME = "Enter Prize";

// Indices of the time bytes.
enum
{
    TIME_SECONDS,
    TIME_MINUTES,
    TIME_HOURS,
    TIME_DAYS
};

struct CPrizeRecord
{
    std::string m_name;
    int32_t m_gameType = PRIZE_GAME_QUANTITY;
    double m_minAmount = 1.0;
    double m_maxAmount = 26.0;
    uint8_t m_minTime[4] = {}; // seconds, minutes, hours, days
    uint8_t m_maxTime[4] = {};
    int32_t m_curve = 0; // 0 and 1 bend the values toward one end, any other steps them evenly
};

// "0" below 0.5 in size, else the value rounded to a whole number.
std::string FormatAmount(double value);
// "dd:hh:mm:ss" with days, "hh:mm:ss" with hours, else "mm:ss".
std::string FormatDuration(uint32_t seconds);
// The time bytes as seconds.
uint32_t PrizeTimeSeconds(const uint8_t (&time)[4]);
// The 26 case texts of a prize, from the minimum at position 0 to the maximum at 25.
std::vector<std::string> ComputePrizeCaseTexts(const CPrizeRecord& prize);
// The two prizes of a list file that yields none.
std::vector<CPrizeRecord> BuiltInPrizes(bool bDuration);
// The per-user list file of the kind; false when the documents folder is unknown.
bool GetPrizeListPath(bool bDuration, std::string& path);
// Reads the list and the index of the last prize played (clamped to the list unless below 1). Time
// parts outside 0 to 255 are held at the nearer end.
std::vector<CPrizeRecord> ReadPrizeList(const char* path, int32_t& current);
// Writes the whole list: the file is changed key by key in memory and replaced once, so sections
// beyond the count stay and a failed write keeps the old file. False when it could not be written.
bool WritePrizeList(const char* path, const std::vector<CPrizeRecord>& prizes, int32_t current);
// The field becomes "0" when it is not being edited and does not read as a number other than 0.
void ForceZeroField(C3DUITextField* field);

class CDurationPrizes : public C3DUIActionLayer
{
public:
    CDurationPrizes() = default;
    // Prizes created or deleted and not yet written are written as the program ends.
    ~CDurationPrizes() override;

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // While a prize is created, a key that comes when no box has the keyboard (a button of the panel
    // was clicked) goes to the box that had it last.
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;

    void InstallPrizeFiles();
    void LoadPrizes();
    // False when the list could not be written.
    bool SavePrizes();
    // The current prize into the editing record, its name into the name fields.
    void ShowPrize();
    // The current prize into the editing record and the editing panel.
    void LoadEditFields();
    // 0 quantity, 1 duration: the panel's fields for the kind, then the case texts.
    void SetDisplayMode(int32_t gameType);
    // Moves the current prize, clamped to the list; updates the arrows and the delete button.
    void StepPrize(int32_t delta);
    // Removes the current prize unless it is the first.
    void DeletePrize();
    void EnterCreateMode();
    void LeaveCreateMode();
    void UpdateFieldMarker(CUINode* node, C3DUITextField* field);
    // Applies the panel's edits (name 12, amounts 7, time parts 2 characters) to the editing record.
    void ValidateEditFields();
    // The editing record's case texts into the 26 case fields, centred.
    void ComputeCaseTexts();

    C3DUIButtonGroup* m_mainGroup = nullptr;
    CUINode* m_caseNodes[PRIZE_CASES] = {};
    C3DUITextField* m_caseFields[PRIZE_CASES] = {};
    int32_t m_currentPrize = 0;
    int32_t m_shownPrize = -1;
    std::vector<CPrizeRecord> m_prizes;
    CPrizeRecord m_edit = MakeInitialRecord();
    int32_t m_createMode = 0;
    int32_t m_durationFlag = 0;
    // The list file is the one the screen was opened for, whatever kind a prize in it claims.
    bool m_listIsDuration = false;
    C3DUITextField* m_nameField = nullptr;
    CUINode* m_titleBar = nullptr;
    CUINode* m_nameNode = nullptr;
    C3DUIButton* m_rightArrow = nullptr;
    C3DUIButton* m_leftArrow = nullptr;
    C3DUIButton* m_createPrizeButton = nullptr;
    C3DUIButton* m_deletePrizeButton = nullptr;
    C3DUIButtonGroup* m_durationGroup = nullptr;
    C3DUIButtonGroup* m_prizesGroup = nullptr;
    C3DUIButton* m_backButton = nullptr;
    C3DUIButton* m_acceptButton = nullptr;
    C3DUIButton* m_createButton = nullptr;
    C3DUIButton* m_saveButton = nullptr;
    C3DUIButtonGroup* m_timeMinGroup = nullptr;
    C3DUIButtonGroup* m_timeMaxGroup = nullptr;
    C3DUITextField* m_timeFields[8] = {}; // seconds, minutes, hours, days of the minimum, then the maximum
    C3DUIElement* m_amountOrTimeGroup = nullptr;
    C3DUIElement* m_amountButton = nullptr;
    C3DUIElement* m_timeButton = nullptr;
    // "But_delete" of the panel, kept hidden with the amount and time buttons.
    C3DUIElement* m_panelDeleteButton = nullptr;
    CUINode* m_amountTimeNode = nullptr;
    CUINode* m_nameEntryNode = nullptr;
    CUINode* m_minNode = nullptr;
    CUINode* m_maxNode = nullptr;
    C3DUITextField* m_nameEntryField = nullptr;
    C3DUITextField* m_amountMinField = nullptr;
    C3DUITextField* m_amountMaxField = nullptr;
    C3DUIButtonGroup* m_curveGroup = nullptr;
    C3DUIButton* m_curveButtons[3] = {};
    // The box of the editing panel that had the keyboard last; null after Escape.
    C3DUITextField* m_keyboardField = nullptr;
    // Prizes were created or deleted since the list was read or written.
    bool m_listChanged = false;
    // Minimum, maximum: a box was being edited at the last tick, so its value is taken in the tick
    // it is left, whatever else that tick brought.
    bool m_amountWasEdited[2] = {};
    bool m_timeWasEdited[2] = {};
    // Minimum, maximum: what to tell the player once the box is left (empty: nothing).
    std::string m_amountNote[2];
    // Minimum, maximum: what to tell the player of each time box once it is left (null: nothing).
    const char* m_timeNote[2][4] = {};

private:
    static CPrizeRecord MakeInitialRecord();
    // Hides the amount fields for durations, the time groups for quantities.
    void HideOtherPair();
    void ValidateTimeSide(C3DUIButtonGroup* group, const char* prefix, uint8_t (&time)[4], CUINode* node,
                          bool& wasEdited, const char* (&notes)[4]);
    // The message, its %s the value kept.
    void SayKept(const char* message, const std::string& kept);
    // The box of the editing panel (name entry, amounts, time parts) that has the keyboard, or null.
    C3DUITextField* SelectedPanelField() const;
};
