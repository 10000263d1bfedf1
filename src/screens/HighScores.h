// CMiniGameResults: the popup that shows one of the five high-score tables of the score card. Opened
// from a menu as popup 16 (the mini-game tables) or 17 (the television game and the challenge), its
// arrows page between the related tables; opened from a game it shows its one table.
#pragma once

#include "ui/UIActionLayer.h"

#include <cstdint>

class C3DUIButtonGroup;
class CInputEvent;

// The most entries a table shows.
constexpr int32_t HIGH_SCORE_LINES = 10;

class CMiniGameResults : public C3DUIActionLayer
{
public:
    CMiniGameResults(int32_t table, int32_t fromGame) : m_table(table), m_fromGame(fromGame != 0) {}

    // Loads the popup, shows the arrows when the popup on top of the stack pages, starts the
    // node's animation and fills the table.
    void Activate(bool bActive) override;
    // Close, or page left or right.
    void Tick(float seconds) override;
    // Every event stops here (once closed, only the second press of the double click that closed it).
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;
    bool CapturesInput() override { return !IsWithdrawn(); }

    // Writes the table's title, scores and initials, ten entries at most.
    void FillTable();
    // Moves within the tables the popup on top of the stack pages through; others stay.
    void PageTable(int32_t delta);

    C3DUIButtonGroup* m_mainGroup = nullptr;
    int32_t m_table;
    bool m_fromGame;
    bool m_gaveWay = false;
};
