/*
 * Picks one line of advice for a guest and shows it in a popup beside the guest's portrait. The
 * choice needs no popup: a seeded generator is stepped to the round, its bias and the guest's
 * personality give a category, and the category names the sections the text is read from. The
 * constructor finds the running logic and the portrait material, Activate loads the interface and
 * writes the text, Tick closes the popup on its button, and Render draws the portrait over the
 * interface. RequestDestroy clears the group and logic pointers, so the other methods test them
 * first.
 */
#include "screens/GuestAdvice.h"

#include "app/InputEvent.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "core/XForm.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "image/Material.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/SceneDrawContext.h"
#include "screens/Popups.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMeshCarrier.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr const char* GUEST_ADVICE_MESH = "DATA/UI/popup/dealboard_helpers/dealboard_helpers.mesh";
const ButtonNameRecord GUEST_ADVICE_BUTTONS[] = {{"BUT_CLOSE"}};

// The portrait's material: blend mode, alpha reference, secondary blend, two-sided.
constexpr uint32_t PORTRAIT_BLEND_MODE = 0x100;
constexpr uint32_t PORTRAIT_ALPHA_REFERENCE = 100;
// The portrait lies just above the node's top face.
constexpr float PORTRAIT_LIFT = 0.1f;
constexpr uint32_t PORTRAIT_COLOR = 0xFFFFFFFFu;

// Responses are read into buffers of this size, the terminating NUL included.
constexpr uint32_t RESPONSE_BUFFER_SIZE = 128;
// Round indices run from the first round (0) to the ninth (8); the tenth has no offer to advise on.
constexpr int32_t LAST_ROUND_INDEX = 8;
constexpr int32_t LAST_GUEST_INDEX = 2;
// Below this share the advice leans to neutral.
constexpr double NEUTRAL_BIAS_CHANCE = 0.33;

// One step of a linear congruential generator; unsigned overflow supplies the modulo 2^32. The odd
// increment and a multiplier one above a multiple of four take it through every 32-bit state
// before it repeats, so the draw loop in ChooseAdvice cannot circle without meeting a new number.
uint32_t NextState(uint32_t x)
{
    return x * 1664525u + 1013904223u;
}

// The top 23 bits of the state as a float in [1, 2), minus 1.
double UnitFromState(uint32_t y)
{
    // The low 23 bits become the mantissa and 0x3F800000 sets the exponent of 1.0. Mantissa bits
    // of 0x400000 give 1.5, so the result is 0.5; it can be 0 but never reaches 1.
    const uint32_t bits = (y & 0x007FFFFFu) | 0x3F800000u;
    float value = 0.0f;
    // Copying the bytes reads the pattern as a float without breaking the aliasing rules, which a
    // pointer cast would do.
    std::memcpy(&value, &bits, sizeof(value));
    return double(value) - 1.0;
}

