#include "screens/ScreenPattern.h"

#include "app/GameWorld.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "ui/UIActionLayer.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"

#include <cctype>

bool IsButtonID(std::string_view id, std::string_view buttonID)
{
    if (id.size() != buttonID.size())
        return false;
    for (size_t i = 0; i < id.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(id[i])) != std::tolower(static_cast<unsigned char>(buttonID[i])))
            return false;
    }
    return true;
}

int FindButtonRecord(std::span<const ButtonNameRecord> table, std::string_view id)
{
    for (size_t i = 0; i < table.size(); ++i)
    {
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
    const std::string id(buttonID);
    DebugPrintf("%s: the %s screen is missing; the menu stays\n", id.c_str(), screenName);
    if (C3DUIElement* button = group.FindElement(id.c_str()))
        button->SetState(UI_STATE_OVER);
}

void ChangeScreen(CGameActionLayer& closing, CGameActionLayer* next)
{
    closing.RequestDestroy();
    if (CGameWorld* world = GetGameWorld())
        world->AddLayer(next);
    else
        delete next;
}
