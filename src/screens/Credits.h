// The credits: the project's list scrolling up through a text field without end, faster while the
// left mouse button is held, over the menu's comets.
#pragma once

#include "ui/UIActionLayer.h"

#include <cstdint>
#include <span>

class C3DUIButtonGroup;
class C3DUITextField;

constexpr int32_t CREDITS_VISIBLE_LINES = 18;
constexpr int32_t CREDITS_MAX_LINES = 1000;
constexpr int32_t CREDITS_FIRST_LINE_COUNT = 8;
constexpr float CREDITS_SPEED = 2.5f;       // lines a second
constexpr float CREDITS_FAST_SPEED = 15.0f; // while the left button is held

// The lines in order; blank ones separate the sections.
std::span<const char* const> GetCreditLines();

class CCredits : public C3DUIActionLayer
{
public:
    CCredits() = default;

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    void RequestDestroy() override;

    C3DUIButtonGroup* GetMainGroup() const { return m_mainGroup; }
    C3DUITextField* GetCreditsField() const { return m_creditsField; }
    float GetScrollOffset() const { return m_scrollOffset; }
    float GetScrollSpeed() const { return m_scrollSpeed; }
    int32_t GetLineCount() const { return m_lineCount; }

private:
    C3DUIButtonGroup* m_mainGroup = nullptr;
    C3DUITextField* m_creditsField = nullptr;
    float m_scrollOffset = 0.0f;
    float m_scrollSpeed = CREDITS_SPEED;
    int32_t m_lineCount = CREDITS_FIRST_LINE_COUNT;
};
