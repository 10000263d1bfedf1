// Writes the physics test level's meshes below the folder named on the command line (the folder the
// game runs from): data/levels/physics/ground.mesh, crate.mesh, ball.mesh, pillar.mesh, lift.mesh,
// walker.mesh and walker.cconst, the same bytes on every run.
#include "PhysicsLevel.h"

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "image/Material.h"
#include "mesh/AttachObjects.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMeshBuilders.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifndef PHYSICS_LEVEL_LIBRARY
#include "ToolOptions.h"
#include "media/SoundTriggers.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "mesh/MeshInstance.h"
#include "physics/CreatureConstants.h"
#include "physics/VehicleConstants.h"

#include <fstream>
#endif

namespace
{

// Radians in one degree: std::tan takes radians, so AddRamp multiplies its angle by this, and 30
// degrees becomes about 0.524.
constexpr float DEGREES = 3.14159265358979f / 180.0f;
// Side of one floor square in metres. The ground's full width has to be a whole multiple of it, or
// the last row and column of squares would run out past the walls.
constexpr float FLOOR_CELL = 2.0f;
// Key rate of the lift's clip. The key tracks and the "Idle" clip table both take it from here, so
// the two cannot disagree.
constexpr float LIFT_RATE = 30.0f;

// The buggy's engine: the effects bank's looping hum, following the buggy, on the engine trigger.
constexpr const char* BUGGY_ENGINE_BLOCK = "filename = hum\r\n"
                                           "positional = true\r\n"
                                           "maxRadius = 40\r\n"
                                           "minRadius = 25\r\n"
                                           "volume = 0.8\r\n"
                                           "looping = true\r\n"
                                           "moving = true\r\n"
                                           "localTriggerID = 41\r\n";
// Tread: bars of this many texels across the strip, every other one a groove.
constexpr int SKID_TREAD_BAR = 4;
// Both colours read as alpha, red, green, blue from the high byte down. The tread is fully opaque
// (0xFF); the groove's alpha is 0xB0, 176 of 255, so the ground shows through it a little.
constexpr uint32_t SKID_TREAD_COLOUR = 0xFF080808u;
constexpr uint32_t SKID_GROOVE_COLOUR = 0xB0141414u;

// The cast to CStringAttach is unchecked, so the type passed in must be one whose attach point
// derives from that class. The point keeps its default transform, and the mesh takes ownership of
// it.
void AddText(CShadedMesh& mesh, uint32_t type, const char* text)
{
    auto point = CreateAttachPoint(type);
    point->m_attachType = type;
    static_cast<CStringAttach&>(*point).m_text = text;
    mesh.AddAttachPoint(std::move(point), false, -1);
}

// Adds a sphere whose text is "bounds", the same word the pillar and the walker put on their
// capsules. The centre is in the mesh's own space, and the radius does not follow from the
// geometry: a caller that resizes its box or ball must change it as well.
void AddBoundsSphere(CShadedMesh& mesh, const C3DVector& centre, float radius)
{
    auto point = CreateAttachPoint(ATTACH_SPHERE);
    point->m_attachType = ATTACH_SPHERE;
    point->m_xform = CXForm(centre);
    static_cast<CSphereAttachment&>(*point).m_radius = radius;
    static_cast<CStringAttach&>(*point).m_text = "bounds";
    mesh.AddAttachPoint(std::move(point), false, -1);
}

// Two triangles of the quad a, b, c, d facing along (b - a) x (d - a), wound as every mesh of the
// engine is (a face's normal is (p2 - p0) x (p1 - p0)): decals are laid on front faces only.
void AddQuad(const C3DVector& a, const C3DVector& b, const C3DVector& c, const C3DVector& d, uint16_t material,
             std::vector<MeshTriangle>& out)
{
    // One normal serves all six corners, so the quad must be flat; c takes no part in it. For a
    // floor square a = (0,0,0), b = (2,0,0), d = (0,2,0) the cross product is (0,0,4), which
    // normalizes to straight up. Listing the corners the other way round would turn the face
    // downwards.
    C3DVector normal = (b - a).Cross(d - a);
    normal.Normalize();
    // With the order a, d, b the winding rule gives (b - a) x (d - a), the very normal computed
    // above. The texture coordinates put one whole texture on the quad: a at (0,0), b at (1,0), c
    // at (1,1), d at (0,1).
    MeshTriangle first{{a, d, b}, {normal, normal, normal}, {C2DVector(0, 0), C2DVector(0, 1), C2DVector(1, 0)},
                       material};
    // Starting from c keeps the same winding: for the floor square, (d - c) x (b - c) = (-2,0,0) x
    // (0,-2,0) = (0,0,4). Corners b and d carry the same coordinates as in the first triangle, so
    // the texture runs on across the diagonal.
    MeshTriangle second{{c, b, d}, {normal, normal, normal}, {C2DVector(1, 1), C2DVector(1, 0), C2DVector(0, 1)},
                        material};
    out.push_back(first);
    out.push_back(second);
}

// A wedge rising along +x: its slope, its high end and its two sides.
void AddRamp(float x, float y, float degrees, std::vector<MeshTriangle>& out)
{
    // The length is measured along the floor and not up the slope, so the height is length times
    // tangent: a 10 m run at 30 degrees would end 5.77 m up. The angle has to stay below 90
    // degrees. There is no underside, since the wedge stands on the floor at z = 0.
    const float length = PHYSICS_LEVEL_RAMP_LENGTH;
    const float width = PHYSICS_LEVEL_RAMP_WIDTH;
    const float height = length * std::tan(degrees * DEGREES);
    const C3DVector lowNear(x, y, 0), lowFar(x, y + width, 0);
    const C3DVector highNear(x + length, y, height), highFar(x + length, y + width, height);
    const C3DVector footNear(x + length, y, 0), footFar(x + length, y + width, 0);
    AddQuad(lowNear, highNear, highFar, lowFar, 1, out);
    AddQuad(footNear, footFar, highFar, highNear, 1, out);
    const C3DVector n0(0, -1, 0), n1(0, 1, 0);
    // The sides are single triangles, so they bypass AddQuad and must keep its winding by hand:
    // near side low, high, foot gives -y, far side low, foot, high gives +y, matching n0 and n1.
    out.push_back(MeshTriangle{{lowNear, highNear, footNear}, {n0, n0, n0}, {}, 1});
    out.push_back(MeshTriangle{{lowFar, footFar, highFar}, {n1, n1, n1}, {}, 1});
}

// The position of a colour in the list is the material index that triangles refer to, so the order
// matters: the ground's floor is 0, its ramps and steps 1, its walls 2. Names are the mesh's name
// plus that index, such as "ground0" and "ground1", which keeps them distinct within a mesh.
void SetCheckerMaterials(CShadedMesh& mesh, std::initializer_list<CColor> colours)
{
    std::vector<CMaterial*> materials;
    int index = 0;
    for (CColor colour : colours)
    {
        const std::string name = std::string(mesh.GetName()) + std::to_string(index++);
        materials.push_back(BuildCheckerMaterial(name.c_str(), 16, colour, CColor(40, 40, 40)));
    }
    mesh.SetMaterials(materials);
}

// Last step of the mesh builders below, run once materials, attach points, key tracks and
// sub-meshes are in place; anything new belongs before it. Only the outer mesh passes through
// here, not the parts hung on it.
std::unique_ptr<CShadedMesh> Finish(std::unique_ptr<CShadedMesh> mesh)
{
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

} // namespace

// Floor, ramps, steps and walls go into one triangle list and become a single mesh, told apart
// only by material index.
std::unique_ptr<CShadedMesh> BuildPhysicsGroundMesh()
{
    std::vector<MeshTriangle> triangles;
    const float half = PHYSICS_LEVEL_HALF_SIZE;
    const C3DVector up(0, 0, 1);
    // Squares are laid from their low corner, hence the strict comparison: with a half size of 10
    // the corners run from -10 to 8, giving 10 by 10 squares and 200 triangles.
    for (float y = -half; y < half; y += FLOOR_CELL)
        for (float x = -half; x < half; x += FLOOR_CELL)
            AddQuad(C3DVector(x, y, 0), C3DVector(x + FLOOR_CELL, y, 0), C3DVector(x + FLOOR_CELL, y + FLOOR_CELL, 0),
                    C3DVector(x, y + FLOOR_CELL, 0), 0, triangles);
    for (int i = 0; i < 3; ++i)
        AddRamp(PHYSICS_LEVEL_RAMP_X, PHYSICS_LEVEL_RAMP_Y[i], PHYSICS_LEVEL_RAMP_DEGREES[i], triangles);
    // Steps of 0.25 m.
    for (int i = 0; i < 3; ++i)
    {
        // The boxes overlap instead of being stacked: all of them stand on the floor and end at x
        // = 8, and each starts 1 m further in. That leaves treads at 0.25 m for x from 5 to 6, 0.5
        // m from 6 to 7 and 0.75 m from 7 to 8.
        const float x = 5.0f + float(i) * 1.0f;
        AppendBoxTriangles(CBox(C3DVector(x, 10.0f, 0.0f), C3DVector(8.0f, 14.0f, 0.25f * float(i + 1))), 1,
                           triangles);
    }
    const float wall = PHYSICS_LEVEL_WALL_THICKNESS;
    const float top = PHYSICS_LEVEL_WALL_HEIGHT;
    // The two walls along x take the full width; the two along y below are shortened by the wall
    // thickness at both ends, so the corners are not filled twice and no faces coincide there. The
    // walls stand inside the floor's edge.
    AppendBoxTriangles(CBox(C3DVector(-half, -half, 0), C3DVector(half, -half + wall, top)), 2, triangles);
    AppendBoxTriangles(CBox(C3DVector(-half, half - wall, 0), C3DVector(half, half, top)), 2, triangles);
    AppendBoxTriangles(CBox(C3DVector(-half, -half + wall, 0), C3DVector(-half + wall, half - wall, top)), 2,
                       triangles);
    AppendBoxTriangles(CBox(C3DVector(half - wall, -half + wall, 0), C3DVector(half, half - wall, top)), 2,
                       triangles);
    // The 3 is the number of materials, one more than the highest index used above, and has to
    // match the number of colours on the next line.
    auto mesh = BuildShadedMesh("ground", BuildGeometryFromTriangles(triangles, 3), 0);
    SetCheckerMaterials(*mesh, {CColor(90, 160, 90), CColor(160, 140, 100), CColor(150, 150, 170)});
    return Finish(std::move(mesh));
}

// The body's mass, friction and bounce travel as text on an attach point, not as fields of the
// mesh. The box and the bounds sphere share the centre and the figure 0.5, so they must be changed
// together.
std::unique_ptr<CShadedMesh> BuildPhysicsCrateMesh()
{
    auto mesh = BuildShadedMesh("crate", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
    SetCheckerMaterials(*mesh, {CColor(180, 120, 60)});
    AddText(*mesh, ATTACH_STRING, "simplebody Mass = 20 Friction = 0.5 Restitution = 0.1");
    AddBoundsSphere(*mesh, C3DVector(), 0.5f);
    return Finish(std::move(mesh));
}

// Here the bounds sphere matches the shape exactly, 0.3 for both. The text names no friction,
// unlike the crate's.
std::unique_ptr<CShadedMesh> BuildPhysicsBallMesh()
{
    auto mesh = BuildShadedMesh("ball", BuildSphereGeometry(0.3f, 8, 12), 0);
    SetCheckerMaterials(*mesh, {CColor(220, 60, 60)});
    AddText(*mesh, ATTACH_STRING, "simplebody Mass = 2 Restitution = 0.8");
    AddBoundsSphere(*mesh, C3DVector(), 0.3f);
    return Finish(std::move(mesh));
}

// The origin is at the foot, so placing the pillar at floor height stands it on the floor. The
// capsule repeats the box's height of 3 and half width of 0.3. Its text begins with "rigidbody",
// where the crate and the ball have "simplebody".
std::unique_ptr<CShadedMesh> BuildPhysicsPillarMesh()
{
    auto mesh = BuildShadedMesh("pillar", BuildBoxGeometry(CBox(C3DVector(-0.3f, -0.3f, 0), C3DVector(0.3f, 0.3f, 3))),
                                0);
    SetCheckerMaterials(*mesh, {CColor(200, 200, 200)});
    AddText(*mesh, ATTACH_STRING, "rigidbody MassTotal = 400");
    auto capsule = CreateAttachPoint(ATTACH_CAPSULE);
    capsule->m_attachType = ATTACH_CAPSULE;
    static_cast<CCapsuleAttachment&>(*capsule).m_height = 3.0f;
    static_cast<CCapsuleAttachment&>(*capsule).m_radius = 0.3f;
    static_cast<CStringAttach&>(*capsule).m_text = "bounds";
    mesh->AddAttachPoint(std::move(capsule), false, -1);
    return Finish(std::move(mesh));
}

// The slab hangs 0.2 m below the origin, so its upper surface is at z = 0 and the height in a
// position key is the height of the surface one stands on.
std::unique_ptr<CShadedMesh> BuildPhysicsLiftMesh()
{
    auto mesh =
        BuildShadedMesh("lift", BuildBoxGeometry(CBox(C3DVector(-1.5f, -1.5f, -0.2f), C3DVector(1.5f, 1.5f, 0))), 0);
    SetCheckerMaterials(*mesh, {CColor(80, 80, 200)});

    // Up over the first half of the clip, down over the second.
    const float half = PHYSICS_LEVEL_LIFT_SECONDS * 0.5f;
    // A key holds its time, one over the time to the next key, and the position. A 4 s clip gives
    // keys at 0, 2 and 4 s with 0.5, 0.5 and 0; the last has no successor, hence the zero. The
    // last position equals the first, so the loop closes without a jump. The clip length must be
    // above 0, since half of it is divided by.
    auto tracks = std::make_unique<CNodeKeyTracks>();
    tracks->m_rate = LIFT_RATE;
    tracks->m_inverseRate = 1.0f / LIFT_RATE;
    tracks->m_positionKeys = {CPositionKey{0.0f, 1.0f / half, C3DVector()},
                              CPositionKey{half, 1.0f / half, C3DVector(0, 0, PHYSICS_LEVEL_LIFT_RISE)},
                              CPositionKey{2.0f * half, 0.0f, C3DVector()}};
    tracks->m_hasTransformKeys = 1;
    // Called after the keys are set, because the end time depends on them.
    tracks->UpdateEndTime();
    auto array = std::make_unique<CNodeKeyTracksArray>();
    array->m_records.push_back(std::move(tracks));
    mesh->SetKeyTracks(std::move(array));

    // The table's length is the time of the last key, both coming from PHYSICS_LEVEL_LIFT_SECONDS,
    // so the looping "Idle" clip covers the whole rise and fall.
    mesh->AddAttachPoint(BuildClipTable("Idle", PHYSICS_LEVEL_LIFT_SECONDS, LIFT_RATE, WRAP_LOOP), false, -1);
    return Finish(std::move(mesh));
}

// The constants' name only goes into the "creature = " text; nothing is loaded here, so the mesh
// can be built before the constants file exists. The origin is between the feet, and the capsule
// uses the same height and radius constants as the box.
std::unique_ptr<CShadedMesh> BuildPhysicsWalkerMesh(const char* constantsName)
{
    const float height = PHYSICS_LEVEL_WALKER_HEIGHT;
    const float radius = PHYSICS_LEVEL_WALKER_RADIUS;
    auto mesh = BuildShadedMesh(
        "walker", BuildBoxGeometry(CBox(C3DVector(-0.3f, -radius, 0), C3DVector(0.3f, radius, height))), 0);
    SetCheckerMaterials(*mesh, {CColor(60, 90, 200), CColor(30, 30, 30)});
    AddText(*mesh, ATTACH_STRING, (std::string("creature = ") + constantsName).c_str());
    auto capsule = CreateAttachPoint(ATTACH_CAPSULE);
    capsule->m_attachType = ATTACH_CAPSULE;
    static_cast<CCapsuleAttachment&>(*capsule).m_height = height;
    static_cast<CCapsuleAttachment&>(*capsule).m_radius = radius;
    static_cast<CStringAttach&>(*capsule).m_text = "bounds";
    mesh->AddAttachPoint(std::move(capsule), false, -1);

    // The print under the feet.
    auto hook = CreateAttachPoint(ATTACH_STRING);
    // A bare point without text or offset, there to carry the sub-mesh. It has to be added first,
    // because AddSubMesh needs the index that AddAttachPoint returns.
    hook->m_attachType = ATTACH_STRING;
    const int32_t hookIndex = mesh->AddAttachPoint(std::move(hook), false, -1);
    std::vector<MeshTriangle> print;
    // A 1 m square facing up, raised 2 cm so that it does not lie in the same plane as a floor at
    // foot height and flicker against it.
    AddQuad(C3DVector(-0.5f, -0.5f, 0.02f), C3DVector(0.5f, -0.5f, 0.02f), C3DVector(0.5f, 0.5f, 0.02f),
            C3DVector(-0.5f, 0.5f, 0.02f), 1, print);
    // Two materials are declared because the print's triangles use index 1.
    mesh->AddSubMesh(BuildShadedMesh("JOINT_GROUND", BuildGeometryFromTriangles(print, 2), 0), uint32_t(hookIndex));
    return Finish(std::move(mesh));
}

// The body is a 3 m by 1.4 m box with its underside 0.3 m above the origin. WriteBuggyConstants
// derives the vehicle's default record from this mesh, so a change to the part names, places or
// sizes here can change buggy.vconst too.
std::unique_ptr<CShadedMesh> BuildPhysicsBuggyMesh(const char* constantsName)
{
    auto mesh =
        BuildShadedMesh("buggy", BuildBoxGeometry(CBox(C3DVector(-1.5f, -0.7f, 0.3f), C3DVector(1.5f, 0.7f, 0.9f))), 0);
    SetCheckerMaterials(*mesh, {CColor(200, 60, 40), CColor(40, 40, 40)});
    AddText(*mesh, ATTACH_STRING, (std::string("vehicle = ") + constantsName).c_str());
    // Two spheres at mid height of the body cover x from -1.3 to 1.3, close to the box's 1.5 at
    // either end.
    AddBoundsSphere(*mesh, C3DVector(0.8f, 0, 0.6f), 0.5f);
    AddBoundsSphere(*mesh, C3DVector(-0.8f, 0, 0.6f), 0.5f);

    const float r = PHYSICS_LEVEL_BUGGY_WHEEL_RADIUS;
    // The position in this array becomes the number in the part names: wheels 0 and 1 are at +x, 2
    // and 3 at -x, with the even ones on the +y side.
    const C3DVector corners[4] = {
        {PHYSICS_LEVEL_BUGGY_WHEEL_X, PHYSICS_LEVEL_BUGGY_WHEEL_Y, PHYSICS_LEVEL_BUGGY_WHEEL_Z},
        {PHYSICS_LEVEL_BUGGY_WHEEL_X, -PHYSICS_LEVEL_BUGGY_WHEEL_Y, PHYSICS_LEVEL_BUGGY_WHEEL_Z},
        {-PHYSICS_LEVEL_BUGGY_WHEEL_X, PHYSICS_LEVEL_BUGGY_WHEEL_Y, PHYSICS_LEVEL_BUGGY_WHEEL_Z},
        {-PHYSICS_LEVEL_BUGGY_WHEEL_X, -PHYSICS_LEVEL_BUGGY_WHEEL_Y, PHYSICS_LEVEL_BUGGY_WHEEL_Z}};
    for (int i = 0; i < 4; ++i)
    {
        // The wheel mesh comes before its joint, so that a search for "Wheel_i" finds the mesh.
        for (const char* format : {"Wheel_%d", "JOINT_Wheel_%d"})
        {
            // The wheel and its joint each get their own point at the same corner, so that each
            // sub-mesh has an index of its own.
            auto hook = CreateAttachPoint(ATTACH_STRING);
            hook->m_attachType = ATTACH_STRING;
            hook->m_xform = CXForm(corners[i]);
            const int32_t index = mesh->AddAttachPoint(std::move(hook), false, -1);
            char name[32];
            std::snprintf(name, sizeof(name), format, i);
            // The first letter tells the two names apart: "Wheel_%d" is built full size,
            // "JOINT_Wheel_%d" at a tenth. With a radius of 0.4 the wheel is 0.8 by 0.4 by 0.8 m
            // and the joint 0.08 by 0.04 by 0.08 m.
            const float size = format[0] == 'W' ? 1.0f : 0.1f;
            auto part = BuildShadedMesh(
                name, BuildBoxGeometry(CBox(C3DVector(-r, -0.2f, -r) * size, C3DVector(r, 0.2f, r) * size)), 0);
            SetCheckerMaterials(*part, {CColor(20, 20, 20), CColor(90, 90, 90)});
            mesh->AddSubMesh(std::move(part), uint32_t(index));
        }
    }
    // The engine, when the "sound" record type is there to make it.
    if (std::unique_ptr<CAttachObjectSourceData> engine = CreateAttachSourceData("sound"))
    {
        // The record is parsed outside any mesh, so the radius is supplied by hand; 1.5 is half
        // the body's length.
        AttachPointSource source;
        source.m_boundingRadius = 1.5f;
        engine->ParseText(BUGGY_ENGINE_BLOCK, &source, CXForm());
        // The effect sits at the centre of the +x bounds sphere. The record moves into the effect
        // and the effect into the mesh, so neither pointer may be used afterwards.
        auto effect = std::make_unique<CEffectAttachPoint>();
        effect->m_xform = CXForm(C3DVector(0.8f, 0, 0.6f));
        effect->AddEntry(std::move(engine));
        mesh->AddAttachPoint(std::move(effect), false, -1);
    }
    return Finish(std::move(mesh));
}

// Builds a whole TGA file in memory: an 18-byte header, then four bytes per texel. A side of 64
// would make 18 + 4 * 64 * 64 = 16402 bytes. Header bytes not set below stay zero.
std::vector<uint8_t> EncodePhysicsSkidMarkTexture()
{
    constexpr int size = PHYSICS_LEVEL_SKID_TEXTURE_SIZE;
    constexpr size_t header = 18;
    std::vector<uint8_t> file(header + size_t(4) * size * size, 0);
    file[2] = 2; // uncompressed true colour
    // Width and height are 16-bit fields with the low byte first, and only the low bytes are
    // written, so the side must not exceed 255.
    file[12] = uint8_t(size);
    file[14] = uint8_t(size);
    file[16] = 32;
    file[17] = 8; // eight alpha bits, bottom row first
    uint8_t* out = file.data() + header;
    // Rows go out from the last to the first because the file stores the bottom row first; y
    // therefore counts from the top of the picture. Rows 0 to 3 are tread, 4 to 7 groove, and so
    // on, so the side should be a multiple of 8 for the pattern to repeat without a seam. Shifting
    // out the low byte first gives blue, green, red, alpha, the order TGA uses.
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x)
        {
            // The bars run across the strip (along u), one after another down its length (v).
            const uint32_t p = (y / SKID_TREAD_BAR) % 2 == 0 ? SKID_TREAD_COLOUR : SKID_GROOVE_COLOUR;
            *out++ = uint8_t(p), *out++ = uint8_t(p >> 8), *out++ = uint8_t(p >> 16), *out++ = uint8_t(p >> 24);
        }
    return file;
}

#ifndef PHYSICS_LEVEL_LIBRARY

namespace
{

constexpr const char* USAGE = "usage: physics_level <game folder>\n"
                              "Writes the physics test level's meshes into data/levels/physics/ below the folder,\n"
                              "and the skid-mark texture data/textures/skidmarks.tga.\n";

// Relative to the game folder; main puts the command-line argument in front of it.
constexpr const char* LEVEL_FOLDER = "data/levels/physics";

// The walker's constants: a walk of 4 m/s and a run of the defaults, both pitched to the ground
// over a tenth of a second.
constexpr const char* WALKER_CONSTANTS = "MoveStates = {\r\nNumElements = 2\r\n"
                                         "Elem0 = {\r\nName = \"Walk\"\r\nPower = {\r\nMaxSpeedEnd = 4\r\n}\r\n"
                                         "Contact = {\r\nContactOrientType = \"Pitch Contact\"\r\n"
                                         "OrientationBlendBuffer = 0.1\r\n}\r\n}\r\n"
                                         "Elem1 = {\r\nName = \"Run\"\r\n"
                                         "Contact = {\r\nContactOrientType = \"Pitch Contact\"\r\n"
                                         "OrientationBlendBuffer = 0.1\r\n}\r\n}\r\n}\r\n";

// walker.cconst in the parameter file form; false when it cannot be written.
bool WriteWalkerConstants(const std::string& path)
{
    // The basic types are registered before the definition is asked for, and the manager, being
    // declared first, outlives the work done with it.
    CParamManager params;
    params.RegisterBasicTypes();
    CMultiParamDef* def = GetCreatureConstantsDef();
    if (!def)
        return false;
    void* block = def->NewInstance();
    // The text names only the values that differ from a new record. WriteParamText then writes
    // from the filled record, so the file comes from the definition's own writer and not from the
    // constant above.
    def->ReadText(block, WALKER_CONSTANTS);
    std::string text;
    WriteParamText(*def, block, text);
    def->DeleteInstance(&block);
    // Binary mode keeps the line ends as they are in the text on every platform; without it
    // Windows would turn each "\n" into "\r\n".
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), std::streamsize(text.size()));
    return bool(file);
}

