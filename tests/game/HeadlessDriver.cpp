/*
 * Plays whole games from a script: factories put into the world's logic seams create logics that
 * report their state changes and ticks. A step renews the hold, answers the current state, ticks
 * the world, logs what changed, then ends sounds and board movies. Logging compares the world with
 * what was last seen, so it can run several times in one tick. A hold engages when its state is
 * entered and lasts until released. The logics find the driver through one global pointer, so
 * there must be one driver at a time, made before its game starts.
 */
#include "HeadlessDriver.h"

#include "anim/AnimSeams.h"
#include "app/InputEvent.h"
#include "game/CaseOpening.h"
#include "game/ChallengeLogic.h"
#include "game/HeadToHeadLogic.h"
#include "game/HotSeatLogic.h"
#include "game/KWBWorld.h"
#include "game/ShowMedia.h"
#include "game/TVShowLogic.h"
#include "image/Material.h"
#include "media/MovieBase.h"
#include "media/MovieLayer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "screens/BankerOffer.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/Popups.h"
#include "screens/PreviousOffer.h"
#include "screens/ResultsScreens.h"
#include "ui/UIActionLayer.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"
#include "ui/UITextField.h"

#include <cstdio>
#include <filesystem>

namespace test
{

namespace
{

// Twenty ticks make one second of game time.
constexpr float TICK_SECONDS = 0.05f;
// The cues started for a voice or an effect hold when none plays.
constexpr const char* HELD_VOICE_CUE = "sleeping";
constexpr const char* HELD_EFFECT_CUE = "open_case_large_amount";

HeadlessDriver* g_driver = nullptr; // the driver whose games report to it (seams take no context)
// The seams the driver replaced.
CGameActionLayer* (*g_worldCreateLogic)(int32_t mode, int32_t modelSet) = nullptr;
void (*g_worldBeginLogic)(CGameActionLayer* logic, int32_t mode) = nullptr;

// A mode's logic that tells the driver about every state change and every step.
template <class Logic> class Reporting : public Logic
{
public:
    // The first report comes while GetState still gives the old state, the other two after the
    // entry code has run. If that code moves on to another state, the inner change reports first,
    // and the outer one then finds the logic no longer in its state.
    void SetState(int32_t state) override
    {
        if (g_driver)
            g_driver->OnBeforeSetState(*this, state);
        Logic::SetState(state);
        if (g_driver)
        {
            g_driver->OnLogicStep(*this);
            g_driver->OnStateEntered(*this, state);
        }
    }
    void Tick(float seconds) override
    {
        Logic::Tick(seconds);
        if (g_driver)
            g_driver->OnLogicStep(*this);
    }
};

class ReportingHeadToHead : public Reporting<CHeadToHeadLogic>
{
public:
    // Head to head keeps the player whose turn it is in m_round.
    void SetFirstTurn(int32_t turn) { m_round = turn; }
};

// The world's own logic seams for every mode, with the reporting logics.
CGameActionLayer* CreateReportingLogic(int32_t mode, int32_t modelSet)
{
    if (mode == GAME_MODE_CHALLENGE)
    {
        auto* logic = new Reporting<CChallengeLogic>();
        logic->SetModelSet(modelSet);
        return logic;
    }
    if (mode == GAME_MODE_HOT_SEAT)
    {
        auto* logic = new Reporting<CHotSeatLogic>();
        logic->SetModelSet(modelSet);
        logic->SetPopupOffer(true);
        return logic;
    }
    if (mode == GAME_MODE_HEAD_TO_HEAD)
    {
        auto* logic = new ReportingHeadToHead();
        logic->SetModelSet(modelSet);
        return logic;
    }
    // The custom modes are a run of consecutive mode numbers, so a new mode placed between the two
    // ends would count as custom too. They share the TV show logic, but with the popup offer and
    // custom prizes switched on.
    const bool bCustom = mode >= GAME_MODE_CUSTOM_PRIZES && mode <= GAME_MODE_DURATION_PRIZE;
    // Any other mode goes to the factory the world had before the driver came, so it plays without
    // reporting.
    if (mode != GAME_MODE_TV_SHOW && !bCustom)
        return g_worldCreateLogic ? g_worldCreateLogic(mode, modelSet) : nullptr;
    auto* logic = new Reporting<CTVShowLogic>();
    logic->SetModelSet(modelSet);
    logic->SetPopupOffer(bCustom);
    logic->SetCustomPrizes(bCustom);
    return logic;
}

void BeginReportingLogic(CGameActionLayer* logic, int32_t mode)
{
    if (g_worldBeginLogic)
        g_worldBeginLogic(logic, mode);
    // Set after the world's own begin step, so that the scripted turn has the last word. A script
    // value of 0 leaves the turn as the game chose it.
    auto* headToHead = dynamic_cast<ReportingHeadToHead*>(logic);
    if (headToHead && g_driver && g_driver->m_script.headToHeadFirstTurn != 0)
        headToHead->SetFirstTurn(g_driver->m_script.headToHeadFirstTurn);
}

// The popups load the generated interface meshes from the working folder's "data", as the game does.
void UseGeneratedInterfaces()
{
    RegisterMeshGeometry();
    RegisterShadedMeshAssetType();
    RegisterImageAssetTypes();
    RegisterAnimation();
    // The link is made in the current folder, and an existing "data" is left alone. With the error
    // code passed in, a failure to create the link throws nothing.
    std::error_code error;
    if (!std::filesystem::exists("data", error))
        std::filesystem::create_directory_symlink(std::string(SAMPLE_GAME_FOLDER) + "/data", "data", error);
}

CKWBLogic* CurrentLogic(CKWBWorld& world)
{
    return dynamic_cast<CKWBLogic*>(world.GetGameLogic());
}

CMovieLayer* MovieLayerOf(CKWBLogic* logic)
{
    if (auto* show = dynamic_cast<CTVShowLogic*>(logic))
        return show->GetMovieLayer();
    if (auto* headToHead = dynamic_cast<CHeadToHeadLogic*>(logic))
        return headToHead->GetMovieLayer();
    return nullptr;
}

// Gives the address of the board's pointer, not the widget, so that a hold can put a box into an
// empty field and take it out again. A number that is no box gives null.
CUIMovie** BoxField(CDealBoard& board, int32_t box)
{
    switch (box)
    {
    case HELD_BOX_MAIN:
        return &board.m_mainBox;
    case HELD_BOX_HIGH:
        return &board.m_highBox;
    case HELD_BOX_LOW:
        return &board.m_lowBox;
    case HELD_BOX_FULL:
        return &board.m_fullBox;
    case HELD_BOX_DEAL:
        return &board.m_dealButtonBox;
    default:
        return nullptr;
    }
}

CDealBoard* DealBoardOf(CKWBLogic* logic)
{
    if (auto* show = dynamic_cast<CTVShowLogic*>(logic))
        return show->GetDealBoard();
    if (auto* headToHead = dynamic_cast<CHeadToHeadLogic*>(logic))
        return headToHead->GetDealBoard();
    return nullptr;
}

} // namespace

bool LoopingSoundMan::IsCueLooping(int32_t cueId)
{
    // A cue id without a name counts as not looping, so its voice is ended with the others.
    const char* name = GetCueName(cueId);
    return name && m_loopingCues.count(name) != 0;
}

void LoopingSoundMan::FinishNonLooping()
{
    // Erasing gives back the next voice, so the iterator moves on by hand only when a voice is
    // kept.
    for (auto voice = voices.begin(); voice != voices.end();)
    {
        if (IsCueLooping(voice->second.cue) || m_heldHandles.count(voice->first) != 0)
            ++voice;
        else
            voice = voices.erase(voice);
    }
}

HeadlessDriver::HeadlessDriver(CKWBWorld& world, GameScript script)
    : m_script(std::move(script)), m_world(world), m_sound(std::make_unique<LoopingSoundMan>(ShowCueNames()))
{
    // With every case noted as closed, the first probe reports only cases that are really open.
    for (int32_t& state : m_caseStates)
        state = CASE_CLOSED;
    UseGeneratedInterfaces();
    m_savedSeams = GetKWBWorldSeams();
    // The old factories must be saved before the seams are overwritten: the reporting ones fall
    // back on them.
    g_worldCreateLogic = m_savedSeams.logic.CreateLogic;
    g_worldBeginLogic = m_savedSeams.logic.BeginLogic;
    GetKWBWorldSeams().logic.CreateLogic = CreateReportingLogic;
    GetKWBWorldSeams().logic.BeginLogic = BeginReportingLogic;
    g_driver = this;
}

HeadlessDriver::~HeadlessDriver()
{
    g_driver = nullptr;
    g_worldCreateLogic = nullptr;
    g_worldBeginLogic = nullptr;
    // Only the logic seams are put back; changes made to the other seams in the meantime stay.
    GetKWBWorldSeams().logic = m_savedSeams.logic;
}

bool HeadlessDriver::StartGame(int32_t mode)
{
    m_world.StartGame(mode);
    return CurrentLogic(m_world) != nullptr;
}

CTVShowLogic* HeadlessDriver::Logic() const
{
    return dynamic_cast<CTVShowLogic*>(m_world.GetGameLogic());
}

CHeadToHeadLogic* HeadlessDriver::HeadToHead() const
{
    return dynamic_cast<CHeadToHeadLogic*>(m_world.GetGameLogic());
}

void HeadlessDriver::HoldInState(int32_t state, Hold what, int32_t box)
{
    // An earlier hold is released first, since there is room for one plan. The new one waits for
    // the next entry into its state, so asking for the state the game is already in holds nothing
    // yet.
    ReleaseHold();
    m_hold = HoldPlan();
    m_hold.state = state;
    m_hold.what = what;
    m_hold.box = box;
}

void HeadlessDriver::OnStateEntered(CKWBLogic& logic, int32_t state)
{
    // A state that an entry passed through at once is not held.
    if (state == m_hold.state && !m_hold.bEngaged && logic.GetState() == state)
    {
        m_hold.bEngaged = true;
        auto* show = dynamic_cast<CTVShowLogic*>(&logic);
        switch (m_hold.what)
        {
        case Hold::Voice:
            if (show && show->IsVoiceCueDone())
                show->PlayCue(HELD_VOICE_CUE);
            m_hold.handle = show ? show->GetVoiceHandle() : -1;
            break;
        case Hold::Effect:
            if (show && show->IsEffectCueDone())
                show->PlayEffectCue(HELD_EFFECT_CUE);
            m_hold.handle = show ? show->GetEffectHandle() : -1;
            break;
        case Hold::MovieBox:
            if (CDealBoard* board = DealBoardOf(&logic))
            {
                if (CUIMovie** field = BoxField(*board, m_hold.box))
                {
                    // A board without this box is lent one that the driver owns. The field is
                    // remembered so that ReleaseHold can clear the pointer before the box is
                    // deleted.
                    if (!*field)
                    {
                        m_standInBox = std::make_unique<CUIMovie>();
                        m_standInField = field;
                        *field = m_standInBox.get();
                    }
                    (*field)->SetMovie(new LoopingTestMovie());
                }
            }
            break;
        case Hold::Movies:
            // At once: the movie layer ticks after the logic, in the tick that entered the state.
            if (CMovieLayer* movies = MovieLayerOf(&logic))
                movies->SetPaused(true);
            break;
        default:
            break;
        }
        // FinishNonLooping passes over the handles in this set, so the sound goes on from step to
        // step.
        if (m_hold.handle != -1)
            m_sound->m_heldHandles.insert(m_hold.handle);
    }
    if (m_onState)
        m_onState(logic, state);
}

void HeadlessDriver::KeepHolding()
{
    CKWBLogic* logic = CurrentLogic(m_world);
    if (!m_hold.bEngaged || !logic)
        return;
    if (m_hold.what == Hold::WipeTimer)
    {
        // Refilling the timer before each tick is the whole of this hold; entering the state does
        // nothing for it.
        if (CDealBoard* board = DealBoardOf(logic))
            board->m_highlightTimer = DEAL_BOARD_HIGHLIGHT_SECONDS;
    }
    else if (m_hold.what == Hold::Movies)
    {
        // Paused again before each tick, so that a resume by the logic does not last into the next
        // one.
        if (CMovieLayer* movies = MovieLayerOf(logic))
            movies->SetPaused(true);
    }
}

void HeadlessDriver::ReleaseHold()
{
    CKWBLogic* logic = CurrentLogic(m_world);
    // Once the game is gone there is no board or movie layer to restore, and only the driver's own
    // records below are cleared.
    if (m_hold.bEngaged && logic)
    {
        CDealBoard* board = DealBoardOf(logic);
        switch (m_hold.what)
        {
        case Hold::MovieBox:
            // Run out: the box keeps nothing to wait for.
            if (CUIMovie** field = board ? BoxField(*board, m_hold.box) : nullptr; field && *field)
                (*field)->SetMovie(nullptr);
            // Comparing with the field of the current board makes sure that the pointer cleared
            // belongs to a board that still exists.
            if (m_standInField && board && m_standInField == BoxField(*board, m_hold.box))
                *m_standInField = nullptr;
            break;
        case Hold::WipeTimer:
            if (board)
                board->m_highlightTimer = 0.0f;
            break;
        case Hold::Movies:
            if (CMovieLayer* movies = MovieLayerOf(logic))
                movies->SetPaused(false);
            break;
        default:
            break;
        }
    }
    if (m_hold.handle != -1)
    {
        m_sound->m_heldHandles.erase(m_hold.handle);
        m_sound->voices.erase(m_hold.handle); // run out
    }
    // The box may be deleted only now, after the board's pointer to it has been cleared above.
    m_hold = HoldPlan();
    m_standInField = nullptr;
    m_standInBox.reset();
}

void HeadlessDriver::Step()
{
    // Order matters: the hold and the answer must be in place when the logic ticks, and sounds end
    // only after the probe, so the logic sees a cue it started as playing for the rest of that
    // tick.
    KeepHolding();
    // Hold::Answer works by giving no answers, so the game waits at its question or popup.
    const bool bHeldAnswer = m_hold.bEngaged && m_hold.what == Hold::Answer;
    if (m_bAnswer && !bHeldAnswer)
    {
        if (CTVShowLogic* logic = Logic())
            Answer(*logic);
        else if (CHeadToHeadLogic* headToHead = HeadToHead())
            AnswerHeadToHead(*headToHead);
    }
    m_world.Tick(TICK_SECONDS);
    m_ticks++;
    Probe(CurrentLogic(m_world));
    // With the flag off, sounds and board movies keep playing, for tests that cut them short
    // themselves.
    if (m_bFinishSounds)
    {
        m_sound->FinishNonLooping();
        FinishBoardMovies();
    }
}

void HeadlessDriver::FinishBoardMovies()
{
    // The boards' movies play on the clock of the machine (over the data set): like the sounds, they
    // run out after the tick, but for the box a hold keeps playing.
    CKWBLogic* logic = CurrentLogic(m_world);
    // The previous offer's box is not among those a hold can name, so its movie is ended each
    // time.
    auto* show = dynamic_cast<CTVShowLogic*>(logic);
    if (CPreviousOffer* offers = show ? show->GetPreviousOffer() : nullptr; offers && offers->m_movieBox)
    {
        if (offers->m_movieBox->GetMovie())
            offers->m_movieBox->SetMovie(nullptr);
    }
    CDealBoard* board = logic ? DealBoardOf(logic) : nullptr;
    if (!board)
        return;
    // Box numbers must run without a gap from the main box to the deal box, each with a case in
    // BoxField, because its result is used here without a null check.
    for (int32_t box = HELD_BOX_MAIN; box <= HELD_BOX_DEAL; box++)
    {
        if (m_hold.bEngaged && m_hold.what == Hold::MovieBox && m_hold.box == box)
            continue;
        if (CUIMovie* widget = *BoxField(*board, box); widget && widget->GetMovie())
            widget->SetMovie(nullptr);
    }
}

bool HeadlessDriver::Run(int32_t maxTicks)
{
    for (int32_t tick = 0; tick < maxTicks; tick++)
    {
        if (!m_world.GetGameLogic())
        {
            // One more tick deletes the closed layers.
            Step();
            return true;
        }
        Step();
    }
    // Covers a game that ended in the last tick allowed; the extra tick for the closed layers is
    // then not run.
    return !m_world.GetGameLogic();
}

bool HeadlessDriver::RunUntilState(int32_t state, int32_t maxTicks)
{
    for (int32_t tick = 0; tick < maxTicks; tick++)
    {
        // The state is looked at before each step, so a state already reached costs no tick. One
        // entered and left within a single tick is not seen here, though m_states still lists it.
        CKWBLogic* logic = CurrentLogic(m_world);
        if (!logic)
            return false;
        if (logic->GetState() == state)
            return true;
        Step();
    }
    return false;
}

CInputEvent HeadlessDriver::SendInput(int32_t code)
{
    CInputEvent event;
    event.m_code = code;
    // Codes with the top bit set are negative as signed numbers: 0x80000001 gets the flag,
    // 0x00000001 does not.
    if (code < 0)
        event.m_flags |= INPUT_FLAG_ALWAYS_DELIVERED;
    if (CKWBLogic* logic = CurrentLogic(m_world))
    {
        logic->HandleInput(event);
        // What the input started is logged at once, under the state the logic is in after handling
        // it.
        Probe(logic);
    }
    return event;
}

std::vector<std::string> HeadlessDriver::CuesIn(int32_t state) const
{
    std::vector<std::string> names;
    for (const StateEvent& cue : m_cues)
    {
        if (cue.state == state)
            names.push_back(cue.name);
    }
    return names;
}

std::vector<std::string> HeadlessDriver::MoviesIn(int32_t state) const
{
    std::vector<std::string> paths;
    for (const StateEvent& movie : m_movieLog)
    {
        if (movie.state == state)
            paths.push_back(movie.name);
    }
    return paths;
}

void HeadlessDriver::OnBeforeSetState(CKWBLogic& logic, int32_t state)
{
    // What the state being left did belongs to it.
    Probe(&logic);
    // Entering the current state again is not a change and adds nothing to the list.
    if (state == logic.GetState())
        return;
    // Noted before the entry code runs, so states that follow one another within one entry are
    // listed in the order they were entered.
    m_states.push_back(state);
    auto* show = dynamic_cast<CTVShowLogic*>(&logic);
    // The result is read before the entry code of state 62 can change it. m_result keeps the
    // latest game, while m_results gains one entry each time the state is reached.
    if (state == 62 && show)
    {
        m_result.bReachedEnd = true;
        m_result.winnings = show->GetWinnings();
        m_result.offers = show->GetRecordedOffers();
        m_result.ownCase = show->GetOwnCase();
        m_result.round = show->GetRound();
        m_results.push_back(m_result);
    }
}

void HeadlessDriver::OnLogicStep(CKWBLogic& logic)
{
    Probe(&logic);
}

void HeadlessDriver::Probe(CKWBLogic* logic)
{
    // Events seen when no game is running get state -1.
    const int32_t state = logic ? logic->GetState() : -1;

    // m_cuesLabelled tells how far the play list has been read: with 5 names played and a count of
    // 3, the entries at index 3 and 4 get the present state.
    for (; m_cuesLabelled < m_sound->m_played.size(); m_cuesLabelled++)
        m_cues.push_back({state, m_sound->m_played[m_cuesLabelled]});

    if (!logic)
        return;

    // A movie set counts as started when it holds a movie that has not finished; the movie layer
    // finishes and drops them in its own tick, right after the logic's.
    if (CMovieLayer* movies = MovieLayerOf(logic))
    {
        std::vector<std::string> playing;
        for (CMovieBase* movie : movies->GetMovies())
        {
            if (!movie->IsFinished(0))
                playing.push_back(movie->GetName());
        }
        // The list is compared as a whole: when {a} grows to {a, b}, both are logged, a for the
        // second time. A probe that finds nothing playing empties the last list, so the same movie
        // started later is logged again.
        if (!playing.empty() && playing != m_lastMovies)
        {
            for (const std::string& path : playing)
                m_movieLog.push_back({state, path});
        }
        m_lastMovies = playing;
    }

    for (int32_t caseNumber = 1; caseNumber <= 26; caseNumber++)
    {
        const int32_t caseState = logic->GetCaseState(caseNumber);
        // Only the change to opened is logged, so a case is reported once. Case 26 is kept at
        // index 25.
        if (caseState == CASE_OPENED && m_caseStates[caseNumber - 1] != CASE_OPENED)
        {
            CDealBoard* board = DealBoardOf(logic);
            m_opened.push_back({caseNumber, board ? board->m_revealedValueIndex : -1, state});
        }
        // Stored in both directions: a case closed again for a new game can be reported again when
        // it opens.
        m_caseStates[caseNumber - 1] = caseState;
    }

    const PopupEvent popup{state, m_world.GetTopPopupId(), m_world.GetPopupDepth(),
                           m_world.GetCurrentPopup() != nullptr};
    // The state is left out of the comparison, so a popup that stays up through a state change is
    // not logged twice.
    if (popup.top != m_lastPopup.top || popup.depth != m_lastPopup.depth ||
        popup.bShown != m_lastPopup.bShown)
    {
        m_popups.push_back(popup);
        if (auto* message = dynamic_cast<CMessagePopup*>(m_world.GetCurrentPopup()))
            m_messages.push_back(message->m_message);
    }
    m_lastPopup = popup;
}

bool HeadlessDriver::AnswerPopup(int32_t state)
{
    // Returns true when the popup takes up this step, which tells the caller to leave the board
    // and the cases alone. False lets the state's own question be answered.
    CGameActionLayer* popup = m_world.GetCurrentPopup();
    // Forgotten as soon as no offer is up, so a later offer that happens to get the same address
    // is still answered afresh.
    if (!dynamic_cast<CBankerOffer*>(popup))
        m_answeredOffer = nullptr;
    if (!popup)
        return false;
    if (dynamic_cast<CPlayerTurn*>(popup))
    {
        // The turn banner is clicked away; it closes once it has hidden itself.
        PressPopupButton(popup, "BUT_CLOSE");
        return true;
    }
    if (auto* offer = dynamic_cast<CBankerOffer*>(popup))
    {
        if (offer->m_chosenAmount == -1.0)
            return true; // the suggestion comes with the logic's next tick
        // The script is asked once for each offer popup, while the accept button is pressed in
        // each step the popup stays up.
        if (m_script.bankerOffer && m_answeredOffer != offer)
        {
            m_answeredOffer = offer;
            const CPrizeEntry chosen = m_script.bankerOffer(offer->m_suggestedOffer);
            // The player's own amount: its text in the offer field, as the arrows would leave it.
            offer->m_chosenAmount = chosen.m_value;
            SetPopupFieldText(offer->m_offerField, chosen.m_label);
        }
        PressPopupButton(popup, "BUT_ACCEPT");
        return true;
    }
    // The end of a game: the high-score tables, the initials, the verdict of head to head.
    if (state != 62 && state != 79)
        return false;
    // Each known kind is left by the button it has; a popup of another kind is closed with
    // PopupBack.
    if (auto* initials = dynamic_cast<CInitialsPopup*>(popup))
    {
        SetPopupFieldText(initials->m_initialsField, m_script.initials);
        PressPopupButton(popup, "BUT_CLOSE");
    }
    else if (auto* message = dynamic_cast<CMessagePopup*>(popup))
        PressPopupButton(popup, message->m_startButton ? "BUT_START" : "BUT_CLOSE");
    else if (dynamic_cast<CTitlePopup*>(popup))
        PressPopupButton(popup, "BUT_START");
    else
        m_world.PopupBack();
    return true;
}

std::string LayerFieldText(CGameActionLayer* layer, const char* id)
{
    auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
    C3DUIManager* manager = ui ? ui->GetUIManager() : nullptr;
    auto* field = manager ? dynamic_cast<C3DUITextField*>(manager->FindElementDeep(id)) : nullptr;
    // Gives the first line only. A layer without an interface, an unknown id, an element that is
    // not a text field and a field without lines all give an empty text.
    return field && field->GetLineCount() > 0 ? field->GetLineText(0) : "";
}

int32_t LayerElementState(CGameActionLayer* layer, const char* id)
{
    auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
    C3DUIManager* manager = ui ? ui->GetUIManager() : nullptr;
    C3DUIElement* element = manager ? manager->FindElementDeep(id) : nullptr;
    // An element that cannot be found gives -1.
    return element ? element->GetState() : -1;
}

bool PressPopupButton(CGameActionLayer* popup, const char* id)
{
    auto* layer = dynamic_cast<C3DUIActionLayer*>(popup);
    C3DUIManager* manager = layer ? layer->GetUIManager() : nullptr;
    auto* button = manager ? dynamic_cast<C3DUIButton*>(manager->FindElementDeep(id)) : nullptr;
    if (!button)
        return false;
    // The button is put straight into its selected state, with no input event. True therefore
    // means that the button was found, not that the popup has already reacted.
    button->SetState(UI_STATE_SELECTED);
    return true;
}

void SetPopupFieldText(C3DUITextField* field, const std::string& text)
{
    if (!field)
        return;
    // Cleared first, so the new text replaces the old lines instead of following them.
    field->ClearLines();
    field->AppendText(text.c_str(), true);
}

void HeadlessDriver::Answer(CTVShowLogic& logic)
{
    // A popup comes before the questions of the state below it, and its changes are logged before
    // the world ticks.
    if (AnswerPopup(logic.GetState()))
    {
        Probe(&logic);
        return;
    }
    CCaseSelect* cases = logic.GetCaseSelect();
    CDealBoard* board = logic.GetDealBoard();
    if (!cases || !board)
        return;

    switch (logic.GetState())
    {
    case 4:
        // A pick of -1, or 0 for the deal and trade answers, means not answered yet. Checking it
        // keeps the script from overwriting an answer the logic has not taken.
        if (cases->m_ownCasePick == -1)
            cases->m_ownCasePick = m_script.ownCase;
        break;
    case 8:
        // Numbers whose case is no longer closed are used up without a pick: with 5 and 7 next and
        // case 5 open, 7 is picked. Once the list has run out, no pick is made.
        while (cases->m_openPick == -1 && m_nextToOpen < m_script.openOrder.size())
        {
            const int32_t caseNumber = m_script.openOrder[m_nextToOpen++];
            if (logic.GetCaseState(caseNumber) == CASE_CLOSED)
                cases->m_openPick = caseNumber;
        }
        break;
    case 23:
        // 1 takes the deal and 2 refuses it, so a dealRound that never comes up refuses every
        // offer.
        if (board->m_dealAnswer == 0)
            board->m_dealAnswer = logic.GetRound() == m_script.dealRound ? 1 : 2;
        break;
    case 30:
        if (cases->m_firstPick == -1)
            cases->m_firstPick = m_script.firstFinalPick;
        break;
    case 32:
        if (cases->m_secondPick == -1)
            cases->m_secondPick = m_script.secondFinalPick;
        break;
    case 57:
        if (board->m_tradeAnswer == 0)
            board->m_tradeAnswer = m_script.trade ? 1 : 2;
        break;
    case 62:
        AnswerResultsScreen();
        break;
    default:
        break;
    }
}

void HeadlessDriver::AnswerResultsScreen()
{
    for (CGameActionLayer* layer : m_world.GetLayers())
    {
        // A pressed screen can stay in the list while it closes, and must not be pressed again.
        if (layer->IsClosing())
            continue;
        if (auto* challenge = dynamic_cast<CChallengeResults*>(layer); challenge && !challenge->m_finishing)
        {
            // The next game opens its cases from the start of the scripted order again.
            m_nextToOpen = 0;
            challenge->PressNextGame();
            return;
        }
        if (auto* hotSeat = dynamic_cast<CHotSeatResults*>(layer); hotSeat && hotSeat->m_leadCueChecked)
        {
            m_nextToOpen = 0;
            // Goes on until the game number reaches HOT_SEAT_GAMES, then quits; a screen without a
            // logic quits as well.
            if (hotSeat->m_logic && hotSeat->m_logic->GetGameNumber() < HOT_SEAT_GAMES)
                hotSeat->PressNextRound();
            else
                hotSeat->PressQuit();
            return;
        }
    }
}

int32_t HeadlessDriver::NextHeadToHeadCase(CHeadToHeadLogic& logic, int32_t player)
{
    const std::vector<int32_t>& order = m_script.headToHeadOrder[player - 1];
    // A reference, so numbers tried here stay used up for later turns. Player 1 has index 0 and
    // player 2 index 1; any other player number would reach outside the arrays.
    size_t& next = m_nextHeadToHead[player - 1];
    while (next < order.size())
    {
        const int32_t caseNumber = order[next++];
        if (logic.GetCaseState(caseNumber) == CASE_CLOSED)
            return caseNumber;
    }
    // Past the end of the list: the lowest closed case.
    for (int32_t caseNumber = 1; caseNumber <= 26; caseNumber++)
    {
        if (logic.GetCaseState(caseNumber) == CASE_CLOSED)
            return caseNumber;
    }
    // With no closed case left, -1 goes into the pick, which is the same as no pick.
    return -1;
}

void HeadlessDriver::AnswerHeadToHead(CHeadToHeadLogic& logic)
{
    if (AnswerPopup(logic.GetState()))
    {
        Probe(&logic);
        return;
    }
    CCaseSelect* cases = logic.GetCaseSelect();
    CDealBoard* board = logic.GetDealBoard();
    if (!cases || !board)
        return;
    switch (logic.GetState())
    {
    case 66:
    case 74:
    case 77:
        // All three states wait for a case from the player to move, so the pick comes from that
        // player's own list.
        if (cases->m_openPick == -1)
            cases->m_openPick = NextHeadToHeadCase(logic, logic.GetMover());
        break;
    case 72:
        if (board->m_dealAnswer == 0)
        {
            // The latest offer is the last one recorded, so at least one must exist in this state:
            // with 3 offers, index 2 is read.
            const CPrizeEntry offer = logic.GetOffer(logic.GetOfferCount() - 1);
            const bool bAccept =
                m_script.headToHeadAccept && m_script.headToHeadAccept(logic.GetMover(), offer);
            // A script without an accept function refuses every offer.
            board->m_dealAnswer = bAccept ? 1 : 2;
        }
        break;
    default:
        break;
    }
}

} // namespace test
