// The level's contact effects: which particle systems show a kind of contact (static, impact,
// rolling, sliding) between two physics materials. The table is read once from the contact file
// when a level is made; the systems it names run (registered, at the origin) for the level's life.
// The cells are symmetric: (m1, m2) and (m2, m1) hold the same entries in file order.
#pragma once

#include "physics/PhysicsMaterial.h"

#include <cstdint>
#include <vector>

class CParticleSystemInstance;
class CSceneDrawContext;

enum EContactType : int32_t
{
    CONTACT_STATIC = 0,
    CONTACT_IMPACT = 1,
    CONTACT_ROLLING = 2,
    CONTACT_SLIDING = 3,
};

constexpr const char* CONTACT_EFFECTS_FILE = "data\\particles\\contacteffects\\contacteffects.ini";

struct ContactEffectEntry
{
    int32_t m_contactType;
    CParticleSystemInstance* m_system; // one of the owner's contact systems
};

class CContactEffects
{
public:
    // Loads the contact file.
    CContactEffects();
    // Loads the given file instead (tools and tests).
    explicit CContactEffects(const char* fileName);
    ~CContactEffects();
    CContactEffects(const CContactEffects&) = delete;
    CContactEffects& operator=(const CContactEffects&) = delete;

    // Empty cells, then the statements of the file when it exists; a missing file says nothing.
    void Load(const char* fileName);
    // Parses the text of a contact file into the cells (Load's second half).
    void Parse(const char* text);
    void UpdateAll(float dt);
    void RenderAll(CSceneDrawContext& context);

    // The entries of a material pair in file order; empty for indexes out of range.
    const std::vector<ContactEffectEntry>& GetCell(uint32_t material1, uint32_t material2) const;
    // One system per distinct asset, in order of first mention.
    const std::vector<CParticleSystemInstance*>& GetSystems() const { return m_systems; }

private:
    CParticleSystemInstance* SystemForAsset(int32_t assetIndex);
    void Clear();

    std::vector<CParticleSystemInstance*> m_systems;      // owned
    std::vector<int32_t> m_systemAssets;                  // the asset of each system
    std::vector<std::vector<ContactEffectEntry>> m_cells; // m1 * PHYSICS_MATERIAL_COUNT + m2
};

// Fills the level seams' contactEffects group.
void RegisterContactEffects();
