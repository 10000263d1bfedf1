// CBankerOffer, first form: the popup in which the player acting as the Banker proposes an offer. It
// finds the running television-show logic through the world and appends the accepted offer to it.
#pragma once

#include "app/GameObject.h"
#include "game/Prize.h"

#include <string>

class CBankerOffer : public CGameActionLayer
{
public:
    CBankerOffer() = default;

    // Takes the entry's amount and label as the current offer and shows the label as the suggestion.
    void SetSuggestedOffer(const CPrizeEntry& suggestion);
    // The accept button: records the current offer with the logic and closes the popup.
    void Accept();

    double m_currentAmount = -1.0; // -1 until the first suggestion arrives
    std::string m_offerText;
    std::string m_suggestedOfferText;
};
