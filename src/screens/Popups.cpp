#include "screens/Popups.h"

#include "game/KWBWorld.h"
#include "game/ScoreCard.h"

void CAreYouSure::PressYes()
{
    if (CKWBWorld* world = GetKWBWorld())
        world->EndGame(nullptr);
}

void CAreYouSure::PressNo()
{
    if (CKWBWorld* world = GetKWBWorld())
        world->PopupBack();
}

void CInitialsPopup::Confirm(const char* initials)
{
    CKWBWorld* world = GetKWBWorld();
    if (!world)
        return;
    if (CScoreCard* card = world->GetScoreCard())
        card->SetInitials(m_table, m_place, initials ? initials : "");
    world->PopupBack();
}