// The first carrier with a mesh node "portrait" wins; carriers without a root are passed over. On
// null, Render draws no portrait.
CMeshInstance* FindPortraitNode(C3DUIManager& manager)
{
    for (int32_t i = 0; i < manager.GetCarrierCount(); i++)
    {
        CUIMeshCarrier* carrier = manager.GetCarrier(i);
        CMeshInstance* root = carrier ? carrier->GetRootNode() : nullptr;
        if (auto* node = root ? dynamic_cast<CMeshInstance*>(root->FindNode("portrait", false)) : nullptr)
            return node;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The advice choice

const char* GetAdviceCountSection(EAdviceCategory category)
{
    // Aggressive leaves the switch for the last return, so a value outside the enum gets that
    // section too. The strings are lookup keys and must agree with the section names in the
    // responses file.
    switch (category)
    {
    case EAdviceCategory::Neutral:
        return "NeutralInfo";
    case EAdviceCategory::Passive:
        return "PassiveInfo";
    case EAdviceCategory::Canine:
        return "CanineInfo";
    case EAdviceCategory::Aggressive:
        break;
    }
    return "AgressiveInfo";
}

const char* GetAdviceMessageSection(EAdviceCategory category)
{
    // A new category needs a case here and in GetAdviceCountSection; with only one of them, the
    // count and the text would come from different categories.
    switch (category)
    {
    case EAdviceCategory::Neutral:
        return "Neutral";
    case EAdviceCategory::Passive:
        return "Passive";
    case EAdviceCategory::Canine:
        return "Canine";
    case EAdviceCategory::Aggressive:
        break;
    }
    return "Agressive";
}

EAdviceCategory GetAdviceCategory(int32_t personality, int32_t r, bool bBiased)
{
    // Per personality: aggressive while r <= lastAggressive - b, neutral up to r <= lastNeutral + b.
    struct Band
    {
        int32_t lastAggressive;
        int32_t lastNeutral;
    };
    // Personality 2 is aggressive while r < 1 - b, that is r <= 0 - b.
    static const Band BANDS[] = {{6, 7}, {2, 5}, {0, 2}};
    if (personality == 3)
        return EAdviceCategory::Canine;
    // Keeps the index into BANDS within 0 to 2.
    if (personality < 0 || personality > 2)
        return EAdviceCategory::Aggressive;
    const int32_t b = bBiased ? 1 : 0;
    const Band& band = BANDS[personality];
    // The neutral test relies on this one having failed. Personality 1 is aggressive for r 0 to 2,
    // neutral for 3 to 5 and passive for 6 to 8; biased, the ranges are 0 to 1, 2 to 6 and 7 to 8.
    // Personality 2 when biased needs r <= -1 here, so it is not aggressive in any round.
    if (r <= band.lastAggressive - b)
        return EAdviceCategory::Aggressive;
    if (r <= band.lastNeutral + b)
        return EAdviceCategory::Neutral;
    return EAdviceCategory::Passive;
}

uint32_t GetAdviceSeed(const void* logic)
{
    return uint32_t(reinterpret_cast<uintptr_t>(logic));
}

CAdviceChoice ChooseAdvice(uint32_t seed, int32_t gameRound, int32_t personality, int32_t guestIndex,
                           const char* responsesPath)
{
    CAdviceChoice choice;
    // Game round 1 gives 0; round 0 also gives 0, and round 12 gives 8.
    const int32_t r = std::clamp(gameRound - 1, 0, LAST_ROUND_INDEX);
    uint32_t x = seed;
    // Three steps a round, one for each guest: r = 2 skips six states, and its guests draw from
    // the seventh on.
    for (int32_t i = 0; i < 3 * r; i++)
        x = NextState(x);
    // x is not advanced here, so the bias and the first message number come from the same state.
    // The guest plays no part in it, so all guests of a round share one bias.
    choice.m_biased = UnitFromState(NextState(x)) < NEUTRAL_BIAS_CHANCE;
    if (choice.m_biased)
        DebugPrintf("Response for helper %d on round %d will be biased toward neutral!\n", guestIndex, r);
    choice.m_category = GetAdviceCategory(personality, r, choice.m_biased);

    char value[RESPONSE_BUFFER_SIZE] = {};
    GetIniString(GetAdviceCountSection(choice.m_category), "Num", "0", value, sizeof(value), responsesPath);
    // Text without a number reads as 0, so a missing count ends here with the category and bias
    // set, message 0 and no text.
    const long count = std::strtol(value, nullptr, 10);
    if (count <= 0)
        return choice;
    const uint32_t n = uint32_t(std::min<long>(count, INT32_MAX));

    // Guest k takes the (k + 1)-th distinct number of the round's sequence. Once every number of
    // the section is taken a repeat is allowed, so that a short section still ends.
    const int32_t k = std::clamp(guestIndex, 0, LAST_GUEST_INDEX);
    std::vector<uint32_t> drawn;
    // Each guest replays the draws of the guests before it, so no state is shared between popups.
    // If the numbers come as 4, 4, 2, guest 0 takes 4 and guest 1 passes over the second 4 and
    // takes 2. This keeps guests apart only within the same category.
    while (int32_t(drawn.size()) < k + 1)
    {
        x = NextState(x);
        const uint32_t number = x % n + 1;
        const bool bTaken = std::find(drawn.begin(), drawn.end(), number) != drawn.end();
        // With n = 1 the first draw uses up the section, and guests 1 and 2 then accept message 1
        // again.
        if (!bTaken || drawn.size() >= n)
            drawn.push_back(number);
    }
    choice.m_message = int32_t(drawn.back());
    char key[32];
    std::snprintf(key, sizeof(key), "Message%i", choice.m_message);
    char text[RESPONSE_BUFFER_SIZE] = {};
    GetIniString(GetAdviceMessageSection(choice.m_category), key, "", text, sizeof(text), responsesPath);
    choice.m_text = text;
    return choice;
}

// ---------------------------------------------------------------------------------------------
// CHelperPopup

CHelperPopup::CHelperPopup(int32_t guestIndex) : m_guestIndex(guestIndex)
{
    CKWBWorld* world = GetKWBWorld();
    m_logic = world ? dynamic_cast<CTVShowLogic*>(world->GetGameLogic()) : nullptr;
    CSourceDataSet* dataSet = world ? world->GetSourceDataSet() : nullptr;
    // Guest -1 stops here, before its index could reach GetHelperInfo; Activate then closes the
    // popup.
    if (!m_logic || !dataSet || guestIndex < 0)
        return;
    const CHelperRecord guest = m_logic->GetHelperInfo(guestIndex);
    char path[64];
    std::snprintf(path, sizeof(path), "data/textures/helpers/head_%02d.tga", guest.m_portrait);
    m_portrait = dynamic_cast<CMaterial*>(dataSet->GetAssetByName(path));
    if (m_portrait)
        m_portrait->SetBlendMode(PORTRAIT_BLEND_MODE, PORTRAIT_ALPHA_REFERENCE, 0, true);
}

void CHelperPopup::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    if (!bActive)
        return;
    m_clearScreen = false;
    m_capturePointer = false;
    // The interface must be loaded before any element is looked up in the manager.
    LoadUI(GUEST_ADVICE_MESH);
    C3DUIManager* manager = GetUIManager();
    m_guestsGroup = manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Helpers")) : nullptr;
    if (m_guestIndex == -1)
    {
        // This clears the group and the logic, so nothing after it may run.
        RequestDestroy();
        return;
    }
    if (!m_guestsGroup || !m_logic)
        return;
    CKWBWorld* world = GetKWBWorld();
    const int32_t overCue = world ? world->GetUISoundCue(2) : -1;
    const int32_t clickCue = world ? world->GetUISoundCue(3) : -1;
    for (const ButtonNameRecord& record : GUEST_ADVICE_BUTTONS)
    {
        if (auto* button = dynamic_cast<C3DUIButton*>(m_guestsGroup->FindElement(record.id)))
        {
            button->SetOverSound(overCue, false);
            button->SetSelectSound(clickCue, false);
        }
    }
    auto* description = dynamic_cast<C3DUITextField*>(m_guestsGroup->FindElement("textfield_description"));
    if (!description)
        return;
    description->ClearLines();
    const CHelperRecord guest = m_logic->GetHelperInfo(m_guestIndex);
    const CAdviceChoice choice =
        ChooseAdvice(GetAdviceSeed(m_logic), m_logic->GetRound(), guest.m_personality, m_guestIndex,
                     m_logic->HasCustomPrizes() ? GUEST_RESPONSES_CUSTOM_FILE : GUEST_RESPONSES_FILE);
    if (!choice.m_text.empty())
        description->AppendText(choice.m_text.c_str(), true);
}

void CHelperPopup::Tick(float seconds)
{
    if (TickWithdrawal())
        return;
    if (!m_guestsGroup || !m_logic)
    {
        // Nothing on screen could close it.
        PopupGiveWay(*this, m_gaveWay, "HelperPopup");
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_guestsGroup))
    {
        if (IsButtonID(id, "BUT_CLOSE"))
        {
            CloseAnsweredPopup(*this);
            return;
        }
    }
}

