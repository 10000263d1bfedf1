/*
 * Runs an offer popup on top of a loaded mesh interface. The constructor picks up the logic,
 * Activate finds the widgets, and SetSuggestedOffer supplies the starting amount. From then on
 * m_chosenAmount and the text of m_offerField change together in StepOffer, and Tick joins the two
 * into the entry it records on accept. Input is refused while the suggestion's value is zero.
 */
#include "screens/BankerOffer.h"

#include "app/InputEvent.h"
#include "core/Log.h"
#include "game/HotSeatLogic.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "screens/Popups.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

constexpr const char* BANKER_OFFER_MESH = "DATA/UI/POPUP/BANKEROFFER_POPUP/BankerOffer_Popup.mesh";
const ButtonNameRecord BANKER_OFFER_BUTTONS[] = {{"BUT_ACCEPT"}, {"BUT_arrow_r"}, {"BUT_arrow_L"}};

// The highest index of the game's prize list.
constexpr int32_t LAST_PRIZE_INDEX = 25;

// The ladder as ranges: first, last, step; the first entry is one cent on its own.
struct LadderRange
{
    double first;
    double last;
    double step;
};
// With the leading cent these give 1 + 20 + 4 + 9 + 9 + 20 + 30 + 30 + 20 = 143 entries, which has
// to match BANKER_LADDER_SIZE: fewer would leave zeros at the end and break the ascending order,
// more would be cut off.
constexpr LadderRange LADDER_RANGES[] = {
    {1.0, 20.0, 1.0},
    {40.0, 100.0, 20.0},
    {200.0, 1000.0, 100.0},
    {2000.0, 10000.0, 1000.0},
    {12000.0, 50000.0, 2000.0},
    {55000.0, 200000.0, 5000.0},
    {210000.0, 500000.0, 10000.0},
    {520000.0, 900000.0, 20000.0},
};

std::array<double, BANKER_LADDER_SIZE> BuildLadder()
{
    std::array<double, BANKER_LADDER_SIZE> ladder{};
    size_t next = 0;
    ladder[next++] = 0.01;
    // The amounts and steps are whole numbers, which a double adds exactly, so the <= test does
    // reach each range's last value.
    for (const LadderRange& range : LADDER_RANGES)
        for (double amount = range.first; amount <= range.last && next < ladder.size(); amount += range.step)
            ladder[next++] = amount;
    return ladder;
}

// Replaces the whole content; a null or empty text just leaves the field blank, and a missing
// field is skipped, so callers can pass an unchecked cast.
void SetFieldText(C3DUITextField* field, const char* text)
{
    if (!field)
        return;
    field->ClearLines();
    if (text && *text)
        field->AppendText(text, true);
}

} // namespace

const std::array<double, BANKER_LADDER_SIZE>& GetBankerOfferLadder()
{
    static const std::array<double, BANKER_LADDER_SIZE> ladder = BuildLadder();
    return ladder;
}

