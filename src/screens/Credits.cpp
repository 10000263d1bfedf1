/*
 * Fills a text field with a fixed list of lines, scrolls it upwards in a loop and leaves for the
 * main menu when the menu button is selected. Activate loads the mesh, starts the movie behind the
 * text and appends the lines, counting them as it goes. Tick turns elapsed seconds into a scroll
 * offset and uses that count to decide when the list starts over, so the two must agree on it.
 * Without the main group, Tick does nothing.
 */
#include "screens/Credits.h"

#include "app/GameWorld.h"
#include "core/StringTable.h"
#include "media/MovieBase.h"
#include "platform/win32/Keyboard.h"
#include "screens/MainScreen.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"
#include "ui/UITextField.h"

#include <cmath>
#include <string>

namespace
{

constexpr const char* CREDITS_MESH = "DATA/UI/Shell/Credits/Credits.mesh";
constexpr const char* COMETS_MOVIE = "data/bink/comets_foreground.bik";

constexpr ButtonNameRecord CREDITS_BUTTONS[] = {{"but_mainmenu"}};

constexpr const char* CREDIT_LINES[] = {
    "ZENTARO",
    "",
    "Game Design",
    "The Zentaro Game Team",
    "",
    "Engine Programming",
    "The Zentaro Engine Team",
    "",
    "Interface and Screens",
    "The Zentaro Interface Team",
    "",
    "Art and Animation",
    "The Zentaro Art Team",
    "",
    "Sound and Music",
    "The Zentaro Sound Team",
    "",
    "Quality Assurance",
    "Everyone Who Played Along",
    "",
    "Special Thanks",
    "Our Families and Friends",
    "",
    // Short lines: each fits the field on its own.
    "Built on free software:",
    "SDL2, OpenAL Soft, FFmpeg,",
    "FreeType, bzip2, LZO,",
    "Ogg Vorbis and Mesa",
    "",
    "All characters and events",
    "are fictitious.",
    "",
    "Thank you for playing!",
};

} // namespace

std::span<const char* const> GetCreditLines()
{
    return CREDIT_LINES;
}

void CCredits::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    LoadUI(CREDITS_MESH);
    m_mainGroup = SetUpScreenButtons(*this, CREDITS_BUTTONS);
    if (!m_mainGroup)
        return;

    if (auto* box = dynamic_cast<CUIMovie*>(m_mainGroup->FindElement("moviebox")))
    {
        auto* movie = new QZCachedBinkMovie();
        // The movie is handed to the box whether or not it opened, but it is started only after a
        // successful open.
        if (movie->Open(COMETS_MOVIE, true))
            movie->Play(true);
        box->SetMovie(movie);
    }

    m_creditsField = dynamic_cast<C3DUITextField*>(m_mainGroup->FindElement("textfield_credits"));
    if (!m_creditsField)
        return;
    m_creditsField->SetVisibleLineCount(CREDITS_VISIBLE_LINES);
    m_creditsField->ResetLines(m_creditsField->m_maxLines);
    m_creditsField->AppendText("\n", true);
    m_creditsField->ResetLines(CREDITS_MAX_LINES);
    // The list starts below the box and scrolls in.
    for (int32_t i = 0; i < m_creditsField->GetVisibleLineCount(); ++i)
        m_creditsField->AppendText("\n", true);
    // Most lines are plain text: only a line the string table knows is translated, so the others
    // do not log a miss each.
    const CGameWorld* world = GetGameWorld();
    const CStringTable* table = world ? world->GetStringTable() : nullptr;
    for (const char* line : CREDIT_LINES)
    {
        // Blank lines skip the lookup, and a translation that comes back null falls back to the
        // line as written here.
        const char* translated = *line && table && table->HasEntry(line) ? TranslateString(line) : nullptr;
        m_creditsField->AppendText((std::string(translated ? translated : line) + "\n").c_str(), true);
        // Counts on top of CREDITS_FIRST_LINE_COUNT: 8 plus the 32 lines above gives 40.
        ++m_lineCount;
    }
    m_creditsField->SetScrollOffset(0.0f);
}

void CCredits::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    C3DUIActionLayer::Tick(seconds);

    m_scrollSpeed =
        (platform::GetAsyncKeyState(platform::VK_LBUTTON) & 0x8000) ? CREDITS_FAST_SPEED : CREDITS_SPEED;
    if (m_creditsField && m_scrollSpeed != 0.0f)
    {
        // The offset runs negative as the text moves up, hence the absolute value in the test.
        // With 40 counted lines and 18 visible ones it restarts past 58 lines, about 23 seconds at
        // 2.5 lines a second.
        m_scrollOffset -= m_scrollSpeed * seconds;
        if (std::fabs(m_scrollOffset) > float(m_lineCount + m_creditsField->GetVisibleLineCount()))
            m_scrollOffset = 0.0f;
        m_creditsField->SetScrollOffset(m_scrollOffset);
    }

    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (FindButtonRecord(CREDITS_BUTTONS, id) == 0)
        {
            // Returns at once, since this screen has just been replaced and the remaining ids no
            // longer matter.
            ChangeScreen(*this, new CMainScreen(false));
            return;
        }
    }
}

void CCredits::RequestDestroy()
{
    m_mainGroup = nullptr;
    m_creditsField = nullptr;
    C3DUIActionLayer::RequestDestroy();
}
