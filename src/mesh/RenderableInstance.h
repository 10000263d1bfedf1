// The placed half of everything drawable: a transform node that draws a shared source with its own
// colour multiplier, opacity and animated fade, the shader the draw context picked for it, and the
// per-instance slots of lighting, imposters, reflections, refraction and ground shadows. Derived
// instances override the section hooks; the base answers for an instance without sections.
#pragma once

#include "anim/XFormNode.h"
#include "core/Vector.h"

#include <cstdint>
#include <memory>

class CLightReceiver;
class CMaterial;
class CRenderableSource;
class CShaderInterface;
class CSkeletonNodeInstance;

// Bits 31..20 of a batch key: (a ^ a >> 9 ^ a >> 20) & 0xFFF of an address's low 32 bits.
uint32_t FoldShaderAddress(const void* address);
// Bits 11..0: (a ^ a >> 11 ^ a >> 20) & 0xFFF.
uint32_t FoldSourceAddress(const void* address);

class CRenderableInstance : public CXFormNode
{
public:
    CRenderableInstance();
    // Frees the morph weights; the node below detaches the hierarchy.
    ~CRenderableInstance() override;

    // Hooks of derived instances; the base has no sections.
    virtual void OnOpacityChanged() {}
    virtual bool IsSectionInPass(uint32_t /*section*/, uint32_t /*pass*/) { return true; }
    // -1: the draw context's default mask.
    virtual int32_t GetSectionClipMask(uint32_t /*section*/) { return -1; }
    virtual CMaterial* GetSectionMaterial(uint32_t /*section*/) { return nullptr; }
    virtual CMaterial* GetSectionLightmap(uint32_t /*section*/) { return nullptr; }
    // The texture transform of the section's material.
    virtual const CXForm* GetSectionMaterialState(uint32_t /*section*/) { return nullptr; }
    // False, out untouched, unless a derived renderable keeps a custom range.
    virtual bool GetCustomRange(uint32_t (&/*out*/)[2]) { return false; }

    // Takes the source's first shader (null before upload) as the current one.
    void SetSource(CRenderableSource* source);
    CRenderableSource* GetSource() const { return m_source; }
    // The effective opacity is opacity x fade within 0..1; OnOpacityChanged runs only when it moves.
    void SetOpacity(float opacity);
    // The node's scalar channel, snapped by the source's mode, becomes the fade.
    void UpdateFade();
    // Refreshes the fade first when scalar keys drive it and the op stack's result is stale.
    float GetOpacity();
    bool IsVisible();
    // The source's centre in world space; with a light receiver, the receiver's cached centre.
    void GetWorldBoundsCentre(C3DVector& out);
    // One step of the instance's linear congruential sequence.
    uint32_t NextRandom();
    // Sorts instances that share a shader, a geometry batch and a source together (the terrain
    // decorations draw in this order).
    uint32_t GetBatchKey() const;

    // Replaces the morph-weight block by count zeroed weights (none for 0).
    void AllocateMorphWeights(uint32_t count);
    float* GetMorphWeights() const { return m_morphWeights.get(); }
    uint32_t GetMorphWeightCount() const { return m_morphWeightCount; }

    CLightReceiver* m_lightReceiver = nullptr;
    CShaderInterface* m_currentShader = nullptr;
    CRenderableSource* m_source = nullptr;
    // Shared with the sub-instances of one mesh; not owned here.
    CSkeletonNodeInstance* m_skeletonNodes = nullptr;
    // Red, green and blue scale the lighting; alpha is the effective opacity.
    float m_colorMultiplier[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    int32_t m_imposterSlot = -1;
    int32_t m_reflectionMap = -1;
    int32_t m_refractionMap = -1;
    float m_shaderParameter = 1.0f;
    C3DVector m_groundNormal = C3DVector(0, 0, 1);
    CScalarCache m_scalarCache;
    float m_fade = 1.0f;
    float m_userOpacity = 1.0f;
    uint32_t m_randomSeed = 0;
    // The disc texture of a disc shadow; null for a dynamic one.
    CMaterial* m_shadowMaterial = nullptr;
    float m_shadowReach = 3.0f;
    uint8_t m_castsShadow = 0;
    // Set when the instance's ground-shadow textures must be drawn again; the shadows clear it.
    uint8_t m_shadowRefreshRequest = 0;
    uint8_t m_excludeFlaggedMaterials = 0;
    uint8_t m_hidden = 0;

private:
    std::unique_ptr<float[]> m_morphWeights;
    uint32_t m_morphWeightCount = 0;
};