// Only a strictly smaller distance replaces the best, so a tie goes to the lower amount: 30 is 10
// away from both 20 and 40 and gives index 20, the entry 20.
int32_t FindNearestLadderIndex(double amount)
{
    const auto& ladder = GetBankerOfferLadder();
    int32_t nearest = 0;
    double best = std::fabs(ladder[0] - amount);
    for (int32_t i = 0; i < BANKER_LADDER_SIZE && best != 0.0; ++i)
    {
        const double distance = std::fabs(ladder[size_t(i)] - amount);
        if (distance < best)
        {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

CBankerOffer::CBankerOffer()
{
    CKWBWorld* world = GetKWBWorld();
    m_logic = world ? dynamic_cast<CKWBLogic*>(world->GetGameLogic()) : nullptr;
    // A null m_logic casts to null, so this needs no check of its own.
    m_showLogic = dynamic_cast<CTVShowLogic*>(m_logic);
}

void CBankerOffer::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_mainGroup = LoadPopupUI(*this, BANKER_OFFER_MESH, "ButG_Main", BANKER_OFFER_BUTTONS);
    if (!m_mainGroup)
        return;
    m_rightArrow = FindPopupButton(m_mainGroup, "BUT_arrow_r");
    m_leftArrow = FindPopupButton(m_mainGroup, "BUT_arrow_L");
    m_offerField = dynamic_cast<C3DUITextField*>(m_mainGroup->FindElement("textfield_youroffer"));
    if (m_offerField)
    {
        SetFieldText(m_offerField, nullptr);
        m_offerField->m_wrapText = false;
        m_offerField->SetInputEnabled(false);
        m_offerField->SetState(UI_STATE_SELECTED);
    }
    m_offerNode = dynamic_cast<CUINode*>(m_mainGroup->FindElement("node_YourOffer"));
    if (auto* suggested = dynamic_cast<C3DUITextField*>(m_mainGroup->FindElement("textfield_Suggestedoffer")))
    {
        SetFieldText(suggested, nullptr);
        suggested->SetInputEnabled(false);
        // The label is empty until a suggestion is set; one set before activation is shown from
        // here.
        SetFieldText(suggested, m_suggestedOffer.m_label.c_str());
    }
}

void CBankerOffer::SetSuggestedOffer(const CPrizeEntry& suggestion)
{
    m_suggestedOffer = suggestion;
    // Before activation there is no group to search; the suggestion is kept in m_suggestedOffer
    // for Activate to show.
    if (m_mainGroup)
        SetFieldText(dynamic_cast<C3DUITextField*>(m_mainGroup->FindElement("textfield_Suggestedoffer")),
                     suggestion.m_label.c_str());
    SetFieldText(m_offerField, suggestion.m_label.c_str());
    m_chosenAmount = suggestion.m_value;
}

void CBankerOffer::HandleInput(CInputEvent& event)
{
    // Zero is the initial value and stands for no suggestion yet, so a suggestion worth exactly
    // 0.0 would keep the popup deaf too.
    if (m_suggestedOffer.m_value == 0.0)
        return;
    C3DUIActionLayer::HandleInput(event);
    if (IsWithdrawn())
        return;
    ConsumePopupEvent(event);
}

void CBankerOffer::Tick(float seconds)
{
    if (TickWithdrawal())
        return;
    // Without its interface or a game to offer in, the popup could never close.
    if (!m_mainGroup || !m_logic)
    {
        PopupGiveWay(*this, m_gaveWay, "BankerOffer");
        return;
    }
    C3DUIActionLayer::Tick(seconds);

    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (!IsButtonID(id, "BUT_ACCEPT"))
            continue;
        // The label recorded is the text on display, while the value comes from m_chosenAmount;
        // any code that changes one must change the other.
        const std::string text =
            m_offerField && m_offerField->GetLineCount() > 0 ? m_offerField->GetLineText(0) : "";
        // Without a text there is no offer to record: the accept is dropped and the popup stays
        // open, but the arrows below are still handled.
        if (text.empty())
            break;
        const CPrizeEntry offer(m_chosenAmount, text);
        if (m_showLogic)
            m_showLogic->GetRecordedOffers().push_back(offer);
        // The hot seat also keeps the amount under its current game number, in addition to the
        // list of recorded offers.
        if (auto* hotSeat = dynamic_cast<CHotSeatLogic*>(m_logic))
            hotSeat->RecordBestOffer(hotSeat->GetGameNumber(), m_chosenAmount);
        CloseAnsweredPopup(*this);
        return;
    }

    // A held arrow stays selected; setting it back to Over makes one click one step.
    if (m_rightArrow && (m_rightArrow->GetState() == UI_STATE_SELECTED || m_rightArrow->GetState() == UI_STATE_SELECTED_OVER))
    {
        StepOffer(1);
        m_rightArrow->SetState(UI_STATE_OVER);
    }
    if (m_leftArrow && (m_leftArrow->GetState() == UI_STATE_SELECTED || m_leftArrow->GetState() == UI_STATE_SELECTED_OVER))
    {
        StepOffer(-1);
        m_leftArrow->SetState(UI_STATE_OVER);
    }
}

void CBankerOffer::StepOffer(int32_t delta)
{
    // Without a television-show logic the arrows leave the amount as it is.
    if (!m_showLogic)
        return;
    if (m_showLogic->HasCustomPrizes())
    {
        // Below the first prize GetPrizeEntry answers the first entry itself.
        const int32_t index = std::min(m_showLogic->FindNearestValueIndex(m_chosenAmount) + delta, LAST_PRIZE_INDEX);
        const CPrizeEntry prize = m_showLogic->GetPrizeEntry(index);
        SetFieldText(m_offerField, prize.m_label.c_str());
        m_chosenAmount = prize.m_value;
        return;
    }
    // An amount between two entries first snaps to the nearest, then moves: 130 snaps to 100 at
    // index 24, so up gives 200 and down gives 80. The clamp holds the ends, so a step up from
    // 900000 stays at index 142.
    const int32_t index = std::clamp(FindNearestLadderIndex(m_chosenAmount) + delta, 0, BANKER_LADDER_SIZE - 1);
    m_chosenAmount = GetBankerOfferLadder()[size_t(index)];
    char text[MONEY_TEXT_SIZE];
    SetFieldText(m_offerField, FormatMoney(text, sizeof(text), m_chosenAmount, false));
}

void CBankerOffer::RequestDestroy()
{
    // The widgets belong to the interface being torn down, so the pointers are dropped before the
    // base class acts; the null group also keeps Tick from reaching them.
    m_mainGroup = nullptr;
    m_offerField = nullptr;
    m_offerNode = nullptr;
    m_rightArrow = nullptr;
    m_leftArrow = nullptr;
    C3DUIActionLayer::RequestDestroy();
}
