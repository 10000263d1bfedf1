// CBankerOffer: the popup in which, in the two-player modes, the player acting as the Banker sets
// the offer. It starts from the Banker's computed offer (handed over by the logic after the popup
// opened) and steps it with two arrows, along the game's own prizes in a custom-prize game, else
// along a fixed ladder of round amounts. Accepting records the offer with the game's logic.
#pragma once

#include "game/Prize.h"
#include "ui/UIActionLayer.h"

#include <array>
#include <cstdint>

class C3DUIButton;
class C3DUIButtonGroup;
class C3DUITextField;
class CKWBLogic;
class CTVShowLogic;
class CUINode;

// The amounts the Banker's rounding can produce, lowest first.
constexpr int32_t BANKER_LADDER_SIZE = 143;
const std::array<double, BANKER_LADDER_SIZE>& GetBankerOfferLadder();
// The ladder entry nearest to the amount: the first of equals, an exact match at once.
int32_t FindNearestLadderIndex(double amount);

class CBankerOffer : public C3DUIActionLayer
{
public:
    // Takes the world's current logic.
    CBankerOffer();

    void Activate(bool bActive) override;
    // Accept records the offer and closes; each arrow click moves one step.
    void Tick(float seconds) override;
    // Ignored until the suggestion has come; then every event stops here (once accepted, only the
    // second press of the double click that accepted it).
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;
    bool CapturesInput() override { return !IsWithdrawn(); }

    // The Banker's computed offer: shown as the suggestion and as the offer, and chosen.
    void SetSuggestedOffer(const CPrizeEntry& suggestion);
    // One step up (+1) or down (-1) from the chosen amount.
    void StepOffer(int32_t delta);

    C3DUIButtonGroup* m_mainGroup = nullptr;
    C3DUIButton* m_rightArrow = nullptr;
    C3DUIButton* m_leftArrow = nullptr;
    CKWBLogic* m_logic = nullptr;
    CTVShowLogic* m_showLogic = nullptr; // the same logic, when it is a television-show logic
    C3DUITextField* m_offerField = nullptr;
    CUINode* m_offerNode = nullptr;
    CPrizeEntry m_suggestedOffer{0.0, ""};
    double m_chosenAmount = -1.0; // -1 until the suggestion arrives
    bool m_gaveWay = false;
};
