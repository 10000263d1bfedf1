// A strip of decal quads that a skidding wheel leaves on the ground. Each update on the ground adds
// the quad between the wheel's last and current contact edge, projected onto what lies below; every
// decal vertex carries the update it was laid at, and its alpha follows the strip's intensity
// history until it is older than the maximum age, when its group goes.
#pragma once

#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>
#include <deque>
#include <vector>

class CMaterial;
class CMeshLayer;

class CSkidMarkStrip
{
public:
    CSkidMarkStrip() = default;
    ~CSkidMarkStrip();
    CSkidMarkStrip(const CSkidMarkStrip&) = delete;
    CSkidMarkStrip& operator=(const CSkidMarkStrip&) = delete;

    // A material gets clamped coordinates and alpha blending; the run starts broken.
    void Init(uint32_t maxAge, CMaterial* material, const std::vector<C3DVector>& crossSection,
              const C3DVector& direction, float depth);
    // One update of step seconds; nothing when the step is not above 0.
    void Update(float step, bool bOnGround, const CXForm& transform, const C3DVector& velocity);

    const std::vector<CMeshLayer*>& GetLayers() const { return m_layers; }
    const std::deque<float>& GetHistory() const { return m_history; }
    float GetFadeIn() const { return m_fadeIn; }
    int32_t GetRunLength() const { return m_runLength; }
    uint32_t GetUpdateCount() const { return m_updateCount; }
    const C3DVector& GetLastLeft() const { return m_lastLeft; }
    const C3DVector& GetLastRight() const { return m_lastRight; }

    // What the decal vertices carry: the age stamp (0 when not yet stamped), the position along the
    // quad (0 at the previous edge, 1 at the new one) and the alpha.
    static float GetAgeStamp(const struct CMeshLayerVertex& vertex);
    static float GetPositionAlongQuad(const struct CMeshLayerVertex& vertex);
    static uint8_t GetAlpha(const struct CMeshLayerVertex& vertex);

private:
    // The new edges become the last ones and a run of length 0 starts.
    void Restart(const C3DVector& left, const C3DVector& right);
    void StampNewVertices();
    void Age();

    C3DVector m_direction;
    std::vector<C3DVector> m_crossSection;
    uint32_t m_maxAge = 0;
    CMaterial* m_material = nullptr;
    float m_depth = 0.0f;
    std::vector<CMeshLayer*> m_layers;
    std::deque<float> m_history;
    float m_fadeIn = 0.0f;
    int32_t m_runLength = -1;
    uint32_t m_updateCount = 0;
    C3DVector m_lastLeft;
    C3DVector m_lastRight;
};
