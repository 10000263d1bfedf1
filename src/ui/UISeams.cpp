/*
 * Connects the interface toolkit to the engine by filling entries in shared seam tables with small
 * adapters. Engine code can then create and drive the fonts, the mouse cursor and the message
 * layer through those entries. The adapters keep no state of their own: each works on the object
 * passed to it or makes a new one. Entries that create with new hand the object to the caller, and
 * the font and cursor entries have a Destroy partner that deletes it.
 */
#include "ui/UISeams.h"

#include "app/SessionManager.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "ui/ArtSet.h"
#include "ui/DebugDisplay.h"
#include "ui/Font.h"
#include "ui/MessageLayer.h"
#include "ui/MouseCursor.h"
#include "ui/TextureFont.h"
#include "ui/UIParamEditorWidgets.h"

void RegisterUserInterface()
{
    // The parameter editor's definitions reach their widgets through this.
    static CUIParamEditorWidgets editorWidgets;
    // The widgets object is static because only its address is handed over, and that address must
    // stay valid after this function returns.
    SetParamEditorWidgets(&editorWidgets);

    CWorldSeams& seams = GetWorldSeams();
    seams.fonts.CreateRegistry = []() { return new CFontRegistry(); };
    seams.fonts.DestroyRegistry = [](CFontRegistry* registry) { delete registry; };
    seams.fonts.GetFontDefaultCharset = [](CFontRegistry* registry, const char* face, int32_t textureOnly, int32_t size,
                                           int32_t color, int32_t bold, int32_t italic, int32_t shadow,
                                           int32_t shadowX, int32_t shadowY, int32_t shadowColor, int32_t quality)
    {
        // Flags arrive as integers and any nonzero value counts as true. The colour casts keep the
        // bit pattern, so -1 becomes 0xFFFFFFFF.
        return registry->GetFontDefaultCharset(face, textureOnly != 0, size, uint32_t(color), bold != 0, italic != 0,
                                               shadow != 0, shadowX, shadowY, uint32_t(shadowColor), quality);
    };
    seams.fonts.CreateTextureFontCache = []() { return new CTextureFontCache(); };
    seams.fonts.DestroyTextureFontCache = [](CTextureFontCache* cache) { delete cache; };
    // The pointer is tested first, so a null settings object simply yields false for the hardware
    // cursor argument.
    seams.cursor.Create = [](const char* path, CSettings* settings)
    { return new CMouseCursor(path, settings && settings->m_audio.m_hardwareCursor != 0); };
    seams.cursor.Destroy = [](CMouseCursor* cursor) { delete cursor; };
    seams.cursor.Tick = [](CMouseCursor* cursor, float) { cursor->Tick(); };
    seams.cursor.IsVisible = [](CMouseCursor* cursor) { return cursor->IsVisible(); };
    seams.cursor.Draw = [](CMouseCursor* cursor, CSceneDrawContext* context, bool bScene, bool& backBufferLocked)
    { return cursor->Draw(context, bScene, backBufferLocked); };
    seams.cursor.SetFrame = [](CMouseCursor* cursor, int32_t frame) { cursor->SetFrame(frame); };
    seams.cursor.SetVisible = [](CMouseCursor* cursor, bool visible) { cursor->SetVisible(visible); };
    // Only 15 and 16 are interface formats; any other depth leaves the format as it was.
    seams.ui.Set2DPixelDepth = Set2DPixelFormat;

    // The session creates the on-screen message layer, or clears the registered one, and draws it.
    auto& messages = GetSessionSeams().messages;
    // The return type is spelled out so that the lambda yields the base class pointer the layer
    // entries work with.
    messages.GetRegistered = []() -> CGameActionLayer* { return CMessageManager::GetRegistered(); };
    messages.Create = []() -> CGameActionLayer* { return new CMessageManager(); };
    messages.ClearAllMessages = [](CGameActionLayer* layer)
    {
        // The cast gives null for a null layer or one of another class, and the call then does
        // nothing.
        if (auto* manager = dynamic_cast<CMessageManager*>(layer))
            manager->ClearAllMessages();
    };
    messages.SetMessage = [](CGameActionLayer* layer, const char* text, int32_t field)
    {
        if (auto* manager = dynamic_cast<CMessageManager*>(layer))
            manager->SetMessage(text, field);
    };

    // The world's developer keys and debug display.
    seams.debug.HandleInput = HandleWorldDebugInput;
    seams.debug.Draw = DrawWorldDebugDisplay;
}
