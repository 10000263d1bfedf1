// The four renderer modules that draw a system's live particles once per frame through the scene
// draw context: camera-facing sprites, sprites with fixed up and left vectors, quads stretched along
// the velocity, and motion-blur streaks or trails. Everything shared by a system's particles is
// worked out once per Render; per particle only the frame, a few products and one draw call remain.
// Only the motion blur keeps per-system state: a short ring of positions per particle record.
#pragma once

#include "core/Color.h"
#include "core/Vector.h"
#include "effects/ParticleModule.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"

#include <vector>

class CCamera;
class CMaterial;

// "OrientType" values: the frame the renderers' vectors are given in.
enum EParticleOrientType : int32_t
{
    PARTICLE_ORIENT_WORLD = 0,
    PARTICLE_ORIENT_CAMERA = 1,
    PARTICLE_ORIENT_OBJECT = 2,
};

// "FixedDirectionRenderer" member offsets.
namespace fixed_direction
{
constexpr uint32_t ORIENT_TYPE = 0;
constexpr uint32_t LEFT_VECTOR_FACING_CAMERA = 4;
constexpr uint32_t UP_VECTOR = 8;
constexpr uint32_t LEFT_VECTOR = 20;
} // namespace fixed_direction

// "DirectedRenderer" member offsets.
namespace directed_renderer
{
constexpr uint32_t ORIENT_TYPE = 0;
constexpr uint32_t PLANE_DIRECTION = 4;
} // namespace directed_renderer

// "MotionBlurRenderer" member offsets.
namespace motion_blur
{
constexpr uint32_t RENDER_AS_STREAK = 0;
constexpr uint32_t CAMERA_BLUR = 4;
constexpr uint32_t LOCK_TAIL_POS = 8;
constexpr uint32_t STREAK_DELAY = 12;
constexpr uint32_t SEGMENT_SPACING = 16;
constexpr uint32_t MAX_SEGMENTS = 20;
constexpr uint32_t TAIL_COLOR = 24;
constexpr uint32_t USE_TAIL_COLOR = 28;
constexpr uint32_t HEAD_COLOR = 32;
constexpr uint32_t USE_HEAD_COLOR = 36;
constexpr uint32_t UNIFORM_FADE = 40;
} // namespace motion_blur

// Limits on what a file may ask of the motion blur: positions kept per particle and sprites per trail.
constexpr int32_t MAX_MOTION_BLUR_HISTORY = 1024;
constexpr int32_t MAX_MOTION_BLUR_SEGMENTS = 256;

// The texture frame of a particle: 0 with one frame; over life when animated (clamped to the last
// frame, and kept inside the list in every form); else the record index modulo the frame count.
int32_t ChooseParticleFrame(int32_t frameCount, bool bAnimate, float life, int32_t index);

// Camera-facing sprites: plain, stretched, turned by the 2-D angle, or along the 3-D orientation's
// left and up columns, by the system's stride.
class CStandardSpriteRenderer : public CParticleModule
{
public:
    const char* GetName() const override { return "StandardRenderer"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_RENDER; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_BASE; }
    void Render(CParticleSystemInstance* system, void* record, CSceneDrawContext* context) override;
};

// Sprites whose up and left vectors come from the record, in world, camera or emitter space.
class CFixedDirectionRenderer : public CParticleModule
{
public:
    const char* GetName() const override { return "FixedDirectionRenderer"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_RENDER; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_BASE; }
    void Render(CParticleSystemInstance* system, void* record, CSceneDrawContext* context) override;
    CParamDef* GetParamDef() override;

    // The view-space up and left vectors the record gives for the camera and emitter rotations.
    static void ComputeViewVectors(const void* record, const COrientation& camera,
                                   const COrientation& emitter, C3DVector& up, C3DVector& left);
};

// World-space quads whose long axis follows the particle's velocity, in a plane chosen by its normal.
class CDirectedSpriteRenderer : public CParticleModule
{
public:
    const char* GetName() const override { return "DirectedRenderer"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_RENDER; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_VELOCITY; }
    bool GetExtraFlag() const override { return true; }
    void Render(CParticleSystemInstance* system, void* record, CSceneDrawContext* context) override;
    CParamDef* GetParamDef() override;

    // The world-space plane normal the record gives for the camera and emitter rotations.
    static C3DVector ComputePlaneNormal(const void* record, const COrientation& camera,
                                        const COrientation& emitter);
};

// Streaks (one beam from the oldest kept position to the particle) or trails of sprites resampled
// along the recent path. Each record index owns a ring of H positions; one write index serves all.
class CMotionBlurRenderer : public CParticleModule
{
public:
    const char* GetName() const override { return "MotionBlurRenderer"; }
    uint32_t GetFlags() const override
    {
        return PARTICLE_MODULE_INIT | PARTICLE_MODULE_UPDATE | PARTICLE_MODULE_RENDER | PARTICLE_MODULE_COPY;
    }
    CParticleModule* CreateInstance() const override { return new CMotionBlurRenderer(); }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_BASE; }
    // Fixes H from the world's tick length now (1 with a locked tail) and sizes the trail scratch.
    void Bind(void* record, CParticleSystemInstance* system) override;
    // Fills the particle's ring with its position (made when the index is new).
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    // Advances the write index and stores every live particle's position there.
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    void Render(CParticleSystemInstance* system, void* record, CSceneDrawContext* context) override;
    CParamDef* GetParamDef() override;

    int32_t GetHistoryLength() const { return m_historyLength; }
    int32_t GetWriteIndex() const { return m_writeIndex; }
    const std::vector<std::vector<C3DVector>>& GetHistories() const { return m_histories; }
    size_t GetScratchSize() const { return m_scratch.size(); }

    // H for a delay at a tick length: the whole ticks that cover the delay, 1 to the history limit
    // (a value outside it, or one that is not a number, is logged).
    static int32_t ComputeHistoryLength(float delay, float tickLength);
    // The trail's point count from the record, 0 to the segment limit (logged outside it).
    static int32_t ComputeSegmentCount(int32_t wanted);

private:
    void RenderStreaks(CParticleSystemInstance* system, const void* record, CSceneDrawContext* context);
    void RenderSegments(CParticleSystemInstance* system, const void* record, CSceneDrawContext* context);

    std::vector<std::vector<C3DVector>> m_histories; // by particle record index, H points each
    int32_t m_historyLength = 1;
    int32_t m_writeIndex = 0;
    std::vector<C3DVector> m_scratch; // the trail's points, MaxSegments of them
};
