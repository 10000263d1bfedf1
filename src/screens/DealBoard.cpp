/*
 * Shows the value list, the banker's offer, the question and trade panels and the case reveals,
 * and records the player's answers. Activate looks up the mesh elements once and keeps pointers to
 * them; a missing element is mostly skipped by the method that wants it. The game logic's state
 * number steers much of the rest: PlayPhaseMovie picks a clip by it and MakeFinalCasesLine a
 * caption. Clips go through PlayMovieInBox, which restarts the box's watch; Tick updates the
 * watches and HandleInput asks them whether clicks may pass. Answers end up in m_dealAnswer and
 * m_tradeAnswer.
 */
#include "screens/DealBoard.h"

#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "game/CaseOpening.h"
#include "game/HeadToHeadLogic.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "media/MovieBase.h"
#include "mesh/MeshInstance.h"
#include "screens/CaseSelect.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <cstdio>

// The order is a contract with the switch in Tick, which works on the index: 0 and 1 answer the
// offer, 2 to 4 open helper popups, 5 trades and 6 keeps. Moving an entry changes what its button
// does.
const ButtonNameRecord DEAL_BOARD_BUTTONS[7] = {{"BUT_DEAL"},     {"BUT_NODEAL"},   {"BUT_HELPER01"},
                                                {"BUT_HELPER02"}, {"BUT_HELPER03"}, {"BUT_TRADE"},
                                                {"BUT_KEEP"}};

namespace
{

// The logic's keep-or-trade decision, in which clicks pass while a box plays.
constexpr int32_t STATE_KEEP_OR_TRADE = 57;
// The final two cases: shown (55), the choice (57), the own case opening (58) and its value (59, 60).
constexpr int32_t STATE_FINAL_TWO_FIRST = 55;
constexpr int32_t STATE_FINAL_OWN_CASE_OPENS = 58;
constexpr int32_t STATE_FINAL_OWN_CASE_SHOWN = 59;
constexpr int32_t STATE_FINAL_TWO_LAST = 60;
// After a deal: the rest revealed, the own case opened and its value shown.
constexpr int32_t STATE_AFTER_DEAL_REVEAL_FIRST = 49;
constexpr int32_t STATE_AFTER_DEAL_OWN_CASE_SHOWN = 51;
constexpr int32_t STATE_AFTER_DEAL_REVEAL_LAST = 52;
// Head to head's last two cases: player 1's opens in the high display, then player 2's in the low.
constexpr int32_t STATE_HEAD_TO_HEAD_FIRST_OPENS = 75;
constexpr int32_t STATE_HEAD_TO_HEAD_SECOND_OPENS = 76;
// A gone custom prize's clip: the value's own gone clips ("Selected", "selected") show the slot's
// amount, which a custom prize does not have.
constexpr const char* PRIZE_GONE_CLIP = "gone_prize";

// Head to head's last two cases, one for each player: whose case each display shows, player 1's (the
// high display, on the left) first, with the amount it holds once it is open.
std::string MakeHeadToHeadCasesLine(CHeadToHeadLogic& logic)
{
    // Gives an empty line outside states 75 and 76. With picks 4 and 17 and only player 1 holding
    // an amount, it reads "Player 1, case 4: " and the amount's label, then a gap and "Player 2,
    // case 17".
    const int32_t state = logic.GetState();
    CCaseSelect* cases = logic.GetCaseSelect();
    if (!cases || state < STATE_HEAD_TO_HEAD_FIRST_OPENS || state > STATE_HEAD_TO_HEAD_SECOND_OPENS)
        return {};
    std::string line;
    for (int32_t player = 1; player <= 2; ++player)
    {
        const int32_t caseNumber = player == 1 ? cases->m_firstPick : cases->m_secondPick;
        // A pick still at -1 is left out, which is why the gap below is added only when the line
        // already has text.
        if (caseNumber < 1)
            continue;
        char part[96];
        if (logic.HoldsAmount(player))
            std::snprintf(part, sizeof(part), "Player %i, case %i: %s", player, caseNumber,
                          logic.GetPlayerAmount(player).m_label.c_str());
        else
            std::snprintf(part, sizeof(part), "Player %i, case %i", player, caseNumber);
        if (!line.empty())
            line += "      ";
        line += part;
    }
    return line;
}

// Null for a null group, an unknown id or an element of another type. Lookups can therefore be
// chained on a group that was itself not found, and one null check on the result covers the three
// cases.
template <class T> T* FindIn(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<T*>(group->FindElement(id)) : nullptr;
}

void Empty(C3DUITextField* text)
{
    if (text)
        text->ClearLines();
}

} // namespace

CDealBoard::CDealBoard(int32_t revealedValueIndex) : m_revealedValueIndex(revealedValueIndex)
{
    CKWBWorld* world = GetKWBWorld();
    // Stays null when there is no world or its logic is not a CKWBLogic; Activate then leaves the
    // board inert.
    m_logic = world ? dynamic_cast<CKWBLogic*>(world->GetGameLogic()) : nullptr;
}

