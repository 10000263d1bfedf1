#include "screens/BankerOffer.h"

#include "game/HotSeatLogic.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"

void CBankerOffer::SetSuggestedOffer(const CPrizeEntry& suggestion)
{
    m_currentAmount = suggestion.m_value;
    m_offerText = suggestion.m_label;
    m_suggestedOfferText = suggestion.m_label;
}

void CBankerOffer::Accept()
{
    CKWBWorld* world = GetKWBWorld();
    if (!world)
        return;
    if (CTVShowLogic* logic = dynamic_cast<CTVShowLogic*>(world->GetGameLogic()))
    {
        logic->GetRecordedOffers().push_back(CPrizeEntry(m_currentAmount, m_offerText.c_str()));
        if (CHotSeatLogic* hotSeat = dynamic_cast<CHotSeatLogic*>(logic))
            hotSeat->RecordBestOffer(hotSeat->GetGameNumber(), m_currentAmount);
    }
    world->PopupBack();
}