// buggy.vconst: the default record derived from the buggy mesh; false when it cannot be written.
bool WriteBuggyConstants(const std::string& path)
{
    CParamManager params;
    params.RegisterBasicTypes();
    CMultiParamDef* def = GetVehicleConstantsDef();
    if (!def)
        return false;
    // The mesh is built afresh, not read back from buggy.mesh. It is declared before the instance
    // that points at it, so it is destroyed after it.
    std::unique_ptr<CShadedMesh> mesh = BuildPhysicsBuggyMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    void* block = def->NewInstance();
    // The new record's contents are given up but its storage is still used:
    // BuildDefaultVehicleConstants fills the same block from the mesh instance. DeleteInstance at
    // the end takes the block itself.
    def->DestroyInstance(block);
    BuildDefaultVehicleConstants(block, &instance);
    std::string text;
    WriteParamText(*def, block, text);
    def->DeleteInstance(&block);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), std::streamsize(text.size()));
    return bool(file);
}

} // namespace

// Writes the files one after another and stops at the first failure with exit code 1, leaving
// those already written. A path is printed to standard output only once its file is written;
// errors go to standard error.
int main(int argc, char** argv)
{
    if (int exitCode = ReadToolOptions(argc, argv, "physics_level", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    const std::string folder = std::string(argv[1]) + "/" + LEVEL_FOLDER;
    std::error_code error;
    // create_directories also returns false when the folder is already there, so its result is no
    // test of success; the check below asks whether the folder exists.
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder))
    {
        // The system's reason tells a missing or unwritable path from a file in the way.
        std::fprintf(stderr, "physics_level: cannot make the folder %s: %s\n", folder.c_str(),
                     error ? error.message().c_str() : "a file of that name is in the way");
        return 1;
    }
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    // The buggy's engine is a "sound" record.
    RegisterAttachPointType(ATTACH_EFFECT, CreateEffectAttachPoint);
    // Has to come before the meshes are built: without the "sound" type BuildPhysicsBuggyMesh
    // leaves the engine out and reports nothing.
    RegisterTriggeredSounds();

    // The walker's and the buggy's builders take a name, and a function pointer does not carry
    // default arguments, so they are wrapped in lambdas without captures, which convert to the
    // plain pointer type.
    const struct
    {
        const char* file;
        std::unique_ptr<CShadedMesh> (*build)();
    } meshes[] = {{"ground.mesh", BuildPhysicsGroundMesh}, {"crate.mesh", BuildPhysicsCrateMesh},
                  {"ball.mesh", BuildPhysicsBallMesh},     {"pillar.mesh", BuildPhysicsPillarMesh},
                  {"lift.mesh", BuildPhysicsLiftMesh},     {"walker.mesh", [] { return BuildPhysicsWalkerMesh(); }},
                  {"buggy.mesh", [] { return BuildPhysicsBuggyMesh(); }}};
    for (const auto& entry : meshes)
    {
        const std::string path = folder + "/" + entry.file;
        // Owned by the loop body, so one mesh is freed before the next is built.
        std::unique_ptr<CShadedMesh> mesh = entry.build();
        if (!mesh->SaveToFile(path.c_str()))
        {
            std::fprintf(stderr, "physics_level: could not write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    const std::string constants = folder + "/walker.cconst";
    if (!WriteWalkerConstants(constants))
    {
        std::fprintf(stderr, "physics_level: could not write %s\n", constants.c_str());
        return 1;
    }
    std::printf("%s\n", constants.c_str());
    const std::string vehicle = folder + "/buggy.vconst";
    if (!WriteBuggyConstants(vehicle))
    {
        std::fprintf(stderr, "physics_level: could not write %s\n", vehicle.c_str());
        return 1;
    }
    std::printf("%s\n", vehicle.c_str());
    const std::string textures = std::string(argv[1]) + "/data/textures";
    // A failure here is not reported on its own; the file below then cannot be opened, and the
    // check after close catches it.
    std::filesystem::create_directories(textures, error);
    const std::string skidmarks = std::string(argv[1]) + "/" + PHYSICS_LEVEL_SKID_TEXTURE;
    const std::vector<uint8_t> tread = EncodePhysicsSkidMarkTexture();
    std::ofstream file(skidmarks, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(tread.data()), std::streamsize(tread.size()));
    // Closing flushes what is still buffered, so the check below also sees an error in the final
    // write, such as a full disk.
    file.close();
    if (!file)
    {
        std::fprintf(stderr, "physics_level: could not write %s\n", skidmarks.c_str());
        return 1;
    }
    std::printf("%s\n", skidmarks.c_str());
    return 0;
}

#endif
