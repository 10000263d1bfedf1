#include "screens/Popups.h"

#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <iterator>
#include <string>
#include <vector>

namespace
{

constexpr const char* ARE_YOU_SURE_MESH = "DATA/UI/POPUP/AREYOUSURE/AreYouSure.mesh";
constexpr const char* INITIALS_MESH = "DATA/UI/POPUP/INITIALS_POPUP/INITIALS_POPUP.MESH";
constexpr const char* MESSAGE_MESH = "DATA/UI/POPUP/MESSAGE_POPUP/Message_Popup.mesh";
constexpr const char* MESSAGE_LARGE_MESH = "DATA/UI/POPUP/MESSAGE_POPUP_LARGE/Message_Popup_Large.mesh";
constexpr const char* TITLE_MESH = "DATA/UI/POPUP/MESSAGE_POPUP_TITLE/Message_Popup_Title.mesh";
constexpr const char* PLAYER_TURN_MESH = "DATA/UI/POPUP/PLAYERTURN_POPUP/PlayerTurn_Popup.mesh";

constexpr const char* INITIALS_CONGRATULATIONS = "Congratulations.  You have placed in the Top Ten!";
constexpr const char* INITIALS_MISSING = "Please enter your initials.";

const ButtonNameRecord ARE_YOU_SURE_BUTTONS[] = {{"BUT_YES"}, {"BUT_NO"}};
const ButtonNameRecord INITIALS_BUTTONS[] = {{"but_close"}};
const ButtonNameRecord CLOSE_BUTTON[] = {{"BUT_CLOSE"}};
const ButtonNameRecord START_BUTTON[] = {{"BUT_START"}};

// What the turn banner shows per turn: player 1's or player 2's turn, then the Banker's turn played
// by player 1 or player 2.
struct PlayerTurnLook
{
    const char* playerClip;
    int32_t playerBackground;
    const char* bankerClip;
    int32_t bankerBackground;
};
const PlayerTurnLook PLAYER_TURN_LOOKS[] = {
    {"player1", UI_STATE_NORMAL, "blank", UI_STATE_HIDDEN},
    {"player2", UI_STATE_NORMAL, "blank", UI_STATE_HIDDEN},
    {"banker", UI_STATE_HIDDEN, "player1", UI_STATE_NORMAL},
    {"banker", UI_STATE_HIDDEN, "player2", UI_STATE_NORMAL},
};

C3DUITextField* FindTextField(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<C3DUITextField*>(group->FindElement(id)) : nullptr;
}

CUINode* FindNode(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<CUINode*>(group->FindElement(id)) : nullptr;
}

// Empties the field and, when given, writes the text into it.
void SetFieldText(C3DUITextField* field, const char* text)
{
    if (!field)
        return;
    field->ClearLines();
    if (text && *text)
        field->AppendText(text, true);
}

std::string FieldText(C3DUITextField* field)
{
    if (!field || field->GetLineCount() == 0)
        return std::string();
    return field->GetLineText(0);
}

void SetButtonState(C3DUIButtonGroup* group, const char* id, int32_t state)
{
    if (C3DUIButton* button = FindPopupButton(group, id))
        button->SetState(state);
}

bool IsTheCurrentPopup(const CGameActionLayer& popup)
{
    const CKWBWorld* world = GetKWBWorld();
    return world && world->GetCurrentPopup() == &popup;
}

// Closes the popup as its buttons do: the world shows the popup below it again.
void ClosePopup(CGameActionLayer& popup)
{
    CKWBWorld* world = GetKWBWorld();
    if (world && world->GetCurrentPopup() == &popup)
        world->PopupBack();
    else if (!popup.IsClosing())
        popup.RequestDestroy();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared bodies

void CloseAnsweredPopup(C3DUIActionLayer& popup)
{
    // The frame drawn before this tick still shows the popup.
    if (IsTheCurrentPopup(popup))
        popup.Withdraw();
    ClosePopup(popup);
}

void PopupGiveWay(C3DUIActionLayer& popup, bool& gaveWay, const char* name)
{
    if (gaveWay || popup.IsClosing())
        return;
    gaveWay = true;
    DebugPrintf("%s: the popup has no interface to show; closing it.\n", name);
    ReportInterfaceProblem(popup, "the popup closes and the screen below it stays");
    ClosePopup(popup);
}

C3DUIButtonGroup* LoadPopupUI(C3DUIActionLayer& popup, const char* meshPath, const char* groupID,
                              std::span<const ButtonNameRecord> buttons)
{
    popup.LoadUI(meshPath);
    C3DUIManager* manager = popup.GetUIManager();
    auto* group = manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement(groupID)) : nullptr;
    if (group)
        SetUpButtonSounds(*group, buttons);
    return group;
}

void ConsumePopupEvent(CInputEvent& event)
{
    event.m_flags |= INPUT_FLAG_CONSUMED;
}

C3DUIButton* FindPopupButton(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<C3DUIButton*>(group->FindElement(id)) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// CAreYouSure

void CAreYouSure::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_mainGroup = LoadPopupUI(*this, ARE_YOU_SURE_MESH, "ButG_AreYouSure", ARE_YOU_SURE_BUTTONS);
}

void CAreYouSure::Tick(float seconds)
{
    if (TickWithdrawal())
        return;
    if (!m_mainGroup)
    {
        PopupGiveWay(*this, m_gaveWay, "AreYouSure");
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_YES"))
        {
            CKWBWorld* world = GetKWBWorld();
            CloseAnsweredPopup(*this);
            if (world)
                world->EndGame(nullptr);
            return;
        }
        if (IsButtonID(id, "BUT_NO"))
        {
            CloseAnsweredPopup(*this);
            return;
        }
    }
}

void CAreYouSure::HandleInput(CInputEvent& event)
{
    C3DUIActionLayer::HandleInput(event);
    if (IsWithdrawn())
        return;
    ConsumePopupEvent(event);
    if (event.m_code == POPUP_CLOSE_KEY)
        SetButtonState(m_mainGroup, "BUT_NO", UI_STATE_SELECTED);
}

void CAreYouSure::RequestDestroy()
{
    m_mainGroup = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CInitialsPopup

namespace
{

// Initials longer than three characters keep their first three.
void LimitInitials(C3DUITextField* field)
{
    const std::string text = FieldText(field);
    if (text.size() > size_t(INITIALS_MAX_LENGTH))
        SetFieldText(field, text.substr(0, size_t(INITIALS_MAX_LENGTH)).c_str());
}

} // namespace

void CInitialsPopup::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_mainGroup = LoadPopupUI(*this, INITIALS_MESH, "ButG_Main", INITIALS_BUTTONS);
    if (!m_mainGroup)
        return;
    m_initialsField = FindTextField(m_mainGroup, "textfield_initials");
    if (m_initialsField)
    {
        SetFieldText(m_initialsField, nullptr);
        m_initialsField->m_nameInput = true;
        m_initialsField->SetInputEnabled(true);
        // The popup is there to take initials: its only field has the keyboard from the start and
        // keeps it.
        m_initialsField->SetKeepsKeyboard(true);
        m_initialsField->SetState(UI_STATE_SELECTED);
    }
    if (C3DUITextField* message = FindTextField(m_mainGroup, "textfield_Message"))
    {
        SetFieldText(message, nullptr);
        message->SetInputEnabled(false);
        SetFieldText(message, INITIALS_CONGRATULATIONS);
    }
}

void CInitialsPopup::Tick(float seconds)
{
    if (TickWithdrawal())
        return;
    if (!m_mainGroup)
    {
        PopupGiveWay(*this, m_gaveWay, "InitialsPopup");
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    LimitInitials(m_initialsField);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (!IsButtonID(id, "BUT_CLOSE"))
            continue;
        CKWBWorld* world = GetKWBWorld();
        if (!world)
            return;
        const std::string initials = FieldText(m_initialsField);
        if (!initials.empty())
        {
            LimitInitials(m_initialsField);
            if (CScoreCard* card = world->GetScoreCard())
                card->SetInitials(m_table, m_place, FieldText(m_initialsField).c_str());
            CloseAnsweredPopup(*this);
            return;
        }
        // The message replaces this popup; closing it makes popup 20 again from the pending place.
        // Withdrawn, this popup keeps the second press of the double click on its OK from closing
        // the message unread.
        if (IsTheCurrentPopup(*this))
            Withdraw();
        world->SetPendingInitials(m_table, m_place);
        world->ShowMessage(INITIALS_MISSING, "", 0, true, 0, false, 0);
        return;
    }
}

void CInitialsPopup::HandleInput(CInputEvent& event)
{
    C3DUIActionLayer::HandleInput(event);
    if (IsWithdrawn())
        return;
    ConsumePopupEvent(event);
}

void CInitialsPopup::RequestDestroy()
{
    m_mainGroup = nullptr;
    m_initialsField = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CMessagePopup

void CMessagePopup::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_mainGroup = LoadPopupUI(*this, m_large ? MESSAGE_LARGE_MESH : MESSAGE_MESH, "ButG_Main",
                              m_startButton ? START_BUTTON : CLOSE_BUTTON);
    if (!m_mainGroup)
        return;
    // The button the message does not use is gone from the first frame on: its hiding clip would
    // only move it away at the first update, after a frame has drawn it.
    if (C3DUIButton* unused = FindPopupButton(m_mainGroup, m_startButton ? "BUT_CLOSE" : "BUT_START"))
    {
        unused->SetState(UI_STATE_HIDDEN);
        unused->HideNodeTree(nullptr);
    }
    if (C3DUITextField* title = FindTextField(m_mainGroup, "textfield_Title"))
    {
        SetFieldText(title, m_large ? m_title.c_str() : nullptr);
        // Only the large layout shows a title: the other leaves no empty bar above its text.
        if (!m_large)
        {
            title->SetState(UI_STATE_HIDDEN);
            title->HideNodeTree(nullptr);
        }
    }
    if (C3DUITextField* message = FindTextField(m_mainGroup, "textfield_message"))
    {
        SetFieldText(message, nullptr);
        message->m_justification = m_centred ? TEXT_JUSTIFY_CENTERED : TEXT_JUSTIFY_LEFT;
        message->RelayoutLines(true);
        SetFieldText(message, m_message.c_str());
    }
}

void CMessagePopup::Tick(float seconds)
{
    if (TickWithdrawal())
        return;
    if (!m_mainGroup)
    {
        PopupGiveWay(*this, m_gaveWay, "MessagePopup");
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_CLOSE") || IsButtonID(id, "BUT_START"))
        {
            CloseAnsweredPopup(*this);
            return;
        }
    }
}

void CMessagePopup::HandleInput(CInputEvent& event)
{
    C3DUIActionLayer::HandleInput(event);
    if (IsWithdrawn())
        return;
    ConsumePopupEvent(event);
    if (event.m_code == POPUP_CLOSE_KEY)
        SetButtonState(m_mainGroup, "But_close", UI_STATE_SELECTED);
}

void CMessagePopup::RequestDestroy()
{
    m_mainGroup = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CTitlePopup

void CTitlePopup::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_mainGroup = LoadPopupUI(*this, TITLE_MESH, "ButG_Main", START_BUTTON);
    if (m_mainGroup)
        SetFieldText(FindTextField(m_mainGroup, "textfield_Title"), m_title.c_str());
}

void CTitlePopup::Tick(float seconds)
{
    if (TickWithdrawal())
        return;
    if (!m_mainGroup)
    {
        PopupGiveWay(*this, m_gaveWay, "TitlePopup");
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_START"))
        {
            CloseAnsweredPopup(*this);
            return;
        }
    }
}

void CTitlePopup::HandleInput(CInputEvent& event)
{
    C3DUIActionLayer::HandleInput(event);
    if (IsWithdrawn())
        return;
    ConsumePopupEvent(event);
    if (event.m_code == POPUP_CLOSE_KEY)
        SetButtonState(m_mainGroup, "But_start", UI_STATE_SELECTED);
}

void CTitlePopup::RequestDestroy()
{
    // The group goes with the interface the base unloads.
    m_mainGroup = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CPlayerTurn

void CPlayerTurn::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_mainGroup = LoadPopupUI(*this, PLAYER_TURN_MESH, "ButG_Main", CLOSE_BUTTON);
    if (!m_mainGroup)
        return;
    if (m_turn >= 0 && m_turn < int32_t(std::size(PLAYER_TURN_LOOKS)))
    {
        const PlayerTurnLook& look = PLAYER_TURN_LOOKS[m_turn];
        if (CUINode* node = FindNode(m_mainGroup, "node_player"))
            node->QueueClip(look.playerClip, false, 1.0f, false);
        if (CUINode* node = FindNode(m_mainGroup, "node_playerBG"))
            node->SetState(look.playerBackground);
        if (CUINode* node = FindNode(m_mainGroup, "node_Banker"))
            node->QueueClip(look.bankerClip, false, 1.0f, false);
        if (CUINode* node = FindNode(m_mainGroup, "node_BankerBG"))
            node->SetState(look.bankerBackground);
    }
    m_mainNode = FindNode(m_mainGroup, "node_main");
    if (m_mainNode)
    {
        m_mainNode->QueueLeadInClip("hidden_showing", false, 1.0f, false);
        m_mainNode->QueueClip("Showing", false, 1.0f, false);
    }
    // A frame draws before it ticks: without this the banner's first frame shows its boxes before
    // the queued clips put the names on them.
    if (C3DUIManager* manager = GetUIManager())
        manager->Update(0.0f);
}

void CPlayerTurn::Tick(float seconds)
{
    if (TickWithdrawal())
        return;
    if (!m_mainGroup)
    {
        PopupGiveWay(*this, m_gaveWay, "PlayerTurn");
        return;
    }
    if (m_timer >= PLAYER_TURN_SHOW_SECONDS)
    {
        if (!m_hiding)
        {
            m_hiding = true;
            if (m_mainNode)
            {
                m_mainNode->QueueLeadInClip("Showing_hidden", false, 1.0f, false);
                m_mainNode->QueueClip("hidden", false, 1.0f, true);
            }
        }
        else
            m_hidingSeconds += seconds;
    }
    else
        m_timer += seconds;

    // Gone from the screen, a banner that was drawn still takes the presses on its last frame's OK,
    // then withdraws as an answered popup does; one no frame has shown (nothing draws) closes at once.
    if (IsGone() && IsTheCurrentPopup(*this) && (!m_drawn || m_framesGone >= PLAYER_TURN_FRAMES_GONE_BEFORE_CLOSE))
    {
        if (m_drawn)
            CloseAnsweredPopup(*this);
        else
            ClosePopup(*this);
        return;
    }
    // Two-player games wait for the banner: one that cannot hide itself still closes. It stops
    // drawing first and closes as a hidden one does, so that a click on its last frame stays its own.
    if (m_hiding && m_hidingSeconds >= PLAYER_TURN_HIDE_LIMIT_SECONDS && !m_withdrawn)
    {
        DebugPrintf("PlayerTurn: the banner did not hide itself; closing it.\n");
        m_withdrawn = true;
        if (!m_drawn && IsTheCurrentPopup(*this))
        {
            ClosePopup(*this);
            return;
        }
    }

    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_CLOSE"))
        {
            m_timer = PLAYER_TURN_CLOSE_SECONDS;
            break;
        }
    }
}

