/*
 * Holds the table of module classes and the geometry of the boundary shapes that emitters use.
 * SampleBoundaryShape picks a random point in the unit cube, and MapIntoBox stretches it into a
 * real box, so one sampler serves boxes of any size. DrawBoundaryShape sends its outlines through
 * the same mapping, which keeps the drawn shape in line with the sampled one. A new shape
 * therefore needs a case in both switches.
 */
#include "effects/ParticleModule.h"

#include "core/NormalTable.h"
#include "platform/crt/Random.h"
#include "render/SceneDrawContext.h"

#include <cmath>

namespace
{

// The row number is the module index, so the rows must stay in the order in which CParticleManager
// builds its prototypes. The generator's name, flags 0x19 and state size 44 are also returned by
// its own class and must match.
constexpr ParticleModuleClass MODULE_CLASSES[PARTICLE_MODULE_COUNT] = {
    {"CParticleGenerator", "VolumeGenerator", 0x19, 44, false},
    {"CInitialMass", "InitialMass", 0x01, 48, false},
    {"CParticleBlendFunction", "ColorBlendFunction", 0x13, 32, false},
    {"CParticleAlphaFunction", "AlphaFunction", 0x03, 32, true},
    {"CParticleGrowth", "GrowthRate", 0x03, 32, true},
    {"C2DParticleRotation", "2DRotation", 0x03, 60, false},
    {"C3DParticleRotation", "3DRotation", 0x03, 108, false},
    {"CParticleSquashAndStretch", "StretchAmount", 0x03, 52, true},
    {"CPlanarAcceleration", "PlanarAcceleration", 0x02, 44, false},
    {"CPointAcceleration", "PointAcceleration", 0x02, 44, false},
    {"CPoleAcceleration", "PoleAcceleration", 0x02, 44, false},
    {"CParticleLinearDrag", "LinearDrag", 0x02, 48, false},
    {"CParticleWindDrag", "WindDrag", 0x02, 48, false},
    {"CParticleCollision", "ParticleCollision", 0x16, 44, false},
    {"CParticleSpawner", "ParticleSpawner", 0x17, 32, false},
    {"CStandardSpriteRenderer", "StandardRenderer", 0x04, 32, false},
    {"CFixedDirectionRenderer", "FixedDirectionRenderer", 0x04, 32, false},
    {"CDirectedSpriteRenderer", "DirectedRenderer", 0x04, 44, true},
    {"CMotionBlurRenderer", "MotionBlurRenderer", 0x17, 32, false},
};

constexpr float TWO_PI = 6.28318530718f;
constexpr int ELLIPSE_SEGMENTS = 24;

// A point of the disc of radius 0.5 about 0, by rejection.
void SampleDisc(float& a, float& b)
{
    // Draws from a square of side 1 and throws away the corners, about one try in five. This keeps
    // the points even over the disc without a square root or an angle.
    do
    {
        a = ParticleRandomUnit() - 0.5f;
        b = ParticleRandomUnit() - 0.5f;
    } while (a * a + b * b > 0.25f);
}

// Draws in unit-cube coordinates: At maps a point into the box and then through the frame. It
// holds references, so it must not outlive the frame and box it was made from.
struct BoxFrame
{
    const CXForm& frame;
    const CBox& box;
    CSceneDrawContext* context;
    uint32_t color;

    C3DVector At(float u, float v, float w) const { return frame.TransformPoint(MapIntoBox(box, {u, v, w})); }
    void Line(const C3DVector& a, const C3DVector& b) const { context->DrawLine(At(a.x, a.y, a.z), At(b.x, b.y, b.z), color); }
    // An ellipse in the unit cube: centre c, axes along the two given unit-cube directions.
    void Ellipse(const C3DVector& c, const C3DVector& axisA, const C3DVector& axisB) const
    {
        C3DVector previous = c + axisA;
        // Joins 24 chords of 15 degrees each, starting at c + axisA. Step 6 reaches c + axisB, and
        // step 24 returns to the start and closes the curve.
        for (int i = 1; i <= ELLIPSE_SEGMENTS; ++i)
        {
            const float angle = TWO_PI * float(i) / float(ELLIPSE_SEGMENTS);
            const C3DVector next = c + axisA * std::cos(angle) + axisB * std::sin(angle);
            Line(previous, next);
            previous = next;
        }
    }
};

} // namespace

