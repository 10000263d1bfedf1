/*
 * Gives the front-end tests their shared footing: locating the game's data, registering and
 * clearing its seams, reaching the world and its layers through a ScreenDriver, and recomputing
 * the sample colours. Input builds up in steps, with ClickOn relying on HoverOn to bring the
 * pointer over the element before the button goes down. Both colour functions hash a normalised
 * name with Fnv, so the same name gives the same colour in each run.
 */
#include "FrontEndSupport.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "game/KWBWorld.h"
#include "game/LogicSeams.h"
#include "media/SoundMan.h"
#include "screens/ModeSelect.h"
#include "screens/ScreenSeams.h"
#include "ui/MessageLayer.h"
#include "ui/UIActionLayer.h"
#include "ui/UIElement.h"
#include "ui/UIManager.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace test
{

namespace
{

// Folds ASCII case and turns backslashes into slashes, so "Data\A" and "data/a" hash alike; other
// bytes pass unchanged.
std::string Lower(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
    {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

uint32_t Fnv(const std::string& text)
{
    uint32_t hash = 2166136261u;
    for (char c : text)
    {
        // The cast keeps a byte of 0x80 or more from being sign-extended into the upper bits where
        // char is signed.
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

const std::string& FrontEndGameFolder()
{
    // The program is build/<config>/tests/screens/test_screens; the game is build/<config>/src/main.
    static const std::string folder = []
    {
        std::error_code error;
        // With the error overload a failed read gives an empty path instead of throwing; the
        // folder then becomes the relative "src/main".
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        return (program.parent_path().parent_path().parent_path() / "src" / "main").string();
    }();
    // Runs on every call, unlike the path lookup, so each calling test reports missing data; being
    // non-fatal, it still returns the folder.
    EXPECT_TRUE(std::filesystem::exists(folder + "/data/SampleData.stamp"))
        << "no sample data in " << folder << ": build the target game_data";
    return folder;
}

void RegisterFrontEndGame()
{
    RegisterKWBWorld();
    RegisterLogicSeams();
    RegisterGameScreens();
}

void ClearFrontEndGame()
{
    GetKWBWorldSeams() = CKWBWorldSeams{};
    GetMiniGameMakers() = CMiniGameMakers{};
}

CKWBWorld* FrontEndWorld(ScreenDriver& driver)
{
    return driver.GetApp() ? dynamic_cast<CKWBWorld*>(driver.GetApp()->GetWorld()) : nullptr;
}

CGameActionLayer* TopLayer(ScreenDriver& driver)
{
    CGameWorld* world = driver.GetApp() ? driver.GetApp()->GetWorld() : nullptr;
    if (!world)
        return nullptr;
    const std::vector<CGameActionLayer*>& layers = world->GetLayers();
    // Searches from the back, where the topmost layer sits.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
    {
        // A popup that withdrew is off the screen, though still a layer for a frame or two.
        const auto* ui = dynamic_cast<const C3DUIActionLayer*>(*it);
        if (!(*it)->IsClosing() && !(ui && ui->IsWithdrawn()) && !dynamic_cast<CMessageManager*>(*it))
            return *it;
    }
    return nullptr;
}

C3DUIElement* FindOnTop(ScreenDriver& driver, const char* id)
{
    return driver.Find(id);
}

bool HoverOn(ScreenDriver& driver, const char* id)
{
    C3DUIElement* element = driver.Find(id);
    int32_t x = 0, y = 0;
    // The order matters: ScreenPoint fills x and y before MoveTo uses them, and a failure returns
    // before any frame runs.
    if (!element || !driver.ScreenPoint(element, x, y) || !driver.MoveTo(x, y))
        return false;
    driver.Step();
    return true;
}

bool ClickOn(ScreenDriver& driver, const char* id)
{
    if (!HoverOn(driver, id) || !driver.Press())
        return false;
    // This frame keeps press and release apart, so the game sees the button down before it comes
    // up.
    driver.Step();
    if (!driver.Release())
        return false;
    driver.Step();
    return true;
}

std::vector<int32_t> SoundsOfCue(const char* cueName)
{
    std::vector<int32_t> found;
    CSoundMan* sound = GetSoundMan();
    if (!sound)
        return found;
    const int32_t cue = sound->FindCue(cueName);
    for (int32_t category = 0; category < 4; ++category)
    {
        std::vector<int32_t> handles;
        sound->GetCategorySounds(category, &handles);
        // A category can hold sounds of several cues, so each handle is matched by its cue.
        for (int32_t handle : handles)
            if (sound->GetSoundCue(handle) == cue)
                found.push_back(handle);
    }
    return found;
}

uint32_t SampleMovieColor(const std::string& moviePath)
{
    uint32_t hash = Fnv(Lower(moviePath));
    hash ^= hash >> 15;
    hash *= 0x2C1B3C6Du;
    hash ^= hash >> 12;
    // Forces full alpha and sets bit 4 of each channel, so none is below 16: 0x00 becomes 0x10,
    // 0x25 becomes 0x35.
    return 0xFF000000u | (hash & 0x00FFFFFFu) | 0x00101010u;
}

uint32_t SampleElementColor(const std::string& id)
{
    std::string lower = id;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    const uint32_t hash = Fnv(lower);
    // Scales a hash byte into 48 to 239 with integer division: 0 gives 48, 128 gives 143, 255
    // gives 239.
    auto channel = [&](int shift) { return 48u + ((hash >> shift) & 0xFFu) * 191u / 255u; };
    return 0xFF000000u | (channel(0) << 16) | (channel(8) << 8) | channel(16);
}

} // namespace test
