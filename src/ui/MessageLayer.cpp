/*
 * Shows short messages in three text fields and reports player files that could not be saved.
 * SetMessage creates the fields on demand, finds one by its index and appends to it, and Render
 * draws only while some row has visible text. The save reports go through the registered layer
 * when there is one, and a set of file names decides whether a failure is announced or only
 * logged.
 */
#include "ui/MessageLayer.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "ui/Font.h"
#include "ui/UIManager2D.h"
#include "ui/UITextField2D.h"

#include "core/Log.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <string>

namespace
{

// Not owned: the constructor sets it and the destructor of the same instance clears it.
CMessageManager* g_messageManager = nullptr;

// Table rows, the cases of FieldRect and the MESSAGE_FIELD_ indices share one order; a new field
// needs all of them changed.
constexpr int32_t FIELD_COUNT = 3;

struct FieldLayout
{
    int32_t maxRows;
    float revealRate;
    float scrollSpeed;
    bool smoothScroll;
    int32_t alignment;
    float autoNewlineInterval;
};

// Bottom strip, centre box, top strip.
constexpr FieldLayout FIELD_LAYOUTS[FIELD_COUNT] = {
    {4, 0.0f, 0.0f, false, 0, 2.0f},
    {100, -1.0f, 16.0f, true, 1, 0.0f},
    {8, 16.0f, 0.0f, false, 0, 0.0f},
};

// Corners are left, top, right, bottom. At 640 x 480 with a line height of 16 the bottom strip is
// 10, 310, 560, 374, the centre box 100, 110, 540, 300 and the top strip 10, 10, 630, 58. Only the
// two strips grow with the font.
CUIRect FieldRect(int32_t index, int32_t width, int32_t height, int32_t line)
{
    switch (index)
    {
    case MESSAGE_FIELD_BOTTOM:
        return CUIRect{10, height - 170, width - 80, height - 170 + 4 * line};
    case MESSAGE_FIELD_CENTRE:
        return CUIRect{width / 2 - 220, height / 2 - 130, width / 2 + 220, height / 2 + 60};
    default:
        return CUIRect{10, 10, width - 10, 3 * line + 10};
    }
}

} // namespace

CMessageManager::CMessageManager()
{
    // A later instance neither replaces the first nor changes the world's message layer.
    if (!g_messageManager)
    {
        g_messageManager = this;
        CGameWorld::SetMessageLayer(this);
    }
}

CMessageManager::~CMessageManager()
{
    // An instance that was never registered leaves the registration alone when it goes.
    if (g_messageManager == this)
    {
        g_messageManager = nullptr;
        CGameWorld::SetMessageLayer(nullptr);
    }
}

CMessageManager* CMessageManager::GetRegistered()
{
    return g_messageManager;
}

void CMessageManager::CreateTextFields()
{
    CGameWorld* world = GetGameWorld();
    // Existing fields end the call here, so SetMessage can call it each time without adding
    // duplicates.
    if (!m_2DManager || m_2DManager->GetCount() > 0 || !world)
        return;
    CFont* font = world->CreateDefaultFont();
    // The layer stays empty without a font, so the next SetMessage tries again.
    if (!font)
        return;
    const int32_t width = world->GetScreenWidth();
    const int32_t height = world->GetScreenHeight();
    const int32_t line = font->GetLineHeight();
    for (int32_t i = 0; i < FIELD_COUNT; ++i)
    {
        const FieldLayout& layout = FIELD_LAYOUTS[i];
        // All fields carry the same id, so they are told apart by position: the order of adding
        // makes element i the field with index i.
        auto* field = new CUITextField(MESSAGE_FIELD_ID, font, nullptr, FieldRect(i, width, height, line), false);
        field->m_maxRows = layout.maxRows;
        field->SetRevealRate(layout.revealRate);
        field->m_scrollSpeed = layout.scrollSpeed;
        field->m_smoothScroll = layout.smoothScroll;
        field->m_alignment = layout.alignment;
        field->m_autoNewlineInterval = layout.autoNewlineInterval;
        m_2DManager->AddElement(field);
    }
}

CUITextField* CMessageManager::GetField(int32_t index)
{
    // The cast also gives null for an element that is not a text field.
    return m_2DManager ? dynamic_cast<CUITextField*>(m_2DManager->GetElement(index)) : nullptr;
}

void CMessageManager::SetMessage(const char* text, int32_t index)
{
    CreateTextFields();
    CUITextField* field = GetField(index);
    // The text is dropped without notice when the field could not be created.
    if (field && text && *text)
        field->AppendText(text);
}

void CMessageManager::ClearMessage(int32_t index)
{
    if (CUITextField* field = GetField(index))
        field->Reset(field->m_maxRows);
}

void CMessageManager::ClearAllMessages()
{
    // Runs over the fields that exist, so it does nothing before the first message.
    for (int32_t i = 0; m_2DManager && i < m_2DManager->GetCount(); ++i)
        ClearMessage(i);
}

void CMessageManager::RemoveAllFields()
{
    if (m_2DManager)
        m_2DManager->DeleteAll();
}

bool CMessageManager::HasVisibleText()
{
    for (int32_t i = 0; m_2DManager && i < m_2DManager->GetCount(); ++i)
    {
        CUITextField* field = GetField(i);
        if (!field)
            continue;
        // Bounded by both the row limit and the rows present, so no row beyond either is read.
        for (int32_t row = 0; row < field->m_maxRows && row < field->GetRowCount(); ++row)
        {
            for (const char* c = field->GetRow(row); *c; ++c)
            {
                // isspace is undefined for negative values, which a plain char above 127 can have;
                // hence the cast.
                if (!std::isspace(static_cast<unsigned char>(*c)))
                    return true;
            }
        }
    }
    return false;
}

void CMessageManager::Render(CSceneDrawContext* context, bool& backBufferLocked)
{
    // The early return leaves backBufferLocked as the caller passed it.
    if (!m_2DManager || m_2DManager->GetCount() == 0 || !HasVisibleText())
        return;
    CUIActionLayer::Render(context, backBufferLocked);
}

namespace
{

// The player's files whose failure was said and which have not been written since.
std::set<std::string>& SaidUnsavedFiles()
{
    // Built at the first call, so it is ready whenever a caller needs it, even during static
    // initialization.
    static std::set<std::string> files;
    return files;
}

} // namespace

void SayPlayerFileNotSaved(const char* path, const char* message, const char* outcome)
{
    const std::string name = path ? path : "";
    char line[DEBUG_PRINTF_BUFFER_SIZE];
    std::snprintf(line, sizeof(line), "Zentaro: not saved: \"%s\" could not be written; %s.\n", name.c_str(),
                  outcome ? outcome : "");
    // insert reports false for a name already in the set: the failure was announced before and now
    // goes to the log only.
    if (!SaidUnsavedFiles().insert(name).second)
    {
        // Passed as an argument, not as the format, because a path may contain percent signs.
        DebugPrintf("%s", line);
        return;
    }
    SayProblem(line);
    if (CMessageManager* messages = CMessageManager::GetRegistered(); messages && message)
        messages->SetMessage(message, MESSAGE_FIELD_BOTTOM);
}

void ForgetPlayerFileNotSaved(const char* path)
{
    // A name that is not in the set is ignored, so this can follow every successful write.
    SaidUnsavedFiles().erase(path ? path : "");
}
