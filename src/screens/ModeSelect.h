// The four menus between the main menu and the games: single player, two players, the customised
// games and the mini-games. Each shows, in its title and description fields, the texts of the button
// under the pointer (index 0, the general paragraph, when there is none), rewritten only when that
// button changes. A menu is never re-activated: going back constructs a fresh one.
#pragma once

#include "screens/ScreenPattern.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <span>
#include <string>

class C3DUIButtonGroup;
class C3DUITextField;

constexpr int32_t MODE_DESCRIPTION_LINES = 15;

// The texts a menu shows for the button of the same index (0: no button under the pointer).
struct ModeText
{
    const char* title;
    const char* description;
};

// Popups the menus open, keeping the popup stack.
constexpr int32_t POPUP_PUZZLE_HIGH_SCORES = 16;
constexpr int32_t POPUP_TV_GAME_HIGH_SCORES = 17;

std::span<const ButtonNameRecord> GetSinglePlayerButtons();
std::span<const ButtonNameRecord> GetTwoPlayerButtons();
std::span<const ButtonNameRecord> GetCustomGamesButtons();
std::span<const ButtonNameRecord> GetMiniGameButtons();
std::span<const ModeText> GetSinglePlayerTexts();
std::span<const ModeText> GetTwoPlayerTexts();
std::span<const ModeText> GetCustomGamesTexts();
std::span<const ModeText> GetMiniGameTexts();

// Makers of the mini-games, which live outside the menus; a null entry means the game is missing and
// its button only says so.
struct CMiniGameMakers
{
    CGameActionLayer* (*CreateFiveCaseMonty)();
    CGameActionLayer* (*CreatePicturePuzzle)();
    CGameActionLayer* (*CreateMemoryGame)(int32_t round, int32_t moves, bool bReplay);
};
CMiniGameMakers& GetMiniGameMakers();

// The index of the first button of the table, up to but not including the last (the back button),
// that is Over or Pressed, counted from 1; 0 for none. Selected states do not count.
int32_t FindHoveredMode(C3DUIButtonGroup& group, std::span<const ButtonNameRecord> table);
// Brings the group's title and description fields in line with the hovered button; shown holds the
// index shown last and nothing is written while it stays the same.
void UpdateModeTexts(C3DUIButtonGroup* group, std::span<const ButtonNameRecord> table,
                     std::span<const ModeText> texts, int32_t& shown);

class CSinglePlayer : public C3DUIActionLayer
{
public:
    CSinglePlayer() = default;
    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    void RequestDestroy() override;
    void UpdateModeDescription();

    int32_t GetShownDescription() const { return m_shownDescription; }

private:
    C3DUIButtonGroup* m_mainGroup = nullptr;
    int32_t m_shownDescription = -1;
    C3DUITextField* m_descriptionField = nullptr;
};

class CTwoPlayer : public C3DUIActionLayer
{
public:
    CTwoPlayer() = default;
    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    void RequestDestroy() override;
    void UpdateModeDescription();

    int32_t GetShownDescription() const { return m_shownDescription; }

private:
    C3DUIButtonGroup* m_mainGroup = nullptr;
    int32_t m_shownDescription = -1;
    C3DUITextField* m_descriptionField = nullptr;
};

class CCustomGames : public C3DUIActionLayer
{
public:
    CCustomGames() = default;
    // Opens with the keyboard focus, and so the texts, on the custom prizes.
    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    void RequestDestroy() override;
    void UpdateModeDescription();

    int32_t GetShownDescription() const { return m_shownDescription; }

private:
    C3DUIButtonGroup* m_mainGroup = nullptr;
    int32_t m_shownDescription = -1;
    C3DUITextField* m_descriptionField = nullptr;
};

// Captures the pointer, so the background below gets no input; keeps no element, looking its button
// group up in every tick.
class CMiniGameSelect : public C3DUIActionLayer
{
public:
    CMiniGameSelect() = default;
    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // Events consumed above, even those delivered to every layer, are ignored.
    void HandleInput(CInputEvent& event) override;
    void UpdateModeDescription();

    int32_t GetShownDescription() const { return m_shownDescription; }

private:
    // The game's music, then the game over the menu; the background and the menu close. Without the
    // game's maker, says that it is missing.
    void StartMiniGame(const std::string& buttonID, int32_t button);

    int32_t m_shownDescription = -1;
};
