// The guest setup before a game with guests: the player (in the hot seat each player in turn) pages
// through the portraits, picks gender and personality and assigns three guests to three places.
// The guests are remembered per player in a guest file of the per-user "data/" folder, which is
// outside input: a guest it holds out of range leaves its place empty. Accepting starts the game and
// hands the guests to its logic.
#pragma once

#include "ui/UIActionLayer.h"

#include <cstdint>
#include <string>

class CIniText;

class C3DUIButton;
class C3DUIButtonGroup;

constexpr int32_t GUEST_PLACES = 3;
constexpr int32_t GUEST_EMPTY = 4;          // the personality of an empty place
constexpr int32_t GUEST_PERSONALITY_CANINE = 3;
constexpr int32_t GUEST_LAST_FEMALE = 28;   // female profiles 0 to 28, male 29 to 58
constexpr int32_t GUEST_LAST_PROFILE = 58;
// Said on the message layer when the guest file cannot be written.
constexpr const char* GUESTS_NOT_SAVED = "The guests could not be saved.\n";
constexpr int32_t GUEST_CANINE_FEMALE = 28; // the canine guests play with personality 3
constexpr int32_t GUEST_CANINE_MALE = 58;

struct CGuest
{
    uint8_t m_gender = 0; // 1 male, 0 female
    int32_t m_personality = GUEST_EMPTY; // 0 aggressive, 1 neutral, 2 passive, 3 canine, 4 empty
    int32_t m_profile = 4;               // the portrait number

    bool IsEmpty() const { return m_personality == GUEST_EMPTY; }
};

// The guest file of a player: the per-user folder + "data/" + "helpers1.ini" (every mode, and player
// 1 of the hot seat) or "helpers2.ini" (player 2). False when the documents folder is unknown.
bool GetGuestFilePath(int32_t player, std::string& path);
// The file's text: for each place "[Guest%d]", "Male=true" or "Male=false", "Personality=%d" and
// "Profile=%d", every line ending in CR LF.
std::string FormatGuestFile(const CGuest (&guests)[GUEST_PLACES]);
// Reads "Guest%d" (1 to 3) of the guest file read from path. A profile outside 0 to 58 or a
// personality outside 0 to 4 gives an empty guest, with a log line.
CGuest ReadGuest(const CIniText& file, const char* path, int32_t number);

// The menus that "BUT_BACK" returns to live with the front end, which fills these at start-up. A
// missing one gives the main menu.
struct CGuestSetupMenus
{
    CGameActionLayer* (*CreateSinglePlayer)();
    CGameActionLayer* (*CreateTwoPlayer)();
    CGameActionLayer* (*CreateCustomGames)();
};
CGuestSetupMenus& GetGuestSetupMenus();

class CGuestSetup : public C3DUIActionLayer
{
public:
    // Game mode 0 to 6; player -1 outside the hot seat, 1 in it. Also draws the next game's model.
    CGuestSetup(int32_t gameMode, int32_t player);

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // With every debug switch on, keys 122 to 125 pick the model set 1 to 4.
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;

    // A random guest into the large portrait: never profile 10, 28 or 58.
    void RandomGuest();
    // The player's guest file into the places, each through AssignGuest.
    void LoadGuests();
    // Writes the three places to the player's guest file; an unwritable file is skipped.
    void SaveGuests();
    void Refresh();
    void UpdateMiniPortraits();
    void UpdatePortrait();
    void ToggleGender();
    // One profile on, wrapping within the gender's profiles.
    void StepProfile(int32_t step);
    // The large portrait's guest into the current place, then on to the next empty place; with every
    // place filled the accept button shows.
    void AssignGuest();
    void SelectPlace(int32_t place);
    void UpdateMarkers();
    // Starts the game with the guests, or in the hot seat passes to player 2 first.
    void Accept();

    C3DUIButtonGroup* m_mainGroup = nullptr;
    int32_t m_shownPlace = 0;
    int32_t m_currentPlace = 0;
    C3DUIButtonGroup* m_genderGroup = nullptr;
    C3DUIButtonGroup* m_personalityGroup = nullptr;
    C3DUIButtonGroup* m_smallPortraitGroup = nullptr;
    CGuest m_guests[GUEST_PLACES];
    CGuest m_firstPlayerGuests[GUEST_PLACES];
    CGuest m_edited;
    int32_t m_gameMode;
    int32_t m_player;
    C3DUIButton* m_acceptButton = nullptr;

private:
    // One step a frame of loading the boards of the game that Accept starts (their meshes, then
    // their textures), so that the start has them at hand; false once all are done.
    bool PrepareGameStep();

    int32_t m_preparedSteps = 0;

    void EmptyPlaces();
    // In the hot seat, names the player whose guests are being chosen; elsewhere hides the line.
    void ShowChoosingPlayer();
    // Leaves for the menu that led here.
    void GoBack();
};