void CDealBoard::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    if (!bActive)
        return;
    m_clearScreen = true;
    m_capturePointer = true;
    LoadUI(DEAL_BOARD_MESH);
    C3DUIManager* manager = GetUIManager();
    m_mainGroup = manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Main")) : nullptr;
    if (!m_mainGroup || !m_logic)
    {
        // A null main group is the mark of an inert board. Clearing it also when only the logic is
        // missing lets later methods stop on their first check.
        m_mainGroup = nullptr;
        return;
    }
    // Must follow the check above, because the refresh returns without drawing unless both the
    // group and the logic are set.
    RefreshValueBoard();

    m_offerBar = FindIn<CUINode>(m_mainGroup, "bar_top");
    if (m_offerBar)
        m_offerBar->SetState(UI_STATE_HIDDEN);
    m_offerText = FindIn<C3DUITextField>(m_mainGroup, "textfield_offer");
    if (m_offerText)
        m_offerText->m_wrapText = false;

    m_centerGroup = FindIn<C3DUIButtonGroup>(m_mainGroup, "BUTG_Center");
    if (m_centerGroup)
    {
        // The panels start hidden and come into sight through their Show methods, so a newly
        // activated board shows the value list and no question.
        m_centerGroup->SetState(UI_STATE_HIDDEN);
        m_dealButtonBox = FindIn<CUIMovie>(m_centerGroup, "movie_dealbutton");
        m_helperGroup = FindIn<C3DUIButtonGroup>(m_centerGroup, "Butg_helpers");
        m_headToHeadGroup = FindIn<C3DUIButtonGroup>(m_centerGroup, "butg_headtohead");
        if (m_headToHeadGroup)
            m_headToHeadGroup->SetState(UI_STATE_HIDDEN);
    }

    m_awaitingOfferGroup = FindIn<C3DUIButtonGroup>(m_mainGroup, "BUTG_AwaitingOffer");
    if (m_awaitingOfferGroup)
    {
        m_awaitingOfferGroup->SetState(UI_STATE_HIDDEN);
        m_awaitingOfferText = FindIn<C3DUITextField>(m_awaitingOfferGroup, "textfield_awaitingoffer");
    }

    m_resultsGroup = FindIn<C3DUIButtonGroup>(m_mainGroup, "BUTG_Results");
    if (m_resultsGroup)
    {
        m_resultsGroup->SetState(UI_STATE_HIDDEN);
        m_highBox = FindIn<CUIMovie>(m_resultsGroup, "Moviebox_High");
        m_lowBox = FindIn<CUIMovie>(m_resultsGroup, "Moviebox_Low");
        m_fullBox = FindIn<CUIMovie>(m_resultsGroup, "Moviebox_Full");
        Empty(FindIn<C3DUITextField>(m_resultsGroup, "textfield_offer"));
        if (auto* yourOffer = FindIn<C3DUITextField>(m_resultsGroup, "textfield_youroffer"))
        {
            yourOffer->ClearLines();
            yourOffer->m_wrapText = false;
        }
        struct
        {
            const char* node;
            const char* text;
            // The last two fields are references to the board's members, so the loop below assigns
            // the members themselves. A value display is hidden and emptied here only when both
            // its node and its text exist.
            CUINode*& nodeRef;
            C3DUITextField*& textRef;
        } pairs[] = {{"values_High", "textfield_values_high", m_highValueNode, m_highValueText},
                     {"values_Low", "textfield_values_low", m_lowValueNode, m_lowValueText},
                     {"values_Full", "textfield_values_full", m_fullValueNode, m_fullValueText}};
        for (auto& pair : pairs)
        {
            pair.nodeRef = FindIn<CUINode>(m_resultsGroup, pair.node);
            pair.textRef = FindIn<C3DUITextField>(m_resultsGroup, pair.text);
            if (pair.nodeRef && pair.textRef)
            {
                pair.nodeRef->SetState(UI_STATE_HIDDEN);
                pair.textRef->ClearLines();
            }
        }
    }

    m_tradeGroup = FindIn<C3DUIButtonGroup>(m_mainGroup, "BUTG_TradeCase");
    if (m_tradeGroup)
        m_tradeGroup->SetState(UI_STATE_HIDDEN);
    m_finalCasesText = FindIn<C3DUITextField>(m_resultsGroup, "textfield_finalcases");
    Empty(m_finalCasesText);
    // The remembered line has to match the emptied field. If an old line were kept,
    // UpdateFinalCases would find it unchanged and leave the field blank.
    m_finalCasesShown.clear();

    CKWBWorld* world = GetKWBWorld();
    const int32_t overCue = world ? world->GetUISoundCue(2) : -1;
    const int32_t clickCue = world ? world->GetUISoundCue(3) : -1;
    for (const ButtonNameRecord& record : DEAL_BOARD_BUTTONS)
    {
        if (auto* button = FindIn<C3DUIButton>(m_mainGroup, record.id))
        {
            button->SetOverSound(overCue, false);
            button->SetSelectSound(clickCue, false);
        }
    }

    m_mainBox = FindIn<CUIMovie>(m_mainGroup, "Moviebox");
    if (auto* lights = FindIn<CUIMovie>(m_mainGroup, "Movie_dealboard"))
    {
        auto* movie = new QZCachedBinkMovie();
        movie->Open("Data\\BINK\\DEALBOARD\\Lights_BG.bik", true);
        movie->Play(true);
        lights->SetMovie(movie);
    }

    m_mainValueNode = FindIn<CUINode>(m_mainGroup, "values_main");
    m_mainValueText = FindIn<C3DUITextField>(m_mainGroup, "textfield_values_main");
    if (m_mainValueNode && m_mainValueText)
    {
        m_mainValueNode->SetState(UI_STATE_HIDDEN);
        m_mainValueText->SetState(UI_STATE_HIDDEN);
    }
}