void CPlayerTurn::Render(CSceneDrawContext* context, bool& backBufferLocked)
{
    if (IsWithdrawn())
    {
        C3DUIActionLayer::Render(context, backBufferLocked);
        return;
    }
    // Hidden with its node, the whole banner is gone from the screen, its close button too.
    if (IsGone())
    {
        if (m_drawn)
            ++m_framesGone;
        return;
    }
    if (m_mainGroup)
        m_drawn = true;
    C3DUIActionLayer::Render(context, backBufferLocked);
}

bool CPlayerTurn::IsGone() const
{
    return m_withdrawn || (m_mainNode && m_mainNode->GetState() == UI_STATE_HIDDEN);
}

void CPlayerTurn::HandleInput(CInputEvent& event)
{
    if (IsLeaving())
    {
        if (TakeSecondPressOfDoubleClick(event) || event.m_code != RAW_MOUSE_LEFT_DOWN || event.IsConsumed())
            return;
        // A press aimed at the OK it still shows, or showed in its last frame, is its own.
        C3DUIButton* ok = FindPopupButton(m_mainGroup, "BUT_CLOSE");
        if (ok && ok->HitTest(int32_t(event.m_x), int32_t(event.m_y)))
        {
            NoteClick(event);
            ConsumePopupEvent(event);
        }
        return;
    }
    C3DUIActionLayer::HandleInput(event);
    if (IsWithdrawn())
        return;
    ConsumePopupEvent(event);
    if (event.m_code == POPUP_CLOSE_KEY)
        SetButtonState(m_mainGroup, "But_close", UI_STATE_SELECTED);
}

void CPlayerTurn::RequestDestroy()
{
    m_mainGroup = nullptr;
    m_mainNode = nullptr;
    C3DUIActionLayer::RequestDestroy();
}
