// The in-game boards on screen: one application per test program (the screen driver on the
// generated sample data), a television game started through the world whose logic a test can hold
// still and put in any state, and readers for what the boards' elements show.
#pragma once

#include "game/HeadToHeadLogic.h"
#include "game/TVShowLogic.h"
#include "support/ScreenDriver.h"

#include <cstdint>
#include <memory>
#include <string>

class C3DUIElement;
class CCaseSelect;
class CDealBoard;
class CUIMovie;

namespace test
{

// A mode's logic whose state machine a test can stop and whose state, round and streak it can set.
template <class Logic> class HeldLogic : public Logic
{
public:
    void Tick(float seconds) override
    {
        if (!m_held)
            Logic::Tick(seconds);
    }
    void Force(int32_t state) { this->m_state = state; }
    void SetRound(int32_t round) { this->m_round = round; }
    void SetStreak(int32_t streak) { this->m_streak = streak; }
    void SetLastOpened(int32_t caseNumber) { this->m_lastOpenedCase = caseNumber; }
    // Head to head: what the player (1 or 2) holds.
    void SetPlayerAmount(int32_t player, const CPrizeEntry& amount)
    {
        (player == 1 ? this->m_player1Amount : this->m_player2Amount) = amount;
    }

    bool m_held = true;
};
using HeldShowLogic = HeldLogic<CTVShowLogic>;
using HeldHeadToHead = HeldLogic<CHeadToHeadLogic>;

// The game's folder of this build (the generated data in "data/"), beside the test programs.
std::string GameFolder();

class BoardScreen
{
public:
    // Starts the application on the case-selection mesh with the game's world, logic and screens.
    static BoardScreen* Get();
    static void Release();

    // Ends the running game and starts the mode; the logic is held still. Null when it failed.
    CKWBLogic* NewGame(int32_t mode, bool bHeld = true);
    HeldShowLogic* Show() const;
    CCaseSelect* Cases() const;
    CDealBoard* Board() const;
    ScreenDriver& Driver() { return *m_driver; }

    // Runs frames of 40 ms.
    void Step(int32_t frames = 1) { m_driver->Step(frames, 40); }

private:
    std::unique_ptr<ScreenDriver> m_driver;
};

// The window pixel of the element through its own interface's camera, confirmed by its hit test;
// false when it is not on screen.
bool ScreenPoint(C3DUIElement* element, int32_t& x, int32_t& y);
// The path of the file the widget's movie opened, lower case (the movie cache finds files without
// case); empty without a movie.
std::string MoviePath(const CUIMovie* box);
std::string Lower(std::string text);
// Empties the world's movie cache of the files no movie holds, so the next open reads the disk.
void EvictUnheldMovies();
#define EXPECT_MOVIE(box, path) EXPECT_EQ(test::MoviePath(box), test::Lower(path))
// The name of the material a multi-texture of the element shows now; empty without one.
std::string ShownTexture(C3DUIElement* element, const char* attachment);
// The name of the clip the element's node plays now; empty without one.
std::string PlayingClip(C3DUIElement* element);
// The colour the sample data gives a movie, which its frames show.
uint32_t SampleMovieColor(const std::string& moviePath);
// The colour the sample data gives an element or a multi-texture frame by its name, and the colour
// of the words it writes on a face of a colour.
uint32_t SampleElementColor(const std::string& id);
uint32_t SampleTextColor(uint32_t face);

// The first line a text field shows; empty for an element that is not one or shows none.
std::string FirstLine(C3DUIElement* element);

// Pixels within the distance of the colour (largest channel difference) in a box around the
// element's screen point; -1 when the element is not on screen.
int32_t PixelsNear(BoardScreen& screen, C3DUIElement* element, int32_t halfWidth, int32_t halfHeight, uint32_t colour,
                   int32_t within = 40);

// Pixels within the distance of the colour in the window's box from (x0, y0) to (x1, y1), edges
// included; -1 when the frame cannot be read.
int32_t PixelsInBox(BoardScreen& screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                    int32_t within = 40);

// Gives a running television game or challenge the picks a player's clicks would: case 26 as the
// own case, the lowest closed case to open, "Deal" to every offer, and cases 1 and 2 where the
// challenge asks for two.
void PickAsThePlayer(CTVShowLogic& logic);

} // namespace test