const ParticleModuleClass* GetParticleModuleClasses()
{
    return MODULE_CLASSES;
}

CParticleModule* CTableParticleModule::CreateInstance() const
{
    // Without the copy flag there is no instance to make and the caller gets null. Otherwise the
    // caller receives a new object.
    return (m_row.m_flags & PARTICLE_MODULE_COPY) ? new CTableParticleModule(m_row) : nullptr;
}

float ParticleRandomUnit()
{
    // Both ends can occur: 0 when rand gives 0 and 1 when it gives RAND_MAXIMUM. Callers must not
    // count on a result below 1.
    return float(platform::rand()) / float(platform::RAND_MAXIMUM);
}

C3DVector SampleBoundaryShape(int32_t shape)
{
    switch (shape)
    {
    case BOUNDARY_POINT:
        return {0.5f, 0.5f, 0.5f};
    case BOUNDARY_BOX:
    {
        const float x = ParticleRandomUnit();
        const float y = ParticleRandomUnit();
        const float z = ParticleRandomUnit();
        return {x, y, z};
    }
    case BOUNDARY_SPHERE:
    {
        C3DVector p;
        // Redraws until the point lies within 0.5 of the cube's centre. About half of the tries
        // succeed, as the ball fills 52 percent of the cube.
        do
        {
            p.x = ParticleRandomUnit();
            p.y = ParticleRandomUnit();
            p.z = ParticleRandomUnit();
        } while ((p - C3DVector(0.5f, 0.5f, 0.5f)).LengthSquared() > 0.25f);
        return p;
    }
    case BOUNDARY_PYRAMID:
    {
        const float u1 = ParticleRandomUnit();
        const float u2 = ParticleRandomUnit();
        // The product of two random numbers favours small heights, with a mean of 0.25, so more
        // points fall near the wide base than near the apex.
        const float h = u1 * u2;
        const float u3 = ParticleRandomUnit();
        const float u4 = ParticleRandomUnit();
        // The cross-section shrinks as the height grows: at h = 0.25, x and y span 0.125 to 0.875,
        // and at h = 1 only the apex at (0.5, 0.5, 1) is left.
        return {(1.0f - h) * (u3 - 0.5f) + 0.5f, (1.0f - h) * (u4 - 0.5f) + 0.5f, h};
    }
    case BOUNDARY_CONE:
    {
        float a = 0.0f, b = 0.0f;
        SampleDisc(a, b);
        const float u1 = ParticleRandomUnit();
        const float u2 = ParticleRandomUnit();
        const float h = u1 * u2;
        // Narrows the disc with height like the pyramid, from a radius of 0.5 at the base to 0 at
        // the top.
        return {a * (1.0f - h) + 0.5f, b * (1.0f - h) + 0.5f, h};
    }
    case BOUNDARY_CYLINDER:
    {
        float a = 0.0f, b = 0.0f;
        SampleDisc(a, b);
        return {a + 0.5f, b + 0.5f, ParticleRandomUnit()};
    }
    case BOUNDARY_CYLINDER_SHELL:
    {
        const float angle = TWO_PI * ParticleRandomUnit();
        const float z = ParticleRandomUnit();
        // Cosine and sine run from -1 to 1, so adding 1 and halving brings them into the unit cube
        // with the axis at 0.5.
        return {(std::cos(angle) + 1.0f) * 0.5f, (std::sin(angle) + 1.0f) * 0.5f, z};
    }
    case BOUNDARY_SPHERICAL_SHELL:
    {
        const C3DVector n = RandomUnitVector();
        return {n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f};
    }
    case BOUNDARY_SPHERE_CW:
    {
        const C3DVector n = RandomUnitVector();
        // The distance from the centre is uniform, so points crowd towards the middle: half of
        // them fall within half the radius, which is only an eighth of the volume.
        const float r = ParticleRandomUnit();
        return {n.x * r * 0.5f + 0.5f, n.y * r * 0.5f + 0.5f, n.z * r * 0.5f + 0.5f};
    }
    default:
        // An unknown shape gives the cube's origin, which MapIntoBox turns into the box's minimum
        // corner and not its centre.
        return {0.0f, 0.0f, 0.0f};
    }
}

