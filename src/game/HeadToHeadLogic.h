// CHeadToHeadLogic: two contestants on one board of 26 cases. They take turns opening one case each;
// after every opening the Banker offers the opener the head-to-head offer. A player who deals keeps
// the amount and sits out; the game ends when both have dealt, when the one still playing can no
// longer beat the other's deal, or with the last two cases, one for each player still in the game.
// The round counter of the base is the turn counter: odd turns are player 1's, even turns player 2's.
#pragma once

#include "game/KWBLogic.h"

#include <cstdint>
#include <vector>

class CCaseSelect;
class CDealBoard;
class CMovieLayer;
class CUIMovie;

// The states of the game: 63 (set by the setup) to 79 (the verdict).
constexpr int32_t HEAD_TO_HEAD_FIRST_STATE = 63;
constexpr int32_t HEAD_TO_HEAD_LAST_STATE = 79;

class CHeadToHeadLogic : public CKWBLogic
{
public:
    // No offers, no layers; both amounts 0 until the setup.
    CHeadToHeadLogic();
    ~CHeadToHeadLogic() override;

    // Forgets the three layers, then closes like any layer.
    void RequestDestroy() override;
    void Tick(float seconds) override;
    // Escape asks to leave; a left click skips the presentation in every state.
    void HandleInput(CInputEvent& event) override;
    int32_t GetState() override;
    void SetState(int32_t state) override;
    // No case state is set from outside.
    void SetCaseState(int32_t caseNumber, int32_t state) override;
    int32_t GetOfferCount() override;
    // Offer number index, the first offer for an index outside the offers.
    CPrizeEntry GetOffer(int32_t index) override;
    void PlayEffectCue(const char* cueName) override;
    void SetCurrentMusic(const char* cueName) override;

    // Resets the board, draws the first player, creates the missing layers and waits in state 63.
    void SetupGame();
    void ResetGame();
    // The values become a copy of the table, or the standard table when it is null or empty.
    void SetPrizeTable(const std::vector<CPrizeEntry>* table);

    // Case opening and offers.
    // Reveals a value for the case (no streak is kept); the revealed index, -1 when none.
    int32_t OpenCase(int32_t caseNumber);
    // Accepts a closed case 1 to 26, opens it and records it as the last opened case.
    bool OpenCaseByNumber(int32_t caseNumber);
    CPrizeEntry MakeBankerOffer(bool bRecord);
    // True when the highest value in play is below the amount of the player who is not to move.
    bool CannotWinMore() const;
    // The lowest closed case that is not the case selection's picked case; -1 when none.
    int32_t FindOtherClosedCase() const;
    // The message naming the winner.
    void ShowWinner();

    // Sound channels.
    // The host's voice: stops the playing cue, then plays the name; an empty name only stops.
    void PlayCue(const char* cueName);
    void PlayOfferAmountCue();
    bool IsVoiceCueDone() const;
    // True when the movie layer's first movie has reached its end, or it holds no movie.
    bool AreMoviesDone() const;

    // The player whose turn it is: 1 or 2.
    int32_t GetMover() const { return m_round % 2 != 0 ? 1 : 2; }
    int32_t GetTurn() const { return m_round; }
    // A player holds an amount once he has dealt or taken one of the last cases.
    bool HoldsAmount(int32_t player) const;
    const CPrizeEntry& GetPlayerAmount(int32_t player) const
    {
        return player == 1 ? m_player1Amount : m_player2Amount;
    }
    std::vector<CPrizeEntry>& GetRecordedOffers() { return m_offers; }
    CMovieLayer* GetMovieLayer() const { return m_movieLayer; }
    CCaseSelect* GetCaseSelect() const { return m_caseSelect; }
    CDealBoard* GetDealBoard() const { return m_dealBoard; }

protected:
    // The entry actions and the waits of the states.
    void EnterState(int32_t state);
    void TickState();
    // State 73: who moves next.
    void TickNextMover();
    void AdvanceTurn() { m_round++; }
    // The turn banner of the mover.
    void ShowTurnPopup();
    CPrizeEntry& MoverAmount() { return GetMover() == 1 ? m_player1Amount : m_player2Amount; }
    // The value at the deal board's current value index, or null.
    const CPrizeEntry* GetRevealedValue();
    void PlayDecisionMovies();
    // Once the box's opening has played, the revealed value is highlighted on the board and stays
    // in sight as long as any opened case's before the verdict (state 79) covers the board.
    void HighlightThenVerdict(CUIMovie* box);

    std::vector<CPrizeEntry> m_offers;
    CMovieLayer* m_movieLayer = nullptr;
    CCaseSelect* m_caseSelect = nullptr;
    CDealBoard* m_dealBoard = nullptr;
    int32_t m_state = 0;
    int32_t m_voiceHandle = -1;
    int32_t m_musicHandle = -1;
    int32_t m_musicCue = -1;
    int32_t m_effectHandle = -1;
    int32_t m_crowdYellHandle = -1;
    CPrizeEntry m_player1Amount;
    CPrizeEntry m_player2Amount;
};
