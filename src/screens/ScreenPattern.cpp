/*
 * Handles buttons and screen changes for the layers. A layer calls SetUpScreenButtons once its
 * mesh is loaded, then polls CollectSelectedIDs in its Tick and compares the IDs with IsButtonID.
 * ChangeScreen adds the next layer before it closes the old one, because only an activated layer
 * can tell IsInterfaceShown whether its mesh and main group are there. When they are not, the new
 * layer is withdrawn, ReportInterfaceProblem says so and the old screen stays usable.
 */
#include "screens/ScreenPattern.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "ui/UIActionLayer.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

bool IsButtonID(std::string_view id, std::string_view buttonID)
{
    if (id.size() != buttonID.size())
        return false;
    for (size_t i = 0; i < id.size(); ++i)
    {
        // std::tolower is undefined for negative values, which a plain char above 127 may have;
        // hence the casts.
        if (std::tolower(static_cast<unsigned char>(id[i])) != std::tolower(static_cast<unsigned char>(buttonID[i])))
            return false;
    }
    return true;
}

int FindButtonRecord(std::span<const ButtonNameRecord> table, std::string_view id)
{
    for (size_t i = 0; i < table.size(); ++i)
    {
        // The first match wins if an ID stands in the table twice.
        if (IsButtonID(id, table[i].id))
            return static_cast<int>(i);
    }
    return -1;
}

C3DUIButtonGroup* SetUpScreenButtons(C3DUIActionLayer& layer, std::span<const ButtonNameRecord> table)
{
    C3DUIManager* manager = layer.GetUIManager();
    if (!manager)
        return nullptr;
    auto* group = dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Main"));
    if (group)
        SetUpButtonSounds(*group, table);
    return group;
}

void SetUpButtonSounds(C3DUIButtonGroup& group, std::span<const ButtonNameRecord> table)
{
    CKWBWorld* world = GetKWBWorld();
    const int32_t overCue = world ? world->GetUISoundCue(0) : -1;
    const int32_t clickCue = world ? world->GetUISoundCue(1) : -1;
    for (const ButtonNameRecord& record : table)
    {
        if (auto* button = dynamic_cast<C3DUIButton*>(group.FindElement(record.id)))
        {
            button->SetOverSound(overCue, false);
            button->SetSelectSound(clickCue, false);
        }
    }
}

std::vector<std::string> CollectSelectedIDs(C3DUIButtonGroup& group)
{
    std::vector<std::string> ids;
    group.GetSelectedIDs(ids);
    return ids;
}

void ReportMissingScreen(C3DUIButtonGroup& group, std::string_view buttonID, const char* screenName)
{
    // A string view need not end in a null character, but the format and FindElement both need
    // one.
    const std::string id(buttonID);
    DebugPrintf("%s: the %s screen is missing; the menu stays\n", id.c_str(), screenName);
    if (C3DUIElement* button = group.FindElement(id.c_str()))
        button->SetState(UI_STATE_OVER);
}

namespace
{

constexpr const char* MAIN_GROUP_ID = "ButG_Main";

// The layers whose elements stand on the interface's root: their mesh alone must load.
constexpr const char* MESHES_WITHOUT_MAIN_GROUP[] = {
    "data/ui/minigames/puzzle/puzzle.mesh",
    "data/ui/shell/shell_background/shell_background.mesh",
};

// Slashes of both kinds and letters of either case count as equal, so "DATA\UI\a.mesh" matches
// "data/ui/a.mesh".
bool SamePath(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const char ca = a[i] == '\\' ? '/' : a[i];
        const char cb = b[i] == '\\' ? '/' : b[i];
        if (std::tolower(static_cast<unsigned char>(ca)) != std::tolower(static_cast<unsigned char>(cb)))
            return false;
    }
    return true;
}

} // namespace

bool IsInterfaceShown(CGameActionLayer& layer)
{
    auto* ui = dynamic_cast<C3DUIActionLayer*>(&layer);
    if (!ui)
        return true;
    C3DUIManager* manager = ui->GetUIManager();
    // Tested before the path, because the path alone does not tell whether the mesh loaded.
    if (!ui->IsUILoaded() || !manager)
        return false;
    for (const char* path : MESHES_WITHOUT_MAIN_GROUP)
        if (SamePath(ui->GetUIPath(), path))
            return true;
    return dynamic_cast<C3DUIButtonGroup*>(manager->FindElement(MAIN_GROUP_ID)) != nullptr;
}

void ReportInterfaceProblem(const C3DUIActionLayer& layer, const char* outcome)
{
    const std::string& path = layer.GetUIPath();
    // A mesh asked for again (the turn banner, every turn) is said once, as a missing sound bank is:
    // the same file of the same folder with the same outcome.
    static std::mutex lock;
    static std::set<std::string> reported;
    // With an error code current_path does not throw; on failure the folder part of the key is
    // simply empty.
    std::error_code error;
    const std::string key = std::filesystem::current_path(error).string() + '\n' + path + '\n' + outcome;
    {
        // The lock covers only the set and is released before the report is written.
        std::lock_guard guard(lock);
        if (!reported.insert(key).second)
            return;
    }
    ReportDataProblem(path.empty() ? "(no mesh)" : path.c_str(), outcome);
}

// Takes over next: it is either handed to the world or deleted here, so the caller must not use it
// afterwards.
bool ChangeScreen(CGameActionLayer& closing, CGameActionLayer* next)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
    {
        closing.RequestDestroy();
        delete next;
        return false;
    }
    CKWBWorld* game = GetKWBWorld();
    // Noted before AddLayer, since activating the next screen may open a popup; a difference
    // afterwards shows that it did.
    const CGameActionLayer* popupBefore = game ? game->GetCurrentPopup() : nullptr;
    world->AddLayer(next);
    auto* screen = dynamic_cast<C3DUIActionLayer*>(next);
    if (screen)
        screen->m_uiChecked = true;
    // A null next also comes here, as its cast gives null: the closing layer still closes and the
    // result is false.
    if (!screen || IsInterfaceShown(*screen))
    {
        closing.RequestDestroy();
        return next != nullptr;
    }
    ReportInterfaceProblem(*screen, "the game stays on the screen before it");
    if (game && game->GetCurrentPopup() != popupBefore)
        game->CloseAllPopups();
    // The world holds the layer by now, so it is asked to close rather than deleted.
    screen->RequestDestroy();
    // The button that asked for the screen must not ask again at the next tick.
    auto* stays = dynamic_cast<C3DUIActionLayer*>(&closing);
    C3DUIManager* manager = stays ? stays->GetUIManager() : nullptr;
    if (auto* group = manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement(MAIN_GROUP_ID)) : nullptr)
        for (const std::string& id : CollectSelectedIDs(*group))
            if (C3DUIElement* button = group->FindElement(id.c_str()))
                button->SetState(UI_STATE_OVER);
    return false;
}
