/*
 * Shows one score table at a time in a popup and answers its close and arrow buttons. Activate
 * loads the mesh, decides whether the arrows show and fills the text fields; Tick then reads the
 * pressed buttons and either closes the popup or moves the table index and fills the fields again.
 * The popup id that decides about paging is not stored but read from the world's stack at each
 * use. A null main group means that the mesh did not load or that closing has begun, and Tick then
 * gives way instead of reading buttons.
 */
#include "screens/HighScores.h"

#include "app/InputEvent.h"
#include "game/KWBWorld.h"
#include "game/Prize.h"
#include "game/ScoreCard.h"
#include "mesh/MeshInstance.h"
#include "screens/Popups.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{

constexpr const char* HIGH_SCORES_MESH = "DATA/UI/minigames/results_popup/Results_Popup.MESH";
const ButtonNameRecord HIGH_SCORES_BUTTONS[] = {{"BUT_CLOSE"}, {"BUT_LEFT"}, {"BUT_RIGHT"}};

// The popups opened from the menus, and the tables each pages through.
constexpr int32_t POPUP_MINI_GAME_PAGES = 16;
constexpr int32_t POPUP_SHOW_PAGES = 17;

C3DUITextField* FindField(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<C3DUITextField*>(group->FindElement(id)) : nullptr;
}

void SetElementState(C3DUIButtonGroup* group, const char* id, int32_t state)
{
    if (C3DUIElement* element = group ? group->FindElement(id) : nullptr)
        element->SetState(state);
}

int32_t TopPopupId()
{
    const CKWBWorld* world = GetKWBWorld();
    return world ? world->GetTopPopupId() : POPUP_NONE;
}

} // namespace

void CMiniGameResults::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    if (!bActive)
        return;
    m_mainGroup = LoadPopupUI(*this, HIGH_SCORES_MESH, "ButG_Results", HIGH_SCORES_BUTTONS);
    if (!m_mainGroup)
        return;
    const int32_t top = TopPopupId();
    const bool bPaging = top == POPUP_MINI_GAME_PAGES || top == POPUP_SHOW_PAGES;
    SetElementState(m_mainGroup, "but_left", bPaging ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
    SetElementState(m_mainGroup, "but_right", bPaging ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
    if (C3DUIElement* results = m_mainGroup->FindElement("results"))
    {
        results->SetState(UI_STATE_NORMAL);
        // The opener chooses the animation: "highscore" when the table comes from a game,
        // "results" when it comes from a menu.
        if (CMeshInstance* node = results->GetNode())
            node->SetAnimation(m_fromGame ? "highscore" : "results", true, 1.0f, 0.0f, 0.0f);
    }
    FillTable();
}

void CMiniGameResults::FillTable()
{
    // All three fields must be there before any is cleared, so a mesh that lacks one keeps its
    // texts as they are.
    C3DUITextField* scores = FindField(m_mainGroup, "textfield_Results");
    C3DUITextField* initials = FindField(m_mainGroup, "textfield_initials");
    C3DUITextField* title = FindField(m_mainGroup, "textfield_title");
    if (!scores || !initials || !title)
        return;
    title->ClearLines();
    title->AppendText(CScoreCard::GetTableTitle(m_table), true);
    // Cleared before the card is looked up: without a world or a card the title stands over empty
    // columns, not over the previous table's lines.
    scores->ClearLines();
    initials->ClearLines();
    const CKWBWorld* world = GetKWBWorld();
    const CScoreCard* card = world ? world->GetScoreCard() : nullptr;
    if (!card)
        return;
    // A copy: the card may change while the popup is open.
    const std::vector<CScoreEntry> entries = card->GetTable(m_table);
    // These two tables hold money; the others print with "%g", which drops trailing zeros, so 42.0
    // shows as 42.
    const bool bMoney = m_table == SCORE_TABLE_TV_GAME || m_table == SCORE_TABLE_CHALLENGE;
    std::string scoreLines;
    std::string initialLines;
    // Twelve entries show ten lines, three entries show three, and an empty table shows none.
    const size_t shown = std::min(entries.size(), size_t(HIGH_SCORE_LINES));
    for (size_t i = 0; i < shown; i++)
    {
        char text[64];
        if (bMoney)
            FormatMoney(text, sizeof(text), entries[i].m_score, true);
        else
            std::snprintf(text, sizeof(text), "%g", entries[i].m_score);
        scoreLines += text;
        // Each entry adds exactly one line end to both texts, even with empty initials, which
        // keeps a score and its initials on the same row.
        scoreLines += "\n";
        initialLines += entries[i].m_initials;
        initialLines += "\n";
    }
    if (!scoreLines.empty())
        scores->AppendText(scoreLines.c_str(), true);
    if (!initialLines.empty())
        initials->AppendText(initialLines.c_str(), true);
}

void CMiniGameResults::PageTable(int32_t delta)
{
    const int32_t top = TopPopupId();
    // The clamp stops at the ends instead of wrapping: a step of 1 from SCORE_TABLE_MONTE stays
    // there. It relies on the related tables being neighbours in the table numbering.
    if (top == POPUP_MINI_GAME_PAGES)
        m_table = std::clamp(m_table + delta, int32_t(SCORE_TABLE_PUZZLE), int32_t(SCORE_TABLE_MONTE));
    else if (top == POPUP_SHOW_PAGES)
        m_table = std::clamp(m_table + delta, int32_t(SCORE_TABLE_TV_GAME), int32_t(SCORE_TABLE_CHALLENGE));
    FillTable();
}

void CMiniGameResults::Tick(float seconds)
{
    if (TickWithdrawal())
        return;
    if (!m_mainGroup)
    {
        PopupGiveWay(*this, m_gaveWay, "MiniGameResults");
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_CLOSE"))
        {
            // Returning here keeps a later id of the same list from paging a popup that is already
            // closing.
            CloseAnsweredPopup(*this);
            return;
        }
        if (IsButtonID(id, "BUT_LEFT") || IsButtonID(id, "BUT_RIGHT"))
        {
            const bool bLeft = IsButtonID(id, "BUT_LEFT");
            PageTable(bLeft ? -1 : 1);
            SetElementState(m_mainGroup, bLeft ? "BUT_LEFT" : "BUT_RIGHT", UI_STATE_NORMAL);
        }
    }
}

void CMiniGameResults::HandleInput(CInputEvent& event)
{
    C3DUIActionLayer::HandleInput(event);
    if (IsWithdrawn())
        return;
    ConsumePopupEvent(event);
}

void CMiniGameResults::RequestDestroy()
{
    // Dropped before the base class closes the layer, so that a later tick does not reach for
    // elements of the closing popup.
    m_mainGroup = nullptr;
    C3DUIActionLayer::RequestDestroy();
}