void CDealBoard::RequestDestroy()
{
    // The pointers are dropped before the base class tears the layer down. A Tick that still
    // arrives then stops at its group and logic check, and HandleInput no longer asks the logic
    // for its state. The watches are cleared along with the boxes they followed.
    m_logic = nullptr;
    m_mainGroup = m_centerGroup = m_awaitingOfferGroup = m_resultsGroup = m_tradeGroup = nullptr;
    m_helperGroup = m_headToHeadGroup = nullptr;
    m_awaitingOfferText = m_offerText = nullptr;
    m_offerBar = nullptr;
    m_mainBox = m_highBox = m_lowBox = m_fullBox = m_dealButtonBox = nullptr;
    m_mainValueNode = m_highValueNode = m_lowValueNode = m_fullValueNode = nullptr;
    m_mainValueText = m_highValueText = m_lowValueText = m_fullValueText = nullptr;
    m_finalCasesText = nullptr;
    m_watches.Clear();
    C3DUIActionLayer::RequestDestroy();
}

bool CDealBoard::IsMovieElementDone(const CUIMovie* box) const
{
    // The answer comes from the watches, which Tick updates, and not from asking the movie
    // directly. It is therefore as recent as the last Tick or the last restart in PlayMovieInBox.
    return m_watches.IsDone(box);
}

void CDealBoard::HandleInput(CInputEvent& event)
{
    // A box the mesh lacks, or whose movie did not open, counts as finished. The deal-button box
    // holds clicks only with the clip of an answer: DEAL and NO DEAL are drawn while the panel's
    // own intro plays there, so they take their clicks from the first frame.
    const bool answerClipDone = !m_answerClipPlays || IsMovieElementDone(m_dealButtonBox);
    // An event that fails this test is dropped and not kept for later: the base class never sees
    // it, so no button changes state. The main box's clip blocks clicks whatever it shows, while
    // the deal-button box does so only after an answer.
    if ((IsMovieElementDone(m_mainBox) && answerClipDone) ||
        (m_logic && m_logic->GetState() == STATE_KEEP_OR_TRADE))
        C3DUIActionLayer::HandleInput(event);
}

void CDealBoard::Tick(float seconds)
{
    C3DUIActionLayer::Tick(seconds);
    if (!m_mainGroup || !m_logic)
        return;
    // Runs before the highlight can end the tick early, so that clips finishing during a highlight
    // are still noticed.
    for (CUIMovie* box : {m_mainBox, m_highBox, m_lowBox, m_fullBox, m_dealButtonBox})
        m_watches.Update(box);
    UpdateFinalCases();
    // While a revealed value is highlighted, selected buttons are not read. The tick that uses up
    // the timer returns as well: with 0.01 seconds left and a tick of 0.016, clicks are read again
    // on the following tick.
    if (m_highlightTimer > 0.0f)
    {
        m_highlightTimer -= seconds;
        return;
    }
    CKWBWorld* world = GetKWBWorld();
    C3DUIButton* last = nullptr;
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        const int record = FindButtonRecord(DEAL_BOARD_BUTTONS, id);
        if (record < 0)
            continue;
        if (auto* button = FindIn<C3DUIButton>(m_mainGroup, DEAL_BOARD_BUTTONS[record].id))
            last = button;
        bool stop = false;
        switch (record)
        {
        case 0:
            if (m_dealButtonBox)
                m_answerClipPlays = PlayMovieInBox(m_dealButtonBox, "data/bink/dealboard/deal.bik", false);
            m_logic->PlayEffectCue("deal");
            m_logic->SetCurrentMusic("deal_music");
            // 1 stands for a deal and 2 for no deal; the board only records the answer here.
            m_dealAnswer = 1;
            break;
        case 1:
            if (m_dealButtonBox)
                m_answerClipPlays = PlayMovieInBox(m_dealButtonBox, "data/bink/dealboard/nodeal.bik", false);
            m_logic->PlayEffectCue("no_deal");
            m_logic->SetCurrentMusic("no_deal_music");
            m_dealAnswer = 2;
            break;
        case 2:
        case 3:
        case 4:
            if (world)
                world->ShowPopup(record - 1, true);
            break;
        case 5:
            m_tradeAnswer = 1;
            // A break inside the switch would leave just the switch. The flag carries it out to
            // the loop, so the first trade or keep answer found in a tick stands.
            stop = true;
            break;
        case 6:
            m_tradeAnswer = 2;
            stop = true;
            break;
        }
        if (stop)
            break;
    }
    // Over, so that it no longer counts as selected.
    if (last)
        last->SetState(UI_STATE_OVER);
}

std::string CDealBoard::MakeFinalCasesLine(CKWBLogic* logic, int32_t revealedValueIndex)
{
    // The logic is a parameter and may be null: both casts then give null and the line is empty.
    // Head to head has its own two states and wording, so it is dealt with before the television
    // game.
    if (auto* headToHead = dynamic_cast<CHeadToHeadLogic*>(logic))
        return MakeHeadToHeadCasesLine(*headToHead);
    auto* show = dynamic_cast<CTVShowLogic*>(logic);
    if (!show)
        return {};
    const int32_t state = show->GetState();
    const int32_t ownCase = show->GetOwnCase();
    char line[160];
    // States 49 and 50 give just the number, for example "Your case: 7". From 51 on the prize
    // label is added as "Your case 7: " and the label, provided a value has been revealed; with a
    // negative index the short form stays.
    if (state >= STATE_AFTER_DEAL_REVEAL_FIRST && state <= STATE_AFTER_DEAL_REVEAL_LAST)
    {
        // After a deal the own case's display is labelled as in the final choice.
        if (state < STATE_AFTER_DEAL_OWN_CASE_SHOWN || revealedValueIndex < 0)
            std::snprintf(line, sizeof(line), "Your case: %i", ownCase);
        else
            std::snprintf(line, sizeof(line), "Your case %i: %s", ownCase,
                          show->GetPrizeEntry(revealedValueIndex).m_label.c_str());
        return line;
    }
    if (state < STATE_FINAL_TWO_FIRST || state > STATE_FINAL_TWO_LAST)
        return {};
    // The case left on the stage: after a trade, the one the player held before.
    int32_t otherCase = -1;
    // The loop condition ends the scan at the first closed case, the lowest number. With none
    // closed, otherCase stays -1 and the final-two caption is empty.
    for (int32_t k = 1; k <= CASE_COUNT && otherCase == -1; ++k)
        if (show->GetCaseState(k) == CASE_CLOSED)
            otherCase = k;
    // States 55 to 58 name the two cases without their contents.
    if (state < STATE_FINAL_OWN_CASE_SHOWN)
    {
        if (otherCase == -1)
            return {};
        std::snprintf(line, sizeof(line), "Your case: %i      The other case: %i", ownCase, otherCase);
        return line;
    }
    // The own case's value shows once its opening has played; the last value in play is the other's.
    if (revealedValueIndex < 0 || show->CountValuesInPlay() != 1 ||
        otherCase == -1)
        return {};
    // Exactly one value is still in play at this point, so entry 0 of those in play must be the
    // other case's. The own value comes from the revealed index, as it no longer counts among
    // them.
    const std::string own = show->GetPrizeEntry(revealedValueIndex).m_label;
    const std::string other = show->GetPrizeEntry(show->GetInPlayIndex(0)).m_label;
    std::snprintf(line, sizeof(line), "Your case %i: %s      Case %i: %s", ownCase, own.c_str(), otherCase,
                  other.c_str());
    return line;
}