C3DVector MapIntoBox(const CBox& box, const C3DVector& unit)
{
    // Interpolates each axis on its own without clamping: 0.25 in a range from 2 to 6 gives 3. A
    // box with unequal sides turns a sphere into an ellipsoid.
    return {box.m_min.x + (box.m_max.x - box.m_min.x) * unit.x, box.m_min.y + (box.m_max.y - box.m_min.y) * unit.y,
            box.m_min.z + (box.m_max.z - box.m_min.z) * unit.z};
}

void DrawBoundaryShape(CSceneDrawContext* context, const CXForm& frame, const CBox& box, int32_t shape,
                       uint32_t color)
{
    if (!context)
        return;
    const BoxFrame f{frame, box, context, color};
    // The twelve edges of the box.
    for (int axis = 0; axis < 3; ++axis)
    {
        // The two bits of the corner number fix the other two axes. For axis 0 and corner 2, y is
        // 0 and z is 1, so the edge runs from (0, 0, 1) to (1, 0, 1).
        for (int corner = 0; corner < 4; ++corner)
        {
            C3DVector a, b;
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            a[u] = b[u] = float(corner & 1);
            a[v] = b[v] = float(corner >> 1);
            a[axis] = 0.0f;
            b[axis] = 1.0f;
            f.Line(a, b);
        }
    }
    const C3DVector centre(0.5f, 0.5f, 0.5f);
    const C3DVector apex(0.5f, 0.5f, 1.0f);
    switch (shape)
    {
    case BOUNDARY_POINT:
    {
        constexpr float MARKER = 0.1f;
        // Only the centre goes through the box mapping. The arms are rotated but not mapped, so
        // the cross can still be seen when the box has no size.
        const C3DVector c = f.At(0.5f, 0.5f, 0.5f);
        for (int axis = 0; axis < 3; ++axis)
        {
            C3DVector d;
            d[axis] = MARKER * 0.5f;
            context->DrawLine(c - frame.m_orientation.RotateVector(d), c + frame.m_orientation.RotateVector(d), color);
        }
        break;
    }
    case BOUNDARY_SPHERE:
    case BOUNDARY_SPHERICAL_SHELL:
    case BOUNDARY_SPHERE_CW:
        // One ellipse in each of the three coordinate planes through the centre.
        f.Ellipse(centre, {0.5f, 0, 0}, {0, 0.5f, 0});
        f.Ellipse(centre, {0.5f, 0, 0}, {0, 0, 0.5f});
        f.Ellipse(centre, {0, 0.5f, 0}, {0, 0, 0.5f});
        break;
    case BOUNDARY_PYRAMID:
        // Only the four slanted edges are needed, since the base square is already part of the box
        // outline.
        for (int corner = 0; corner < 4; ++corner)
            f.Line(apex, {float(corner & 1), float(corner >> 1), 0.0f});
        break;
    case BOUNDARY_CONE:
        // The lines end at the midpoints of the base edges, where the base ellipse touches the
        // box.
        for (const C3DVector& mid : {C3DVector(0.5f, 0, 0), C3DVector(0.5f, 1, 0), C3DVector(0, 0.5f, 0),
                                     C3DVector(1, 0.5f, 0)})
            f.Line(apex, mid);
        f.Ellipse({0.5f, 0.5f, 0.0f}, {0.5f, 0, 0}, {0, 0.5f, 0});
        break;
    case BOUNDARY_CYLINDER:
    case BOUNDARY_CYLINDER_SHELL:
        for (const C3DVector& mid : {C3DVector(0.5f, 0, 0), C3DVector(0.5f, 1, 0), C3DVector(0, 0.5f, 0),
                                     C3DVector(1, 0.5f, 0)})
            f.Line(mid, {mid.x, mid.y, 1.0f});
        f.Ellipse({0.5f, 0.5f, 0.0f}, {0.5f, 0, 0}, {0, 0.5f, 0});
        f.Ellipse({0.5f, 0.5f, 1.0f}, {0.5f, 0, 0}, {0, 0.5f, 0});
        break;
    // A plain box needs nothing more than the twelve edges above, and an unknown shape is shown
    // the same way.
    default:
        break;
    }
}
