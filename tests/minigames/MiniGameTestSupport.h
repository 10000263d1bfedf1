// What the mini-game tests share: the game's world on the generated interface meshes (the popup
// tests' world), a recording sound manager that knows the mini-games' cues, a seeded generator, and
// readers of what the layers' elements show.
#pragma once

#include "popups/PopupTestWorld.h"
#include "support/RecordingSoundMan.h"

#include "anim/AnimationInfo.h"
#include "game/ScoreCard.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "platform/crt/Random.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace test
{

class MiniGameTest : public ::testing::Test
{
protected:
    MiniGameTest()
    {
        m_sound.AddBank("minigames", {"shell_ui_rollover", "shell_ui_downclick", "main_theme", "5_case_intro",
                                      "5_case_shuffle", "5_case_correct", "5_case_wrong", "5_case_move_on",
                                      "memory_intro", "memory_rollover", "memory_select", "memory_correct",
                                      "memory_wrong", "puzzle_intro", "puzzle_rollover", "puzzle_slide",
                                      "puzzle_win"});
        platform::srand(1234);
    }

    CKWBWorld& World() { return m_world.World(); }
    CScoreCard& Card() { return *World().GetScoreCard(); }
    // Empties one table of the score card, so that any score places first.
    void ClearTable(int32_t table) { const_cast<std::vector<CScoreEntry>&>(Card().GetTable(table)).clear(); }

    template <class T> T* Add(T* layer)
    {
        World().AddLayer(layer);
        return layer;
    }
    void Tick(int32_t ticks = 1, float seconds = 0.05f) { m_world.Tick(ticks, seconds); }

    template <class T = C3DUIElement> static T* Find(CGameActionLayer* layer, const char* id)
    {
        return PopupTestWorld::Find<T>(layer, id);
    }
    static bool Press(CGameActionLayer* layer, const char* id) { return PopupTestWorld::Press(layer, id); }

    // How often the cue was played so far.
    int32_t Plays(const char* cue) const
    {
        return int32_t(std::count(m_sound.calls.begin(), m_sound.calls.end(), std::string("play ") + cue));
    }
    bool IsPlaying(int32_t handle) { return m_sound.IsSoundPlaying(handle); }
    int32_t CueOf(const char* name) { return m_sound.FindCue(name); }

    static CInputEvent Pointer(int32_t code)
    {
        CInputEvent event;
        event.m_code = code;
        return event;
    }

    // The name of the material the element's multi-texture shows now; empty without one.
    static std::string ShownTexture(C3DUIElement* element, const char* attachment)
    {
        CMeshInstance* node = element ? element->GetNode() : nullptr;
        const int32_t entry = node ? node->FindMultiTexture(attachment) : -1;
        if (entry < 0)
            return {};
        auto* pair = node->GetMultiTextureEntry(uint32_t(entry));
        const CMaterial* material = pair && pair->first ? node->GetMaterial(pair->first->m_materialSlot) : nullptr;
        return material && material->GetName() ? material->GetName() : std::string();
    }
    // The clip the element's node plays now; empty without one.
    static std::string PlayingClip(C3DUIElement* element)
    {
        CMeshInstance* node = element ? element->GetNode() : nullptr;
        const CAnimationSequence* sequence = node ? node->m_animState.GetPrimarySequence() : nullptr;
        return sequence ? sequence->m_name : std::string();
    }

    RecordingSoundMan m_sound;
    PopupTestWorld m_world;
};

constexpr int32_t POINTER_LEFT_DOWN = 0x7FFFFFFF;
constexpr int32_t POINTER_LEFT_UP = int32_t(0x80000001u);

} // namespace test
