// The on-screen message layer: three 2-D text fields over everything else, a bottom strip whose
// lines move up and drop out, a centre box that scrolls upward and a top strip that types its text
// out. The first instance is the process-wide one (the session creates it and draws it); its
// destructor clears the registration. Fields exist from the first SetMessage on.
#pragma once

#include "ui/UIActionLayer.h"

#include <cstdint>

class CUITextField;

constexpr int32_t MESSAGE_FIELD_ID = 666;
constexpr int32_t MESSAGE_FIELD_BOTTOM = 0;
constexpr int32_t MESSAGE_FIELD_CENTRE = 1;
constexpr int32_t MESSAGE_FIELD_TOP = 2;

class CMessageManager : public CUIActionLayer
{
public:
    CMessageManager();
    ~CMessageManager() override;

    // Draws only when some field holds a character that is not white space.
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;

    // Creates the fields when needed, then appends the text (no line break added) to the field.
    void SetMessage(const char* text, int32_t index);
    // Empties the field, keeping its row limit.
    void ClearMessage(int32_t index);
    void ClearAllMessages();
    // Deletes the fields; the next SetMessage creates them again.
    void RemoveAllFields();
    // The three fields of the table, with the world's default font; nothing when fields exist or
    // there is no font.
    void CreateTextFields();
    // The field at the index, or null.
    CUITextField* GetField(int32_t index);
    // Whether a row of some field holds a visible character.
    bool HasVisibleText();

    // The process-wide message layer, or null.
    static CMessageManager* GetRegistered();
};

// A file of the player's (the high scores, the guests) that could not be written: the message is
// said at the foot of the message layer and one line on standard error names the file and what is
// lost, each once until the file is written again; the log hears of every failure.
void SayPlayerFileNotSaved(const char* path, const char* message, const char* outcome);
// The file was written: a later failure is said again.
void ForgetPlayerFileNotSaved(const char* path);
