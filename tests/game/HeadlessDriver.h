// Plays whole games of the show with no screen, sound or movie: StartGame, then Tick(0.05) until the
// logic is gone, answering by state through the first-form in-game layers and popups as a player
// would (the results screens of the challenge and the hot seat included, and the turns of head to
// head). It records the state trace, the cues and movies (with the state that started them), the
// cases opened, the popups and the messages shown, for the tests to check. One driver at a time: the
// logic of every mode reports its states to it.
#pragma once

#include "GameTestSupport.h"
#include "app/InputEvent.h"
#include "game/ShowMedia.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class C3DUITextField;
class CGameActionLayer;
class CHeadToHeadLogic;
class CUIMovie;
class CKWBLogic;
class CKWBWorld;
class CTVShowLogic;

namespace test
{

// The show's fake sound manager with cues that loop; a looping sound never ends by itself.
class LoopingSoundMan : public FakeSoundMan
{
public:
    using FakeSoundMan::FakeSoundMan;
    bool IsCueLooping(int32_t cueId) override;
    // Ends every sound whose cue does not loop, as if it had run out; held sounds go on.
    void FinishNonLooping();

    std::set<std::string> m_loopingCues;
    std::set<int32_t> m_heldHandles;
};

// The deal board's movie boxes a hold can keep playing.
enum HeldMovieBox
{
    HELD_BOX_MAIN,
    HELD_BOX_HIGH,
    HELD_BOX_LOW,
    HELD_BOX_FULL,
    HELD_BOX_DEAL,
};

// What the player does in a game.
struct GameScript
{
    int32_t ownCase = 26;
    std::vector<int32_t> openOrder; // cases to open, in order (cases no longer closed are skipped)
    int32_t dealRound = 0;          // the round whose offer is accepted; 0 refuses every offer
    int32_t firstFinalPick = 0;     // the two cases opened after a deal
    int32_t secondFinalPick = 0;
    bool trade = false;           // trade the own case for the last one
    std::string initials = "TST"; // for a new high score
    // Modes 2 to 5: the amount the player acting as the Banker offers, given the suggestion; the
    // suggestion itself when empty.
    std::function<CPrizeEntry(const CPrizeEntry& suggestion)> bankerOffer;

    // Head to head: the cases each player opens on his turns, in order (player 1's, player 2's);
    // the last two cases are picked from the same lists.
    std::vector<int32_t> headToHeadOrder[2];
    // Whether the player (1 or 2) accepts the offer; every offer is refused when empty.
    std::function<bool(int32_t player, const CPrizeEntry& offer)> headToHeadAccept;
    // The turn the game starts with (1: player 1, 2: player 2); 0 keeps the drawn one.
    int32_t headToHeadFirstTurn = 0;
};

class HeadlessDriver
{
public:
    // What the driver can keep from ending while the logic is in a state, so that a test can see
    // that the state waits for it.
    enum class Hold
    {
        Voice,     // the host's cue playing when the state is entered (one is started when none plays)
        Effect,    // the effect cue, likewise
        MovieBox,  // a deal-board movie box, given a looping test movie when the state is entered
        WipeTimer, // the deal board's wipe timer, kept from running out
        Movies,    // the movie layer's movies, kept paused
        Answer,    // the player's answer: the state is not answered
    };
    struct StateEvent
    {
        int32_t state;
        std::string name;
    };
    struct OpenedCase
    {
        int32_t caseNumber;
        int32_t valueIndex; // the deal board's current value index right after the opening
        int32_t state;
    };
    struct PopupEvent
    {
        int32_t state;
        int32_t top;   // number on top of the popup stack (0 when empty)
        int32_t depth; // entries on the stack
        bool bShown;   // a popup is on screen
    };
    // What the game held when it reached its end (state 62).
    struct Result
    {
        bool bReachedEnd = false;
        CPrizeEntry winnings;
        std::vector<CPrizeEntry> offers;
        int32_t ownCase = -1;
        int32_t round = 0;
    };

    // The world must live longer than the driver. The driver's sound manager knows ShowCueNames and
    // becomes the process-wide one.
    explicit HeadlessDriver(CKWBWorld& world, GameScript script = GameScript());
    ~HeadlessDriver();