void CHelperPopup::Render(CSceneDrawContext* context, bool& backBufferLocked)
{
    C3DUIActionLayer::Render(context, backBufferLocked);
    C3DUIManager* manager = GetUIManager();
    // Withdrawn, the portrait goes with the rest of the popup.
    if (!context || !manager || IsWithdrawn())
        return;
    CUISavedEnvironment saved;
    // Once this succeeds, every path has to reach RestoreEnvironment below; do not return early in
    // between.
    if (!manager->SetupEnvironment(*context, saved))
        return;
    CMeshInstance* node = FindPortraitNode(*manager);
    CShadedMesh* mesh = node ? node->GetMesh() : nullptr;
    if (mesh)
    {
        node->UpdateWorldTransform();
        const CXForm& world = node->GetWorldXForm();
        const CBox& box = mesh->m_localBounds;
        // The lift is added in the node's own space, so it turns and scales with the node when the
        // corners are transformed.
        const float z = box.m_max.z + PORTRAIT_LIFT;
        // This order lays the portrait's texture upright on the face.
        const C3DVector corners[4] = {
            world.TransformPoint(C3DVector(box.m_min.x, box.m_min.y, z)),
            world.TransformPoint(C3DVector(box.m_max.x, box.m_min.y, z)),
            world.TransformPoint(C3DVector(box.m_max.x, box.m_max.y, z)),
            world.TransformPoint(C3DVector(box.m_min.x, box.m_max.y, z)),
        };
        context->DrawColoredQuad(corners, PORTRAIT_COLOR, m_portrait, nullptr, false);
    }
    manager->RestoreEnvironment(*context, saved);
}

void CHelperPopup::HandleInput(CInputEvent& event)
{
    C3DUIActionLayer::HandleInput(event);
    if (IsWithdrawn())
        return;
    ConsumePopupEvent(event);
    if (event.m_code == POPUP_CLOSE_KEY)
    {
        // The key only marks the button as selected; Tick finds it there and closes the popup the
        // same way as for a click.
        if (C3DUIElement* close = m_guestsGroup ? m_guestsGroup->FindElement("But_close") : nullptr)
            close->SetState(UI_STATE_SELECTED);
    }
}

void CHelperPopup::RequestDestroy()
{
    m_guestsGroup = nullptr;
    m_logic = nullptr;
    C3DUIActionLayer::RequestDestroy();
}
