/*
 * Supplies the shared bookkeeping and the neutral defaults on which game modes build. State, offer
 * and sound methods do nothing or return -1 or an empty entry until a mode overrides them, while
 * streak, case and value methods work on the members directly. Case numbers start at 1 and value
 * indexes at 0, and lookups outside either range are answered without touching the arrays.
 */
#include "game/KWBLogic.h"

#include "app/InputEvent.h"
#include "core/Files.h"
#include "game/KWBWorld.h"

#include <cmath>

namespace
{

const char* const HOST_OUTFIT_FOLDERS[] = {"data/bink/gamemovies/talbo/outfit1",
                                           "data/bink/gamemovies/talbo/outfit2"};

} // namespace

CKWBLogic::CKWBLogic() : m_emptyEntry(0.0, "")
{
    // The placeholder must not pass for a value still in play.
    m_emptyEntry.m_inPlay = 0;

    int32_t outfits[2];
    int32_t count = 0;
    for (int32_t i = 0; i < 2; i++)
    {
        if (FileExists(HOST_OUTFIT_FOLDERS[i]))
            outfits[count++] = i + 1;
    }
    // The draw happens with any number of folders; without either folder the first outfit is used.
    const float r = RandomUnit();
    // With two folders, a draw of 0.5 gives 1.9999, cut to 1, the first; 0.6 gives about 2.2, cut
    // to 2, the second. The factor 0.9999 keeps a draw of 1.0 at 2 instead of 3. The second slot
    // is read only when count is 2, since otherwise it was never filled.
    if (count == 0)
        m_hostOutfit = 1;
    else if (TruncToInt32(r * count * 0.9999 + 1) == 2 && count == 2)
        m_hostOutfit = outfits[1];
    else
        m_hostOutfit = outfits[0];
}

CKWBLogic::~CKWBLogic() = default;

void CKWBLogic::HandleInput(CInputEvent& event)
{
    if (event.m_code != ACTION_LEAVE_GAME)
        return;
    // Keeping the stack lets PopupBack reopen a popup that the question covered.
    if (CKWBWorld* world = GetKWBWorld())
        world->ShowPopup(POPUP_ARE_YOU_SURE, true);
}

int32_t CKWBLogic::GetLastOpenedCase()
{
    return m_lastOpenedCase;
}

void CKWBLogic::ResetStreak()
{
    m_streak = 0;
}

void CKWBLogic::AddGoodStreak()
{
    // The sign holds the kind of streak and the size its length: from -3 a good opening gives 1,
    // from 2 it gives 3.
    m_streak = m_streak < 0 ? 1 : m_streak + 1;
}

void CKWBLogic::AddBadStreak()
{
    m_streak = m_streak > 0 ? -1 : m_streak - 1;
}

int32_t CKWBLogic::GetStreak()
{
    return m_streak;
}

int32_t CKWBLogic::GetState()
{
    return -1;
}

void CKWBLogic::SetState(int32_t) {}

int32_t CKWBLogic::GetCaseState(int32_t caseNumber)
{
    if (caseNumber < 1 || caseNumber > CASE_COUNT)
        return -1;
    return m_caseStates[caseNumber - 1];
}

void CKWBLogic::SetCaseState(int32_t caseNumber, int32_t state)
{
    if (caseNumber >= 1 && caseNumber <= CASE_COUNT)
        m_caseStates[caseNumber - 1] = state;
}

// The result is a reference into the value list or to the placeholder member, so it must not be
// kept across a change of the list.
const CPrizeEntry& CKWBLogic::GetPrizeEntry(int32_t index)
{
    if (m_values.empty())
        return m_emptyEntry;
    if (index < 0 || index >= static_cast<int32_t>(m_values.size()))
        return m_values[0];
    return m_values[index];
}

CPrizeEntry CKWBLogic::GetOffer(int32_t)
{
    return m_emptyEntry;
}

int32_t CKWBLogic::GetOfferCount()
{
    return -1;
}

void CKWBLogic::PlayEffectCue(const char*) {}

void CKWBLogic::SetCurrentMusic(const char*) {}

int32_t CKWBLogic::FindNearestValueIndex(double amount)
{
    int32_t best = -1;
    double bestDistance = 0.0;
    for (size_t i = 0; i < m_values.size(); i++)
    {
        const double distance = std::fabs(m_values[i].m_value - amount);
        // The strict comparison keeps the earlier entry on a tie: for values 100 and 200, an
        // amount of 150 gives index 0.
        if (best < 0 || distance < bestDistance)
        {
            best = static_cast<int32_t>(i);
            bestDistance = distance;
        }
        if (distance == 0.0)
            break;
    }
    return best;
}

int32_t CKWBLogic::CountValuesInPlay() const
{
    return CountInPlay(m_values);
}

int32_t CKWBLogic::GetInPlayIndex(int32_t n) const
{
    return GetInPlayIndexOf(m_values, n);
}
