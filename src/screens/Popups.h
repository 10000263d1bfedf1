// The small modal layers shown over a screen or the running game: the leave-game question, the
// initials of a new high score, the text popups and the turn banner of the two-player games. The
// world opens them by number and keeps one on screen (CKWBWorld::ShowPopup); each closes itself
// through CKWBWorld::PopupBack. A popup whose mesh or main group is missing gives way at its first
// tick, since nothing could ever close it. The looked-up elements belong to the layer's 3-D manager.
#pragma once

#include "app/GameObject.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <span>
#include <string>

struct ButtonNameRecord;
class C3DUIButton;
class C3DUIButtonGroup;
class C3DUITextField;
class CUINode;

// The leave-game action (bound to Escape): in a popup it presses the popup's closing answer.
constexpr int32_t POPUP_CLOSE_KEY = 121;
constexpr int32_t INITIALS_MAX_LENGTH = 3;
// The turn banner starts hiding once it has shown this long; its close button jumps past it.
constexpr float PLAYER_TURN_SHOW_SECONDS = 3.0f;
constexpr float PLAYER_TURN_CLOSE_SECONDS = 4.5f;
// A banner whose hiding never ends (no node, no clip, a looping clip) closes this long after the
// hiding began.
constexpr float PLAYER_TURN_HIDE_LIMIT_SECONDS = 3.0f;
// A click is read in the tick after the next frame is drawn, so one made while the banner's last
// frame is still on screen comes in after one frame without it: a banner that was drawn withdraws
// only once this many frames without it have been drawn, and takes every click until then.
constexpr int32_t PLAYER_TURN_FRAMES_GONE_BEFORE_CLOSE = 2;

// Asks whether to leave the game: yes ends it and returns to a new main menu, no closes the question.
class CAreYouSure : public C3DUIActionLayer
{
public:
    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // Every event stops here (once answered, only the second press of the double click that answered it); the leave-game key answers
    // no.
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;
    bool CapturesInput() override { return !IsWithdrawn(); }

    C3DUIButtonGroup* m_mainGroup = nullptr;
    bool m_gaveWay = false;
};

// Asks for the initials of a new entry of a high-score table; empty initials bring a message, and
// closing it comes back here through the world's pending table and place.
class CInitialsPopup : public C3DUIActionLayer
{
public:
    CInitialsPopup(int32_t table, int32_t place) : m_table(table), m_place(place) {}

    void Activate(bool bActive) override;
    // Cuts the initials to three characters, then acts on the close button.
    void Tick(float seconds) override;
    // Every event stops here (once answered, only the second press of the double click that answered it).
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;
    bool CapturesInput() override { return !IsWithdrawn(); }

    C3DUIButtonGroup* m_mainGroup = nullptr;
    int32_t m_table;
    int32_t m_place; // 1-based
    C3DUITextField* m_initialsField = nullptr;
    bool m_gaveWay = false;
};

// A text with a title (shown in the large layout only) and a close or a start button.
class CMessagePopup : public C3DUIActionLayer
{
public:
    CMessagePopup(const char* message, const char* title, int32_t large, int32_t startButton, int32_t centred)
        : m_message(message ? message : ""), m_large(large), m_title(title ? title : ""),
          m_startButton(startButton), m_centred(centred)
    {
    }

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // Every event stops here (once answered, only the second press of the double click that answered it); the leave-game key
    // presses close.
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;
    bool CapturesInput() override { return !IsWithdrawn(); }

    C3DUIButtonGroup* m_mainGroup = nullptr;
    std::string m_message;
    int32_t m_large;
    std::string m_title;
    int32_t m_startButton;
    int32_t m_centred;
    bool m_gaveWay = false;
};

// The turn banner of the two-player games: it shows for three seconds, hides itself with its clip and
// then closes; nothing of it is drawn once its node has hidden.
class CPlayerTurn : public C3DUIActionLayer
{
public:
    // 0 player 1's turn, 1 player 2's turn, 2 player 1 is the Banker, 3 player 2 is the Banker.
    explicit CPlayerTurn(int32_t turn) : m_turn(turn) {}

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;
    // Every event stops here while it shows; the leave-game key presses close. Once it hides it
    // keeps only the presses on its OK (still drawn, or on its last frame) and the second press of
    // a double click that closed it: the rest goes below at once.
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;
    bool CapturesInput() override { return !IsWithdrawn() && !IsLeaving(); }

    C3DUIButtonGroup* m_mainGroup = nullptr;
    int32_t m_turn;
    float m_timer = 0.0f;
    CUINode* m_mainNode = nullptr;
    bool m_hiding = false;
    float m_hidingSeconds = 0.0f; // since the hiding began
    bool m_drawn = false;         // a frame has shown the banner
    int32_t m_framesGone = 0;     // frames drawn without the banner since its node hid
    bool m_gaveWay = false;
    bool m_withdrawn = false; // no longer drawn, though its node did not hide

    // Gone from the screen: its node hidden, or withdrawn.
    bool IsGone() const;
    // Hiding or gone, and not yet withdrawn.
    bool IsLeaving() const { return !IsWithdrawn() && (m_hiding || IsGone()); }
};

// Shows one title text with a start button.
class CTitlePopup : public C3DUIActionLayer
{
public:
    explicit CTitlePopup(const char* title) : m_title(title ? title : "") {}

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // Every event stops here (once answered, only the second press of the double click that answered it); the leave-game key
    // presses start.
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;
    bool CapturesInput() override { return !IsWithdrawn(); }

    C3DUIButtonGroup* m_mainGroup = nullptr;
    std::string m_title;
    bool m_gaveWay = false;
};

// Shared by the popups: what a popup with nothing on screen does at its first tick (a log line, then
// it closes as if answered, so that the popup below it comes back; once, as `gaveWay` remembers, and
// not while it is already closing), and the loading of a popup's mesh with its main group and the
// shell's button cues. Null when the mesh or the group is missing.
void PopupGiveWay(C3DUIActionLayer& popup, bool& gaveWay, const char* name);
C3DUIButtonGroup* LoadPopupUI(C3DUIActionLayer& popup, const char* meshPath, const char* groupID,
                              std::span<const ButtonNameRecord> buttons);
// Marks the event consumed whatever it was: nothing below a popup sees it.
void ConsumePopupEvent(CInputEvent& event);
// The group's button of that ID as a C3DUIButton; null when missing.
C3DUIButton* FindPopupButton(C3DUIButtonGroup* group, const char* id);
// Closes a popup answered by its button: it withdraws, keeping only the second press of a double
// click that answered it until its picture is off the screen and that double click is over, while
// the world goes on at once as if it had closed. A popup closed this way begins its Tick with TickWithdrawal, and
// its HandleInput and CapturesInput leave the events to the layers below once withdrawn.
void CloseAnsweredPopup(C3DUIActionLayer& popup);
