// The game's world for the tests of the guest setup and the popups: an initialised world with the
// logic and screen seams, working in a temporary folder that is also home, whose "data" is the
// generated game data, so that the screens and popups load their real interface meshes.
#pragma once

#include "anim/AnimSeams.h"
#include "app/InputEvent.h"
#include "game/KWBWorld.h"
#include "game/LogicSeams.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "screens/ScreenSeams.h"
#include "support/TempDir.h"
#include "ui/UIActionLayer.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace test
{

// The folder of the game that the build writes the sample data beside: src/main of this build tree.
inline std::string GameFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / ".." / ".." / "src" / "main").lexically_normal().string();
}

class PopupTestWorld
{
public:
    PopupTestWorld()
    {
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();
        std::error_code error;
        const std::string data = GameFolder() + "/data";
        if (!std::filesystem::exists(data + "/ui", error))
            ADD_FAILURE() << "no generated game data in " << data << " (build the target game_data)";
        std::filesystem::create_directory_symlink(data, m_folder / "data", error);
        RegisterLogicSeams();
        RegisterGameScreens();
        m_world = std::make_unique<CKWBWorld>();
        m_world->Init(nullptr, nullptr, nullptr);
    }
    ~PopupTestWorld()
    {
        m_world.reset();
        GetKWBWorldSeams() = CKWBWorldSeams();
    }

    CKWBWorld& World() { return *m_world; }
    const TempDir& Folder() const { return m_folder; }
    // The per-user "data/" folder of the guest files.
    std::string UserData() const { return m_folder.Path() + "/Documents/My Games/Dovrenkal Games/Zentaro/data/"; }

    void Tick(int32_t ticks = 1, float seconds = 0.05f)
    {
        for (int32_t i = 0; i < ticks; ++i)
            m_world->Tick(seconds);
    }

    // The element of a layer's interface, anywhere in its tree.
    template <class T = C3DUIElement> static T* Find(CGameActionLayer* layer, const char* id)
    {
        auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
        C3DUIManager* manager = ui ? ui->GetUIManager() : nullptr;
        return manager ? dynamic_cast<T*>(manager->FindElementDeep(id)) : nullptr;
    }
    // Presses a button as a click leaves it (Selected); the layer acts on it in its tick.
    static bool Press(CGameActionLayer* layer, const char* id)
    {
        auto* button = Find<C3DUIButton>(layer, id);
        if (!button)
            return false;
        button->SetState(UI_STATE_SELECTED);
        return true;
    }
    static std::string FieldText(CGameActionLayer* layer, const char* id)
    {
        auto* field = Find<C3DUITextField>(layer, id);
        return field && field->GetLineCount() > 0 ? field->GetLineText(0) : "";
    }
    // An action event as the bindings make it (121 the leave-game key).
    static CInputEvent Action(int32_t code)
    {
        CInputEvent event;
        event.m_code = code;
        return event;
    }

private:
    TempDir m_folder;
    ScopedEnv m_home{"HOME", m_folder.Path().c_str()};
    ScopedEnv m_documents{"XDG_DOCUMENTS_DIR", nullptr};
    ScopedCurrentFolder m_current{m_folder.Path()};
    std::unique_ptr<CKWBWorld> m_world;
};

} // namespace test
