// CHelperPopup: the portrait of one of the game's three guests and one line of advice. The advice is
// chosen by the guest's personality and the round from the responses file; the choice is fixed for a
// game and a round (the generator is seeded with the running logic's address), and the three guests
// draw distinct lines of a section when it holds enough of them.
#pragma once

#include "ui/UIActionLayer.h"

#include <cstdint>
#include <string>

class C3DUIButtonGroup;
class CInputEvent;
class CMaterial;
class CTVShowLogic;

constexpr const char* GUEST_RESPONSES_FILE = "data/ui/popup/dealboard_helpers/responses.ini";
constexpr const char* GUEST_RESPONSES_CUSTOM_FILE = "data/ui/popup/dealboard_helpers/responsesCustom.ini";

// The advice categories, by their sections of the responses file.
enum class EAdviceCategory
{
    Aggressive,
    Neutral,
    Passive,
    Canine,
};

// The count section ("AgressiveInfo", ...) and the message section ("Agressive", ...).
const char* GetAdviceCountSection(EAdviceCategory category);
const char* GetAdviceMessageSection(EAdviceCategory category);
// The category of a personality (0 aggressive, 1 neutral, 2 passive, 3 canine, any other like 0) in
// round index r (the game round minus 1, 0..8), with the neutral band widened by one round each side
// when biased.
EAdviceCategory GetAdviceCategory(int32_t personality, int32_t roundIndex, bool bBiased);

// One advice choice, as the popup makes it in Activate.
struct CAdviceChoice
{
    EAdviceCategory m_category = EAdviceCategory::Aggressive;
    bool m_biased = false;
    int32_t m_message = 0; // the drawn "Message%i" number; 0 when the section has no messages
    std::string m_text;
};
// Seeds the generator with seed, walks it to the round (game round minus 1, clamped to 0..8), draws
// the bias and the guest's message number from the responses file; logs the bias.
CAdviceChoice ChooseAdvice(uint32_t seed, int32_t gameRound, int32_t personality, int32_t guestIndex,
                           const char* responsesPath);
// The seed of a game: the running logic's address, its low 32 bits.
uint32_t GetAdviceSeed(const void* logic);

class CHelperPopup : public C3DUIActionLayer
{
public:
    // Guest 0, 1 or 2 of the running game; -1 closes the popup as soon as it is activated. Loads
    // the guest's portrait.
    explicit CHelperPopup(int32_t guestIndex);

    // Loads the popup and writes the guest's advice.
    void Activate(bool bActive) override;
    // Closes on "BUT_CLOSE".
    void Tick(float seconds) override;
    bool CapturesInput() override { return !IsWithdrawn(); }
    // The interface, then the portrait on the top face of the node "portrait".
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;
    // Every event stops here (once closed, only the second press of the double click that closed it); the leave-game key presses
    // close.
    void HandleInput(CInputEvent& event) override;
    void RequestDestroy() override;

    C3DUIButtonGroup* m_guestsGroup = nullptr;
    CTVShowLogic* m_logic = nullptr;
    int32_t m_guestIndex;
    CMaterial* m_portrait = nullptr; // owned by the asset data set
    bool m_gaveWay = false;
};