void CDealBoard::UpdateFinalCases()
{
    if (!m_finalCasesText)
        return;
    // Called from Tick, after its check of the logic. The caption is rebuilt on each call, but the
    // text field is rewritten only when the caption differs from the last one shown.
    const int32_t state = m_logic->GetState();
    std::string line = MakeFinalCasesLine(m_logic, m_revealedValueIndex);
    // Both values stay in sight after the logic has let go of the revealed value.
    if (line.empty() && state >= STATE_FINAL_OWN_CASE_OPENS && state <= STATE_FINAL_TWO_LAST)
        line = m_finalCasesShown;
    if (line == m_finalCasesShown)
        return;
    m_finalCasesShown = line;
    // Clearing comes first because AppendText adds to what is there. An empty caption, as when the
    // state leaves the final cases, thus just blanks the field.
    m_finalCasesText->ClearLines();
    if (!line.empty())
        m_finalCasesText->AppendText(line.c_str(), true);
}

void CDealBoard::ShowHelperButtons(bool show)
{
    if (m_helperGroup)
        m_helperGroup->SetState(show ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
}

void CDealBoard::ShowResultsPanel(bool show)
{
    if (!m_resultsGroup)
        return;
    if (!show)
    {
        m_resultsGroup->SetState(UI_STATE_HIDDEN);
        return;
    }
    m_resultsGroup->SetState(UI_STATE_NORMAL);
    // The group shows every box it holds: a reveal box with no movie stands for no case yet (the
    // final choice shows its two cases in the full box, head to head its last two in the high and
    // low ones), so it stays hidden until a movie plays in it.
    for (CUIMovie* box : {m_highBox, m_lowBox, m_fullBox})
        if (box && !box->GetMovie())
            box->SetState(UI_STATE_HIDDEN);
    // The results and the question share the screen, so showing one hides the other. With false,
    // ShowDealPanel hides the centre group and returns, so it does not come back here. Hiding the
    // results does not bring the question back.
    ShowDealPanel(false);
}

void CDealBoard::ShowDealPanel(bool show)
{
    if (!m_centerGroup)
        return;
    if (!show)
    {
        m_centerGroup->SetState(UI_STATE_HIDDEN);
        return;
    }
    // This comes before the other changes because it also sets the state of the group's children;
    // whatever should differ from normal has to be set after it.
    m_centerGroup->SetState(UI_STATE_NORMAL);
    // A new question: nothing answered it yet.
    m_answerClipPlays = false;
    // The centre group hands its state to every child: the head-to-head panel shows only when the
    // head-to-head game asks for it after this.
    if (m_headToHeadGroup)
        m_headToHeadGroup->SetState(UI_STATE_HIDDEN);
    if (m_resultsGroup)
        m_resultsGroup->SetState(UI_STATE_HIDDEN);
    // With false this hides the trade group alone. With true it would hide the centre group that
    // was just shown.
    ShowTradePanel(false);
    // Where two take turns, the question names the player who answers it.
    if (auto* headToHead = dynamic_cast<CHeadToHeadLogic*>(m_logic))
        if (auto* prompt = FindIn<C3DUITextField>(m_centerGroup, "textfield_dealprompt"))
        {
            char line[64];
            std::snprintf(line, sizeof(line), "Player %i: take the Banker's offer?", headToHead->GetMover());
            prompt->ClearLines();
            prompt->AppendText(line, true);
        }
    // Without an input manager the point stays at -1, -1 for the hit tests below.
    int32_t x = -1;
    int32_t y = -1;
    CGameWorld* world = GetGameWorld();
    if (CInputMan* input = world ? world->GetInputMan() : nullptr)
        input->GetMousePos(x, y);
    for (const char* id : {"BUT_DEAL", "BUT_NODEAL"})
        if (auto* button = FindIn<C3DUIButton>(m_mainGroup, id))
            button->SetState(button->HitTest(x, y) ? UI_STATE_OVER : UI_STATE_NORMAL);
}

void CDealBoard::ShowTradePanel(bool show)
{
    if (!m_tradeGroup)
        return;
    m_tradeGroup->SetState(show ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
    // The other half of the exclusion: the question and the trade panel hide each other when
    // shown. Hiding the trade panel leaves the centre group alone, which ShowDealPanel relies on.
    if (show && m_centerGroup)
        m_centerGroup->SetState(UI_STATE_HIDDEN);
}

void CDealBoard::ShowHeadToHeadPanel(int32_t player, double amount)
{
    auto* node = FindIn<CUINode>(m_headToHeadGroup, "HeadToHead");
    auto* text = FindIn<C3DUITextField>(m_headToHeadGroup, "textfield_headtohead");
    // FindIn finds nothing in a null group, so passing this check also proves that
    // m_headToHeadGroup exists.
    if (!node || !text)
        return;
    m_headToHeadGroup->SetState(UI_STATE_NORMAL);
    node->SetState(UI_STATE_NORMAL);
    if (CMeshInstance* mesh = node->GetNode())
    {
        const int32_t entry = mesh->FindMultiTexture("multitexture_headtohead");
        // Frames count from 0 and players from 1, so player 2 gets frame 1. A player below 1 would
        // wrap round in the unsigned cast, so the frame is then left as it is.
        if (entry >= 0 && player >= 1)
            mesh->SetMultiTextureFrame(uint32_t(entry), uint32_t(player - 1), false);
    }
    char money[MONEY_TEXT_SIZE];
    FormatMoney(money, sizeof(money), amount, false);
    text->ClearLines();
    text->AppendText(money, true);
}

void CDealBoard::SetMovieBoxesPaused(bool paused)
{
    // The same five boxes that Tick watches. The background lights are not among them and keep
    // their own pace.
    for (CUIMovie* box : {m_mainBox, m_highBox, m_lowBox, m_fullBox, m_dealButtonBox})
        if (box)
            box->SetMoviePaused(paused);
}

// Returns true only when the clip opened and was started; callers use false to try a fallback file
// or to leave clicks open. The box is made visible before the file is tried, so it stays in the
// normal state even after a failure.
bool CDealBoard::PlayMovieInBox(CUIMovie* box, const char* path, bool bLoop)
{
    if (!box)
        return false;
    box->SetState(UI_STATE_NORMAL);
    // A box gets a movie object once and opens later clips on that same object, until
    // ClearMovieBox takes it away.
    if (!box->GetMovie())
        box->SetMovie(new QZCachedBinkMovie());
    // Restarting the watch keeps the end of the previous clip from being taken for the end of this
    // one.
    m_watches.Reset(box);
    if (!box->OpenMovie(path))
        return false;
    box->GetMovie()->Play(bLoop);
    return true;
}

void CDealBoard::ClearMovieBox(CUIMovie* box)
{
    if (!box)
        return;
    box->SetState(UI_STATE_HIDDEN);
    // Removing the movie matters as much as hiding the box: ShowResultsPanel hides the boxes
    // without a movie, so a cleared box stays out of sight when the panel is shown again.
    box->SetMovie(nullptr);
}

void CDealBoard::SetYourOfferHidden(bool hidden)
{
    auto* text = FindIn<C3DUITextField>(m_resultsGroup, "textfield_youroffer");
    auto* bar = FindIn<C3DUIElement>(m_resultsGroup, "bar_bottom");
    // The text is emptied on hiding only. Showing brings the field back without text of its own;
    // ShowLastOfferText fills it.
    if (hidden && text)
        text->ClearLines();
    for (C3DUIElement* element : {static_cast<C3DUIElement*>(text), bar})
        if (element)
            element->SetState(hidden ? UI_STATE_HIDDEN : UI_STATE_NORMAL);
}

std::string CDealBoard::GetValueNodeName(int32_t index, double value)
{
    // The lowest row is named by its position, because a value below 1, such as 0.01, would
    // truncate to "0". Other rows use their whole amount: 750.0 gives "750".
    if (index == 0)
        return "01";
    return std::to_string(TruncToInt32(value));
}

void CDealBoard::RefreshValueBoard()
{
    if (!m_mainGroup || !m_logic)
        return;
    CKWBWorld* world = GetKWBWorld();
    const int32_t mode = world ? world->GetGameMode() : -1;
    // Without a world the mode is -1, which counts as not custom.
    const bool customMode = mode >= 2 && mode <= 4;
    for (int32_t i = 0; i < 26; i++)
    {
        const CPrizeEntry& entry = m_logic->GetPrizeEntry(i);
        // The row's node is found by its value but its labels by its index: row 5 has
        // "textField_5" and the shadow "textField_5_D". A row without a node is skipped together
        // with its labels.
        const std::string name = GetValueNodeName(i, entry.m_value);
        auto* node = FindIn<CUINode>(m_mainGroup, name.c_str());
        if (!node)
            continue;
        // The custom modes switch the row to frame 1 of its own texture, and the prize's name is
        // then written over it by the labels below.
        if (customMode)
            node->SetMultitextureIndex(("multitexture_" + name).c_str(), 1);
        if (entry.m_inPlay)
            node->QueueClip("idle", true, 1.0f, false);
        else
            QueueGoneClip(node, i, "Selected", true);
        char id[32];
        std::snprintf(id, sizeof(id), "textField_%i", i);
        auto* label = FindIn<C3DUITextField>(m_mainGroup, id);
        std::snprintf(id, sizeof(id), "textField_%i_D", i);
        auto* shadow = FindIn<C3DUITextField>(m_mainGroup, id);
        if (!label || !shadow)
            continue;
        label->ClearLines();
        shadow->ClearLines();
        // Both labels were just emptied, so a prize that has left play, or any row of a money
        // game, ends up without text.
        if (customMode && entry.m_inPlay)
        {
            label->AppendText(entry.m_label.c_str(), true);
            shadow->AppendText(entry.m_label.c_str(), true);
        }
    }
}

void CDealBoard::ShowCaseValue(CUINode* node, C3DUITextField* text, int32_t amount)
{
    if (!node || !text || !m_logic)
        return;
    // -1 asks for the revealed value. If none is revealed either, the display is hidden and
    // emptied, so a caller can use the same call to clear it.
    if (amount == -1)
    {
        const int32_t value = m_revealedValueIndex == -1
                                  ? -1
                                  : TruncToInt32(m_logic->GetPrizeEntry(m_revealedValueIndex).m_value);
        if (value == -1)
        {
            node->SetState(UI_STATE_HIDDEN);
            text->ClearLines();
            return;
        }
        amount = value;
    }
    if (m_logic->HasCustomPrizes())
    {
        // A custom prize has a name and no amount texture, so it gets the gray case with the name
        // in the text field.
        node->SetMultitextureForNode("multitexture_values", "CaseGray");
        node->SetState(UI_STATE_NORMAL);
        text->SetState(UI_STATE_NORMAL);
        text->ClearLines();
        text->AppendText(m_logic->GetPrizeEntry(m_revealedValueIndex).m_label.c_str(), true);
        return;
    }
    // Textures are picked by whole amount, as the rows are in GetValueNodeName: 500 gives "500",
    // while 0, which is what 0.01 truncates to, stands for the "01" texture. The text field is not
    // needed here and is hidden.
    const std::string fragment = amount == 0 ? "01" : std::to_string(amount);
    node->SetMultitextureForNode("multitexture_values", fragment.c_str());
    node->SetState(UI_STATE_NORMAL);
    text->ClearLines();
    text->SetState(UI_STATE_HIDDEN);
}

void CDealBoard::ShowLastOfferText()
{
    auto* text = FindIn<C3DUITextField>(m_resultsGroup, "textfield_youroffer");
    if (!text || !m_logic)
        return;
    text->ClearLines();
    // The round number less one is the index, so in round 3 this shows offer 2, counted from 0.
    text->AppendLine(m_logic->GetOffer(m_logic->GetRound() - 1).m_label.c_str());
}

CPrizeEntry CDealBoard::ForCustomGame(const CPrizeEntry& offer) const
{
    // In a money game the offer passes through unchanged. With custom prizes it is replaced by the
    // prize entry that FindNearestValueIndex picks for its value, so the bar names a prize and not
    // a sum. The logic must be set; the callers have checked it.
    if (!m_logic->HasCustomPrizes())
        return offer;
    return m_logic->GetPrizeEntry(m_logic->FindNearestValueIndex(offer.m_value));
}

void CDealBoard::SetOfferBarHidden(bool hidden)
{
    if (!m_mainGroup || !m_logic || !m_resultsGroup)
        return;
    auto* text = FindIn<C3DUITextField>(m_mainGroup, "textfield_offer");
    auto* bar = FindIn<CUINode>(m_mainGroup, "bar_top");
    auto* yourOffer = FindIn<C3DUIElement>(m_resultsGroup, "YourOffer");
    // All three elements are needed; if one is missing nothing changes, so the bar is not left
    // half updated.
    if (!text || !bar || !yourOffer)
        return;
    text->ClearLines();
    if (hidden)
    {
        bar->SetState(UI_STATE_HIDDEN);
        yourOffer->SetState(UI_STATE_HIDDEN);
        return;
    }
    bar->SetState(UI_STATE_NORMAL);
    bar->QueueClip("over", true, 1.0f, false);
    yourOffer->SetState(UI_STATE_NORMAL);
    // Takes the end of the offer list: with three offers made, index 2.
    const CPrizeEntry entry = ForCustomGame(m_logic->GetOffer(m_logic->GetOfferCount() - 1));
    text->AppendText(entry.m_label.c_str(), true);
}

void CDealBoard::ShowOfferBar(bool show)
{
    if (m_offerBar)
    {
        // Shows the bar while the offer is still to come; ShowOffer then writes the amount and
        // plays the "over" clips.
        m_offerBar->SetState(show ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
        if (show)
            m_offerBar->QueueClip("idle", true, 1.0f, false);
    }
    if (m_offerText)
    {
        m_offerText->SetState(show ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
        // The bar comes before its offer: the last one, another round's or the other player's,
        // must not read as the offer to come.
        if (show)
            m_offerText->ClearLines();
    }
}

void CDealBoard::ShowOffer(int32_t which)
{
    if (!m_offerBar || !m_offerText || !m_logic)
        return;
    m_offerBar->SetState(UI_STATE_NORMAL);
    m_offerText->SetState(UI_STATE_NORMAL);
    CPrizeEntry entry;
    // In head to head, or when any value but -1 is passed, the newest offer in the list is shown.
    // Otherwise the round decides: in round 4 it is offer 3, counted from 0.
    if (dynamic_cast<CHeadToHeadLogic*>(m_logic) || which != -1)
        entry = m_logic->GetOffer(m_logic->GetOfferCount() - 1);
    else
        entry = m_logic->GetOffer(m_logic->GetRound() - 1);
    entry = ForCustomGame(entry);
    m_offerText->ClearLines();
    m_offerText->AppendLine(entry.m_label.c_str());
    // Both clips are queued without an immediate start, unlike the "over" in SetOfferBarHidden,
    // which begins at once.
    m_offerBar->QueueLeadInClip("idle_over", false, 1.0f, false);
    m_offerBar->QueueClip("over", false, 1.0f, false);
}

void CDealBoard::ShowChoiceInfo()
{
    if (!m_mainGroup || !m_logic || !m_resultsGroup)
        return;
    auto* info = FindIn<CUINode>(m_resultsGroup, "info");
    if (!info)
        return;
    switch (m_logic->GetState())
    {
    // States 35 and 42 come directly before 36 and 43, in which PlayPhaseMovie opens the high and
    // the low case, so the info names the choice about to be opened.
    case 35:
        info->QueueClip("1stchoice", true, 1.0f, false);
        break;
    case 42:
        info->QueueClip("2ndchoice", true, 1.0f, false);
        break;
    case 49:
    case 56:
        info->SetState(UI_STATE_HIDDEN);
        info->QueueClip("yourcase", true, 1.0f, false);
        break;
    default:
        info->SetState(UI_STATE_HIDDEN);
        break;
    }
}

void CDealBoard::HighlightCurrentCase()
{
    if (!m_mainGroup || !m_logic || m_revealedValueIndex == -1)
        return;
    const CPrizeEntry& entry = m_logic->GetPrizeEntry(m_revealedValueIndex);
    if (auto* node =
            FindIn<CUINode>(m_mainGroup, GetValueNodeName(m_revealedValueIndex, entry.m_value).c_str()))
    {
        // The lead-in shows the row as selected and the gone clip is queued behind it without an
        // immediate start. FadeRevealedValue later puts the row straight into its resting look.
        node->QueueLeadInClip("idle_selected", false, 1.0f, false);
        QueueGoneClip(node, m_revealedValueIndex, "selected", false);
    }
    // Makes Tick ignore selected buttons until the time is up.
    m_highlightTimer = DEAL_BOARD_HIGHLIGHT_SECONDS;
}

void CDealBoard::FadeRevealedValue()
{
    if (!m_mainGroup || !m_logic || m_revealedValueIndex == -1)
        return;
    const CPrizeEntry& entry = m_logic->GetPrizeEntry(m_revealedValueIndex);
    if (auto* node =
            FindIn<CUINode>(m_mainGroup, GetValueNodeName(m_revealedValueIndex, entry.m_value).c_str()))
    {
        // Applies the same rule as RefreshValueBoard to this one row: a value still in play goes
        // back to idle, one that is out gets its gone clip at once.
        if (entry.m_inPlay)
            node->QueueClip("idle", true, 1.0f, false);
        else
            QueueGoneClip(node, m_revealedValueIndex, "Selected", true);
    }
}

void CDealBoard::QueueGoneClip(CUINode* node, int32_t index, const char* valueClip, bool bStartNow)
{
    // Uses the logic and the node unchecked, so callers test both first. With custom prizes the
    // clip name passed in is ignored.
    if (!m_logic->HasCustomPrizes())
    {
        node->QueueClip(valueClip, bStartNow, 1.0f, false);
        return;
    }
    node->QueueClip(PRIZE_GONE_CLIP, bStartNow, 1.0f, false);
    // The name leaves with the prize: on the faded frame it would still read.
    for (const char* format : {"textField_%i", "textField_%i_D"})
    {
        char id[32];
        std::snprintf(id, sizeof(id), format, index);
        if (auto* label = FindIn<C3DUITextField>(m_mainGroup, id))
            label->ClearLines();
    }
}

void CDealBoard::PlayNumberedMovie(CUIMovie* box, const char* prefix, int32_t number, const char* suffix)
{
    // -1 means that no case has been picked; the box is then left as it was.
    if (number == -1 || !box)
        return;
    char path[256];
    // Pads the number to two digits: prefix ".../high/high", number 7 and "intro" give
    // ".../high/high_07_intro.bik", and 12 gives ".../high/high_12_intro.bik".
    std::snprintf(path, sizeof(path), number < 10 ? "%s_0%i_%s.bik" : "%s_%i_%s.bik", prefix, number, suffix);
    PlayMovieInBox(box, path, false);
}

std::string CDealBoard::MakeModelMoviePath(int32_t outfit, int32_t model, const char* file)
{
    char path[160];
    // Only the model number is padded by size: outfit 1 and model 4 give "outfit01/model04/",
    // model 12 gives "outfit01/model12/". The outfit has a fixed zero in front, so the pattern
    // suits one-digit outfits.
    std::snprintf(path, sizeof(path),
                  model < 10 ? "data/bink/GameMovies/outfit0%i/model0%i/%s"
                             : "data/bink/GameMovies/outfit0%i/model%i/%s",
                  outfit, model, file);
    return path;
}

void CDealBoard::PlayModelIdleIn(CUIMovie* box, int32_t model)
{
    if (model < 1 || !m_logic)
        return;
    // The draw is kept so that a fallback plays the same variant: 1 falls back to idle.bik and 2
    // to idle2.bik. Leaving on a model below 1 comes first, so no draw is spent on it.
    const int32_t n = RandomOneTo(2);
    char file[16];
    std::snprintf(file, sizeof(file), "idle%i.bik", n);
    if (PlayMovieInBox(box, MakeModelMoviePath(m_logic->GetModelSet(), model, file).c_str(), false))
        return;
    PlayMovieInBox(
        box, n == 1 ? "data/bink/GameMovies/outfit01/idle.bik" : "data/bink/GameMovies/outfit01/idle2.bik",
        false);
}

void CDealBoard::PlayModelIdleMovie()
{
    if (m_logic)
        PlayModelIdleIn(m_mainBox, GetCaseModel(m_logic->GetLastOpenedCase()));
}

void CDealBoard::PlayGirlOpenCaseMovie()
{
    if (!m_logic)
        return;
    // The model belongs to the last opened case, as in PlayModelIdleMovie, so the one who idles is
    // also the one who opens. If her own clip does not open, the shared one in outfit01 is tried.
    const int32_t model = GetCaseModel(m_logic->GetLastOpenedCase());
    if (model < 1)
        return;
    if (!PlayMovieInBox(m_mainBox,
                        MakeModelMoviePath(m_logic->GetModelSet(), model, "girlopencase.bik").c_str(), false))
        PlayMovieInBox(m_mainBox, "data/bink/GameMovies/outfit01/girlopencase.bik", false);
}

void CDealBoard::PlayOtherCaseIdleMovie()
{
    if (!m_logic)
        return;
    for (int32_t k = 1; k <= 26; k++)
    {
        // Takes the lowest closed case, the same choice MakeFinalCasesLine makes, so the model on
        // screen matches the case named in the caption.
        if (m_logic->GetCaseState(k) == CASE_CLOSED)
        {
            PlayModelIdleIn(m_fullBox, GetCaseModel(k));
            return;
        }
    }
}

void CDealBoard::PlayTradeNumberMovie()
{
    auto* show = dynamic_cast<CTVShowLogic*>(m_logic);
    if (!show)
        return;
    char path[128];
    // These files carry the number without padding: case 7 plays trade_number_7.bik.
    std::snprintf(path, sizeof(path), "data/bink/gamemovies/backgrounds/trade_number_%i.bik",
                  show->GetOwnCase());
    PlayMovieInBox(m_fullBox, path, false);
}

const char* CDealBoard::GetDeliverOfferPath(int32_t streak, float r)
{
    // The tests run from high to low, so each one needs just its lower bound: 5 and up, 3 to 4, -2
    // to 2, -4 to -3, and below that the last line. A streak of 4 gives DeliverOffer_4. In the
    // middle band r decides, and exactly 0.5 gives DeliverOffer_2.
    if (streak >= 5)
        return "data/bink/gamemovies/backgrounds/DeliverOffer_6.bik";
    if (streak >= 3)
        return "data/bink/gamemovies/backgrounds/DeliverOffer_4.bik";
    if (streak >= -2)
        return r > 0.5f ? "data/bink/gamemovies/backgrounds/DeliverOffer_3.bik"
                        : "data/bink/gamemovies/backgrounds/DeliverOffer_2.bik";
    if (streak >= -4)
        return "data/bink/gamemovies/backgrounds/DeliverOffer_1.bik";
    return "data/bink/gamemovies/backgrounds/DeliverOffer_5.bik";
}

void CDealBoard::PlayDeliverOfferMovie()
{
    if (!m_logic)
        return;
    const int32_t streak = m_logic->GetStreak();
    // Only the middle of the streaks draws.
    const float r = streak >= -2 && streak <= 2 ? RandomUnit() : 0.0f;
    PlayMovieInBox(m_mainBox, GetDeliverOfferPath(streak, r), false);
}

int32_t CDealBoard::GetFinalPick(bool bFirst) const
{
    auto* show = dynamic_cast<CTVShowLogic*>(m_logic);
    CCaseSelect* cases = show ? show->GetCaseSelect() : nullptr;
    if (!cases)
        return -1;
    // The first pick belongs to the high display and the second to the low one. Without a
    // television game or its case board the result is -1, on which PlayNumberedMovie does nothing.
    return bFirst ? cases->m_firstPick : cases->m_secondPick;
}

void CDealBoard::PlayHighIntroMovie()
{
    PlayNumberedMovie(m_highBox, "data/bink/dealboard/high/high", GetFinalPick(true), "intro");
}

void CDealBoard::PlayHighOpenMovie()
{
    PlayNumberedMovie(m_highBox, "data/bink/dealboard/high/high", GetFinalPick(true), "open");
}

void CDealBoard::PlayLowIntroMovie()
{
    PlayNumberedMovie(m_lowBox, "data/bink/dealboard/low/low", GetFinalPick(false), "intro");
}

void CDealBoard::PlayLowOpenMovie()
{
    PlayNumberedMovie(m_lowBox, "data/bink/dealboard/low/low", GetFinalPick(false), "open");
}

void CDealBoard::PlayFullIntroMovie(CUIMovie* box)
{
    if (auto* show = dynamic_cast<CTVShowLogic*>(m_logic))
        PlayNumberedMovie(box, "data/bink/dealboard/full/full", show->GetOwnCase(), "intro");
}

void CDealBoard::PlayFullOpenMovie(CUIMovie* box)
{
    if (auto* show = dynamic_cast<CTVShowLogic*>(m_logic))
        PlayNumberedMovie(box, "data/bink/dealboard/full/full", show->GetOwnCase(), "open");
}

// Maps the logic's current state to its clip; states not listed play nothing. It keeps no memory
// of what it last started, so a second call in the same state opens the clip again from the start.
void CDealBoard::PlayPhaseMovie()
{
    if (!m_logic)
        return;
    const int32_t state = m_logic->GetState();
    // Six states share the high intro; the low one follows in state 34.
    if (state >= 28 && state <= 33)
        return PlayHighIntroMovie();
    switch (state)
    {
    case 10:
        return PlayModelIdleMovie();
    case 11:
        return PlayGirlOpenCaseMovie();
    case 19:
    case 20:
        return PlayDeliverOfferMovie();
    case 34:
        return PlayLowIntroMovie();
    case 36:
        return PlayHighOpenMovie();
    case 43:
        return PlayLowOpenMovie();
    // The own case uses the same pair of clips on both ways to the end: 49 and 51 after a deal, 58
    // and 59 in the final two. States 51 and 59 are also the first in which MakeFinalCasesLine may
    // name its value.
    case 49:
    case 58:
        return PlayFullIntroMovie(m_fullBox);
    case 51:
    case 59:
        return PlayFullOpenMovie(m_fullBox);
    case 55:
        return PlayOtherCaseIdleMovie();
    case 56:
        return PlayTradeNumberMovie();
    default:
        return;
    }
}
