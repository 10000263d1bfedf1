// CKWBLogic: the base of every game-mode logic layer, the layer the world ticks while a game runs.
// It keeps what all modes share: the round, the model set and host outfit that pick the movies, the
// streak of good or bad openings, the states of the 26 cases and the 26 values (ascending).
#pragma once

#include "app/GameObject.h"
#include "game/CaseOpening.h"
#include "game/Prize.h"

#include <cstdint>
#include <vector>

// The action that asks to leave the game (bound to Escape by default).
constexpr int32_t ACTION_LEAVE_GAME = 121;

class CKWBLogic : public CGameActionLayer
{
public:
    ~CKWBLogic() override;

    // Action 121 opens the leave-game question on top of the popups.
    void HandleInput(CInputEvent& event) override;

    virtual int32_t GetLastOpenedCase();
    virtual void ResetStreak();
    // A good opening: from a bad streak to 1, else one more.
    virtual void AddGoodStreak();
    // A bad opening: from a good streak to -1, else one less.
    virtual void AddBadStreak();
    virtual int32_t GetStreak();
    virtual int32_t GetState();
    virtual void SetState(int32_t state);
    // State of case 1 to 26 (0 opened, 1 closed, 2 own case); -1 for any other number.
    virtual int32_t GetCaseState(int32_t caseNumber);
    // Other case numbers are ignored.
    virtual void SetCaseState(int32_t caseNumber, int32_t state);
    // Value entry index; an index outside the values gives the first entry (the empty entry when none).
    virtual const CPrizeEntry& GetPrizeEntry(int32_t index);
    virtual CPrizeEntry GetOffer(int32_t index);
    virtual int32_t GetOfferCount();
    virtual void PlayEffectCue(const char* cueName);
    virtual void SetCurrentMusic(const char* cueName);
    // Index of the value nearest to the amount, in play or not; the first of equal distances wins;
    // -1 without values.
    virtual int32_t FindNearestValueIndex(double amount);

    int32_t CountValuesInPlay() const;
    // Index of the n-th value in play (0-based, ascending); 0 when fewer than n + 1 are in play.
    int32_t GetInPlayIndex(int32_t n) const;

    int32_t GetRound() const { return m_round; }
    int32_t GetModelSet() const { return m_modelSet; }
    void SetModelSet(int32_t modelSet) { m_modelSet = modelSet; }
    int32_t GetHostOutfit() const { return m_hostOutfit; }
    bool HasCustomPrizes() const { return m_customPrizes != 0; }
    void SetCustomPrizes(bool custom) { m_customPrizes = custom ? 1 : 0; }
    const std::vector<CPrizeEntry>& GetValues() const { return m_values; }

protected:
    // Picks the host outfit among the outfit folders that exist.
    CKWBLogic();

    int32_t m_round = 0;
    int32_t m_modelSet = 1;
    int32_t m_hostOutfit = 1;
    int32_t m_streak = 0;
    CPrizeEntry m_emptyEntry;
    uint8_t m_customPrizes = 0;
    int32_t m_lastOpenedCase = -1;
    int32_t m_caseStates[CASE_COUNT] = {};
    std::vector<CPrizeEntry> m_values;
};
