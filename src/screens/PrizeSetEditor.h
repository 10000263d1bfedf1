// The prize-set editor of the customised game with 26 prizes: the players page through the prize
// sets of the per-user "data/sets/" folder, edit a set's 26 prizes in place (the set is saved each
// time a prize stops being edited), create and delete their own sets, and accept one into the
// world's custom prize list. Set files are outside input: an unreadable one shows "Click to change".
// Every save is written beside the file and renamed over it, so a failed save keeps the old set.
#pragma once

#include "ui/UIActionLayer.h"

#include <cstdint>
#include <string>
#include <vector>

class C3DUIButton;
class C3DUIButtonGroup;
class C3DUITextField;
class CUINode;

constexpr int32_t PRIZE_SET_PRIZES = 26;
constexpr int32_t PRIZE_SET_PRIZE_LENGTH = 22;
constexpr int32_t PRIZE_SET_NAME_LENGTH = 15;
// The INI reader's value buffer: at most 127 characters of a value are used.
constexpr uint32_t PRIZE_SET_VALUE_SIZE = 128;
constexpr const char* PRIZE_SET_EMPTY_PRIZE = "Click to change";
constexpr const char* PRIZE_SET_DEFAULT_NAME = "Foot Rub";
constexpr const char* PRIZE_SET_EXISTS = "Prize Set already exists.";
constexpr const char* PRIZE_SET_UNABLE_TO_SAVE = "Unable to save.";
constexpr const char* PRIZE_SET_UNABLE_TO_DELETE = "Unable to delete.";

// The sets that come with the program, read from "data/sets/" below the working folder.
extern const char* const BUILT_IN_PRIZE_SETS[4];

// The per-user "data/sets/" folder (ending in '/'); false when the documents folder is unknown.
bool GetPrizeSetFolder(std::string& folder);
// A prize of a set file: its number (1 to 26) and its text.
struct CNumberedPrize
{
    int32_t m_number;
    std::string m_text;
};
// The set file's text: "[SetName]", "SetName=" and the name, "[Prizes]", then "prize%i=%s" for each
// prize, each line ending in CR LF.
std::string FormatPrizeSet(const std::string& name, const std::vector<CNumberedPrize>& prizes);
// Every '[' becomes '(' and every ']' becomes ')'.
std::string ReplaceBrackets(std::string text);
// Cuts a field's first line to at most length characters; the field keeps that line alone.
void TruncateField(C3DUITextField* field, int32_t length);
// The field's first line; empty without field or lines.
std::string FieldFirstLine(const C3DUITextField* field);

struct CPrizeSetEntry
{
    int32_t m_custom = 1; // 1: made by the players, may be deleted; 0: built in
    std::string m_path;
};

class CCustomPrizes : public C3DUIActionLayer
{
public:
    CCustomPrizes() = default;
    // A prize still being typed as the program ends (its window closed) is written into its set.
    ~CCustomPrizes() override;

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    void RequestDestroy() override;

    // Copies the built-in sets into the per-user folder, never over a file that is there.
    void InstallBuiltInSets();
    // Rebuilds the set list from the folder (writing default.ini when it holds no set) and shows the
    // current set.
    void LoadSetList();
    void CreateDefaultSet();
    // The current set's prizes and name into the fields.
    void ShowSet();
    // The fields into the current set's file when they changed since it was shown or written;
    // "Unable to save." when it cannot be written (the fields keep what was typed).
    void SaveSet();
    // The same without a word on screen; false when the file could not be written.
    bool WriteSet();
    // Moves the current set, clamped to the list, and updates the arrows and the delete button.
    void StepSet(int32_t delta);
    // 0 browsing and editing, 1 entering the name of a new set (the name it shows is a proposal that
    // typing replaces).
    void SetMode(int32_t mode);
    // A set file named by the name entry field ("Foot Rub" when it is empty) becomes current.
    void CreateSet();
    // Deletes the current set's file and rebuilds the list; "Unable to delete." when the file stays.
    void DeleteSet();
    // The marker follows the field: "selected" while it is edited (and the field is cut to 22
    // characters), else "idle". True while it is edited.
    bool UpdatePrizeMarker(CUINode* node, C3DUITextField* field);

    int32_t m_currentSet = 0;
    int32_t m_editingCount = 0;
    int32_t m_mode = 0;
    C3DUIButtonGroup* m_mainGroup = nullptr;
    CUINode* m_prizeNodes[PRIZE_SET_PRIZES] = {};
    C3DUITextField* m_prizeFields[PRIZE_SET_PRIZES] = {};
    std::vector<CPrizeSetEntry> m_sets;
    C3DUITextField* m_setNameField = nullptr;
    CUINode* m_titleBar = nullptr;
    CUINode* m_setNameNode = nullptr;
    C3DUIButton* m_rightArrow = nullptr;
    C3DUIButton* m_leftArrow = nullptr;
    C3DUIButton* m_createSetButton = nullptr;
    C3DUIButton* m_deleteSetButton = nullptr;
    C3DUIButton* m_saveButton = nullptr;
    C3DUIButton* m_createButton = nullptr;
    C3DUIButton* m_acceptButton = nullptr;
    C3DUIButton* m_backButton = nullptr;
    C3DUIButtonGroup* m_durationGroup = nullptr;
    C3DUIButtonGroup* m_timeMinGroup = nullptr;
    C3DUIButtonGroup* m_timeMaxGroup = nullptr;
    CUINode* m_amountTimeNode = nullptr;
    CUINode* m_nameEntryNode = nullptr;
    CUINode* m_amountMinNode = nullptr;
    CUINode* m_amountMaxNode = nullptr;
    C3DUITextField* m_nameEntryField = nullptr;
    C3DUITextField* m_amountMinField = nullptr;
    C3DUITextField* m_amountMaxField = nullptr;

private:
    // "Default Prize %d" for prizes never changed; then on to the guest setup.
    void Accept();
    void ShowMessage(const char* message);
    // The set name and the prizes as the fields hold them.
    std::vector<std::string> FieldTexts() const;

    // The fields as the current set was shown or last written: a set is written only when they
    // changed, so browsing past a set that cannot be written says nothing.
    std::vector<std::string> m_writtenTexts;
};