    // Starts the game; every mode's logic reports its states to the driver.
    bool StartGame(int32_t mode);
    // Answers what the current state asks for, then one world tick of 0.05 s.
    void Step();
    // Steps until the logic is gone (and the world has deleted it) or maxTicks have passed; true
    // when the game ended.
    bool Run(int32_t maxTicks = 20000);
    // Steps until the logic is in the state; false when the game ended first or time ran out.
    bool RunUntilState(int32_t state, int32_t maxTicks = 20000);
    // Arms a hold that takes effect the next time the logic enters the state (box: HeldMovieBox).
    void HoldInState(int32_t state, Hold what, int32_t box = 0);
    // True from the state's entry until ReleaseHold.
    bool IsHolding() const { return m_hold.bEngaged; }
    // Ends what was held, as if it had run out (an answer is given again).
    void ReleaseHold();
    // Hands the logic an input event as the world would (code: action number or raw mouse code).
    CInputEvent SendInput(int32_t code);

    CTVShowLogic* Logic() const;
    CHeadToHeadLogic* HeadToHead() const;
    LoopingSoundMan& Sound() { return *m_sound; }

    // Cues and movies started in a state.
    std::vector<std::string> CuesIn(int32_t state) const;
    std::vector<std::string> MoviesIn(int32_t state) const;

    GameScript m_script;
    bool m_bAnswer = true;       // answer the states; cleared to drive a state by hand
    bool m_bFinishSounds = true; // every sound that does not loop ends after each tick
    std::vector<int32_t> m_states{0};
    std::vector<StateEvent> m_cues;
    std::vector<StateEvent> m_movieLog;
    std::vector<OpenedCase> m_opened;
    std::vector<PopupEvent> m_popups;
    std::vector<std::string> m_messages; // texts of the message popups shown
    Result m_result;              // the last game's
    std::vector<Result> m_results; // every game's, for the modes of several games
    int32_t m_ticks = 0;
    // Called right after the logic has entered a state (also one that passes within a tick).
    std::function<void(CKWBLogic& logic, int32_t state)> m_onState;

    // Called by the reporting logic.
    void OnBeforeSetState(CKWBLogic& logic, int32_t state);
    void OnLogicStep(CKWBLogic& logic);
    void OnStateEntered(CKWBLogic& logic, int32_t state);

private:
    void Answer(CTVShowLogic& logic);
    bool AnswerPopup(int32_t state);
    // The results screens of the challenge and the hot seat, in state 62.
    void AnswerResultsScreen();
    void AnswerHeadToHead(CHeadToHeadLogic& logic);
    // The next closed case of the player's head-to-head list, or -1.
    int32_t NextHeadToHeadCase(CHeadToHeadLogic& logic, int32_t player);
    void Probe(CKWBLogic* logic);

    // Keeps what is held from ending, before every tick.
    void KeepHolding();

    struct HoldPlan
    {
        int32_t state = -1;
        Hold what = Hold::Answer;
        int32_t box = 0;
        bool bEngaged = false;
        int32_t handle = -1;
    };

    CKWBWorld& m_world;
    std::unique_ptr<LoopingSoundMan> m_sound;
    // Runs out the movies of the deal board's boxes, as the sounds run out after each tick.
    void FinishBoardMovies();

    HoldPlan m_hold;
    // Stands in for a held box the board's mesh does not have (games without the data set); the
    // board's reference points at it while the hold lasts.
    std::unique_ptr<CUIMovie> m_standInBox;
    CUIMovie** m_standInField = nullptr;
    size_t m_cuesLabelled = 0;
    std::vector<std::string> m_lastMovies;
    int32_t m_caseStates[26];
    PopupEvent m_lastPopup{0, 0, 0, false};
    size_t m_nextToOpen = 0;
    size_t m_nextHeadToHead[2] = {0, 0};
    CKWBWorldSeams m_savedSeams;
    const CGameActionLayer* m_answeredOffer = nullptr; // the Banker popup the script has answered
};

// Presses a button of a popup as a click does (state Selected); the popup acts on it in its tick.
// False when the popup has no such button.
bool PressPopupButton(CGameActionLayer* popup, const char* id);
// Replaces a popup's text field's text, as typing it would.
void SetPopupFieldText(C3DUITextField* field, const std::string& text);
// The first line of a text field of a layer's interface; empty when it has none.
std::string LayerFieldText(CGameActionLayer* layer, const char* id);
// The state of an element of a layer's interface; -1 when there is no such element.
int32_t LayerElementState(CGameActionLayer* layer, const char* id);

} // namespace test
