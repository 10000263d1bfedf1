// First forms of the game's popups: each holds what it is constructed with and what its buttons do
// to the game; their meshes come with their full build.
#pragma once

#include "app/GameObject.h"

#include <cstdint>
#include <string>

// Asks whether to leave the game.
class CAreYouSure : public CGameActionLayer
{
public:
    // Yes ends the game and returns to the main menu.
    void PressYes();
    // No closes the question and shows the popup below it again.
    void PressNo();
};

// The advice of one of the three guests of the game.
class CHelperPopup : public CGameActionLayer
{
public:
    explicit CHelperPopup(int32_t helper) : m_helper(helper) {}
    int32_t m_helper; // 0, 1 or 2
};

// Asks for the initials of a new high score.
class CInitialsPopup : public CGameActionLayer
{
public:
    CInitialsPopup(int32_t table, int32_t place) : m_table(table), m_place(place) {}
    // Stores the initials in the score card and closes the popup.
    void Confirm(const char* initials);
    int32_t m_table;
    int32_t m_place; // 1-based
};

// A text with a title; the three options select its look and buttons.
class CMessagePopup : public CGameActionLayer
{
public:
    CMessagePopup(const char* message, const char* title, int32_t large, int32_t startButton, int32_t centred)
        : m_message(message ? message : ""), m_title(title ? title : ""), m_large(large),
          m_startButton(startButton), m_centred(centred)
    {
    }
    std::string m_message;
    std::string m_title;
    int32_t m_large;
    int32_t m_startButton;
    int32_t m_centred;
};

// Shows one high-score table.
class CMiniGameResults : public CGameActionLayer
{
public:
    CMiniGameResults(int32_t table, int32_t fromGame) : m_table(table), m_fromGame(fromGame) {}
    int32_t m_table;
    int32_t m_fromGame;
};

// The turn banner of the two-player games.
class CPlayerTurn : public CGameActionLayer
{
public:
    // 0 player 1's turn, 1 player 2's turn, 2 player 1 is the Banker, 3 player 2 is the Banker.
    explicit CPlayerTurn(int32_t variant) : m_variant(variant) {}
    int32_t m_variant;
};

// Shows one title text.
class CTitlePopup : public CGameActionLayer
{
public:
    explicit CTitlePopup(const char* title) : m_title(title ? title : "") {}
    std::string m_title;
};
