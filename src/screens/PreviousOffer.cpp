/*
 * Shows the offers of earlier rounds in numbered rows and plays a ringing-telephone movie in a box
 * of the same panel. Activate loads the mesh and looks up the rows' group and the movie box;
 * FillOffers and UpdatePhoneRing then read the round, the offers and the state from the show's
 * logic, which the constructor took from the world. Both return early when the panel or the logic
 * is missing, so a caller need not check. The movie watches are reset when a movie is set, updated
 * in Tick and asked by IsMovieElementDone.
 */
#include "screens/PreviousOffer.h"

#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "media/MovieBase.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"
#include "ui/UITextField.h"

#include <cstdio>

namespace
{

constexpr const char* PREVIOUS_OFFER_MESH = "DATA/UI/ingame/previousoffers/previousoffers.mesh";
constexpr const char* PREVIOUS_OFFER_CUSTOM_MESH = "DATA/UI/ingame/previousoffers/previousoffers_CustomPrizes.mesh";
constexpr const char* PHONE_RING_MOVIE = "Data/BINK/GameMovies/backgrounds/BankerPhoneRings.bik";
// The logic waits for the Banker's call.
constexpr int32_t STATE_PHONE_RINGS = 17;

template <class T> T* FindIn(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<T*>(group->FindElement(id)) : nullptr;
}

} // namespace

CPreviousOffer::CPreviousOffer()
{
    CKWBWorld* world = GetKWBWorld();
    m_logic = world ? dynamic_cast<CTVShowLogic*>(world->GetGameLogic()) : nullptr;
}

void CPreviousOffer::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    if (!bActive)
        return;
    m_clearScreen = true;
    m_capturePointer = true;
    LoadUI(m_logic && m_logic->HasCustomPrizes() ? PREVIOUS_OFFER_CUSTOM_MESH : PREVIOUS_OFFER_MESH);
    C3DUIManager* manager = GetUIManager();
    m_mainGroup = manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Main")) : nullptr;
    if (!m_mainGroup || !m_logic)
        return;
    m_movieBox = FindIn<CUIMovie>(m_mainGroup, "MovieBox");
    m_offersGroup = FindIn<C3DUIButtonGroup>(m_mainGroup, "butg_offers");
}

void CPreviousOffer::Tick(float seconds)
{
    // Without the logic or the main group the base class does not tick either.
    if (!m_mainGroup || !m_logic)
        return;
    C3DUIActionLayer::Tick(seconds);
    m_watches.Update(m_movieBox);
}

void CPreviousOffer::RequestDestroy()
{
    // After this, Tick, FillOffers and UpdatePhoneRing find null pointers and return at once.
    m_mainGroup = nullptr;
    m_offersGroup = nullptr;
    m_logic = nullptr;
    m_movieBox = nullptr;
    m_watches.Clear();
    C3DUIActionLayer::RequestDestroy();
}

void CPreviousOffer::HandleInput(CInputEvent& event)
{
    C3DUIActionLayer::HandleInput(event);
}

bool CPreviousOffer::SetMoviePaused(bool paused)
{
    return m_movieBox && m_movieBox->SetMoviePaused(paused);
}

void CPreviousOffer::FillOffers()
{
    if (IsSuspended() || !m_mainGroup || !m_logic || !m_offersGroup)
        return;
    const int32_t round = m_logic->GetRound();
    // In round 1 there is no earlier offer to list, so the group as a whole is hidden.
    if (round < 2)
    {
        m_offersGroup->SetState(UI_STATE_HIDDEN);
        return;
    }
    m_offersGroup->SetState(UI_STATE_NORMAL);
    for (int32_t i = 1; i <= PREVIOUS_OFFER_ROWS; i++)
    {
        // The row number is written as is: row 10 is "textfield_offer010".
        char fieldID[32];
        char nodeID[32];
        std::snprintf(fieldID, sizeof(fieldID), "textfield_offer0%i", i);
        std::snprintf(nodeID, sizeof(nodeID), "offer0%i", i);
        // In round 4 rows 1 to 3 are shown and take offers 2, 1 and 0, so the newest stands first;
        // rows 4 to 10 are hidden and their fields emptied.
        const bool shown = i < round;
        if (auto* field = FindIn<C3DUITextField>(m_offersGroup, fieldID))
        {
            field->ClearLines();
            field->SetState(shown ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
            if (shown)
                field->AppendText(m_logic->GetOffer(round - i - 1).m_label.c_str(), true);
        }
        if (C3DUIElement* node = FindIn<C3DUIElement>(m_offersGroup, nodeID))
            node->SetState(shown ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
    }
}

void CPreviousOffer::UpdatePhoneRing()
{
    if (m_mainGroup && m_logic && m_logic->GetState() == STATE_PHONE_RINGS)
        StartPhoneRingMovie();
}

void CPreviousOffer::StartPhoneRingMovie()
{
    if (!m_movieBox)
        return;
    auto* movie = new QZCachedBinkMovie();
    m_movieBox->SetMovie(movie);
    // The watches start afresh once the new movie is in the box, so that the end of an earlier
    // ring does not count for this one.
    m_watches.Reset(m_movieBox);
    // A file that does not open leaves the box with a movie that counts as done at the next tick.
    if (m_movieBox->OpenMovie(PHONE_RING_MOVIE))
        movie->Play(false);
}

bool CPreviousOffer::IsMovieElementDone(const CUIMovie* element) const
{
    return m_watches.IsDone(element);
}
