#include "screens/PreviousOffer.h"

#include "game/KWBLogic.h"
#include "game/KWBWorld.h"

void CPreviousOffer::Tick(float)
{
    m_movie.Tick();
}

void CPreviousOffer::UpdatePhoneRing()
{
    CKWBWorld* world = GetKWBWorld();
    CKWBLogic* logic = world ? dynamic_cast<CKWBLogic*>(world->GetGameLogic()) : nullptr;
    if (logic && logic->GetState() == 17)
        m_movie.SetMovie("Data/BINK/GameMovies/backgrounds/BankerPhoneRings.bik");
}

void CPreviousOffer::FillOffers()
{
    m_offerLines.clear();
    CKWBWorld* world = GetKWBWorld();
    CKWBLogic* logic = world ? dynamic_cast<CKWBLogic*>(world->GetGameLogic()) : nullptr;
    if (!logic)
        return;
    for (int32_t i = 0; i < logic->GetOfferCount(); i++)
        m_offerLines.push_back(logic->GetOffer(i).m_label);
}
