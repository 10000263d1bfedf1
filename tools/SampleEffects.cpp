// Writes the sample particle content into the game's data folder: data/particles/ with a spark
// sprite (spark.tga), four frames of a smoke puff (smoke1.tga to smoke4.tga), the "puff" particle
// system (puff.psys) that animates them back and forth, three systems that show the motion and
// appearance modules: a fountain (fountain.psys), a vortex (vortex.psys) and sparks carried against
// the wind (breeze.psys), and five that show the renderers: streaks (streak.psys), trails of sprites
// (trail.psys), grass blades standing up and turned to the camera (grass.psys), rain stretched
// along its fall (rain.psys) and three flat-coloured frames picked by particle slot (frames.psys
// with frame1.tga to frame3.tga), four that feed systems from others: a firework bursting into sparks
// (firework.psys, sparks.psys), hail keeping a puff beside it (hail.psys) and a self-spawning fern
// (fern.psys), and the contact-effect table (contacteffects/contacteffects.ini). The pictures are closed forms of the pixel position and the
// systems are written by the parameter text writer, so every run writes the same bytes.
#include "SampleChime.h"
#include "ToolOptions.h"

#include "effects/ParticleManager.h"
#include "effects/ParticleSchemas.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Handed to ReadToolOptions and also printed when the argument count is wrong. The names in it are
// typed by hand, so a file added to the list in main has to be added here too.
constexpr const char* USAGE = "usage: sample_effects <game folder>\n"
                              "Writes the sample particle textures and systems below the folder, in\n"
                              "data/particles/: spark.tga, smoke1.tga to smoke4.tga, frame1.tga to\n"
                              "frame3.tga, puff.psys, fountain.psys, vortex.psys, breeze.psys,\n"
                              "streak.psys, trail.psys, grass.psys, rain.psys, frames.psys, firework.psys,\n"
                              "sparks.psys, hail.psys, fern.psys and contacteffects/contacteffects.ini;\n"
                              "data/effects/chime.mesh and chime.sndt, data/sounds/effects.ini and its\n"
                              "two sounds in data/sounds/effects/.\n";

// Side of the square spark picture in pixels. At four bytes a pixel after an 18-byte header,
// spark.tga is 18 + 4 * 256 = 1042 bytes long.
constexpr int SPARK_SIZE = 16;
// Side of each smoke picture, twice the spark's, which gives the ripple along the puff's rim
// enough pixels to show. Each file is 18 + 4 * 1024 = 4114 bytes long.
constexpr int SMOKE_SIZE = 32;
// The formulas in EncodeSmoke are tuned to this count. The last frame, index 3, reaches 0.91 of
// the way to the picture's edge. An index of 4 would reach 1.03 and be cut off by the border, and
// from index 6 on the density would be negative, which has no meaning as an alpha.
constexpr int SMOKE_FRAMES = 4;
// A flat picture needs no detail, so it is kept small: 18 + 4 * 64 = 274 bytes. Each colour in the
// table below becomes one file of this size.
constexpr int FRAME_SIZE = 8;
// The flat colours of frame1.tga to frame3.tga: red, green and blue.
constexpr uint32_t FRAME_COLORS[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};

// The puff: smoke rising in a cone from a small sphere, its frames played there and back.
constexpr const char* PUFF_MEMBERS = "Name = \"puff\"\r\n"
                                     "MaterialSettings = {\r\n"
                                     "SourceBitmap = \"smoke*.tga\"\r\n"
                                     "AnimateTextures = true\r\n"
                                     "AnimateTexturesPingPong = true\r\n"
                                     "ColorRange1 = -1\r\n"
                                     "ColorRange2 = -2039584\r\n"
                                     "}\r\n"
                                     "SpawnSettings = {\r\n"
                                     "ParticleSize = 0.5\r\n"
                                     "SizeVariance = 0.5\r\n"
                                     "LifeSpan = 2\r\n"
                                     "LifeVariance = 0.25\r\n"
                                     "MaxParticlesHighDetail = 60\r\n"
                                     "MaxParticlesLowDetail = 20\r\n"
                                     "}\r\n"
                                     "RangeSettings = {\r\n"
                                     "Range = 10\r\n"
                                     "ClipParticlesWithinRange = true\r\n"
                                     "}\r\n"
                                     "Modules = {\r\n"
                                     "NumElements = 2\r\n"
                                     "Elem0 = {\r\n"
                                     "type = \"StandardRenderer\"\r\n"
                                     "}\r\n"
                                     "Elem1 = {\r\n"
                                     "type = \"VolumeGenerator\"\r\n"
                                     "data = {\r\n"
                                     "EmitBox = (-0.25,-0.25,-0.25), (0.25,0.25,0.25)\r\n"
                                     "GeometryType = SPHERE\r\n"
                                     "VelocityEnvelope = {\r\n"
                                     "BoundaryBox = (-0.5,-0.5,1), (0.5,0.5,2)\r\n"
                                     "GeometryType = CONE\r\n"
                                     "}\r\n"
                                     "EmitCount = 1\r\n"
                                     "Timing = {\r\n"
                                     "type = \"ConstantFunction\"\r\n"
                                     "data = 1\r\n"
                                     "}\r\n"
                                     "}\r\n"
                                     "}\r\n"
                                     "}\r\n";

// Works by joining adjacent string literals, so the value has to be passed in quotes, as in
// PARTICLE_CONSTANT("0.5"). The text ends with its own line break after the closing brace; a use
// follows "Timing = " or the like directly, and the next literal can begin a new line at once.
#define PARTICLE_CONSTANT(value) "{\r\ntype = \"ConstantFunction\"\r\ndata = " value "\r\n}\r\n"
// A curve over one period that does not repeat, through the given control points.
#define PARTICLE_CURVE(first, last)                                                                                    \
    "{\r\ntype = \"CurveFunction\"\r\ndata = {\r\nIsPeriodic = false\r\nControlPoints = {\r\nNumElements = 2\r\n"        \
    "Elem0 = " first "\r\nElem1 = " last "\r\n}\r\n}\r\n}\r\n"

// The fountain: sparks thrown up in a cone, pulled down by gravity and slowed by drag, growing by
// half their size per second, white turning blue and fading out over their lives.
constexpr const char* FOUNTAIN_MEMBERS = "Name = \"fountain\"\r\n"
                                         "MaterialSettings = {\r\n"
                                         "SourceBitmap = \"spark.tga\"\r\n"
                                         "TextureBlendMode = Additive\r\n"
                                         "}\r\n"
                                         "SpawnSettings = {\r\n"
                                         "ParticleSize = 0.1\r\n"
                                         "SizeVariance = 0.25\r\n"
                                         "LifeSpan = 2\r\n"
                                         "LifeVariance = 0.2\r\n"
                                         "MaxParticlesHighDetail = 200\r\n"
                                         "MaxParticlesLowDetail = 80\r\n"
                                         "}\r\n"
                                         "RangeSettings = {\r\n"
                                         "Range = 20\r\n"
                                         "ClipParticlesWithinRange = true\r\n"
                                         "}\r\n"
                                         "Modules = {\r\n"
                                         "NumElements = 7\r\n"
                                         "Elem0 = {\r\n"
                                         "type = \"StandardRenderer\"\r\n"
                                         "}\r\n"
                                         "Elem1 = {\r\n"
                                         "type = \"VolumeGenerator\"\r\n"
                                         "data = {\r\n"
                                         "EmitBox = (-0.1,-0.1,0), (0.1,0.1,0.1)\r\n"
                                         "GeometryType = CONE\r\n"
                                         "VelocityEnvelope = {\r\n"
                                         "BoundaryBox = (-1.5,-1.5,6), (1.5,1.5,8)\r\n"
                                         "GeometryType = CONE\r\n"
                                         "}\r\n"
                                         "EmitCount = 2\r\n"
                                         "Timing = " PARTICLE_CONSTANT("1")
                                         "}\r\n"
                                         "}\r\n"
                                         "Elem2 = {\r\n"
                                         "type = \"PlanarAcceleration\"\r\n"
                                         "data = {\r\n"
                                         "Direction = (0,0,-9.8)\r\n"
                                         "TimingFunction = " PARTICLE_CONSTANT("1")
                                         "}\r\n"
                                         "}\r\n"
                                         "Elem3 = {\r\n"
                                         "type = \"LinearDrag\"\r\n"
                                         "data = {\r\n"
                                         "DragConstant = -0.5\r\n"
                                         "}\r\n"
                                         "}\r\n"
                                         "Elem4 = {\r\n"
                                         "type = \"GrowthRate\"\r\n"
                                         "data = {\r\n"
                                         "GrowthType = GrowthRate-PercentPerSecond\r\n"
                                         "Timing = " PARTICLE_CONSTANT("0.5")
                                         "}\r\n"
                                         "}\r\n"
                                         "Elem5 = {\r\n"
                                         "type = \"ColorBlendFunction\"\r\n"
                                         "data = {\r\n"
                                         "BlendColor1 = -16776961\r\n"
                                         "BlendColor2 = -16744193\r\n"
                                         "bBlendOverLife = true\r\n"
                                         "Timing = " PARTICLE_CURVE("0", "1")
                                         "}\r\n"
                                         "}\r\n"
                                         "Elem6 = {\r\n"
                                         "type = \"AlphaFunction\"\r\n"
                                         "data = " PARTICLE_CURVE("1", "0")
                                         "}\r\n"
                                         "}\r\n";

// The vortex: smoke drawn in toward a vertical pole while it rises, each puff tumbling about an
// axis of its own.
constexpr const char* VORTEX_MEMBERS = "Name = \"vortex\"\r\n"
                                       "MaterialSettings = {\r\n"
                                       "SourceBitmap = \"smoke*.tga\"\r\n"
                                       "AnimateTextures = true\r\n"
                                       "}\r\n"
                                       "SpawnSettings = {\r\n"
                                       "ParticleSize = 0.4\r\n"
                                       "LifeSpan = 3\r\n"
                                       "MaxParticlesHighDetail = 120\r\n"
                                       "MaxParticlesLowDetail = 40\r\n"
                                       "}\r\n"
                                       "Modules = {\r\n"
                                       "NumElements = 4\r\n"
                                       "Elem0 = {\r\n"
                                       "type = \"StandardRenderer\"\r\n"
                                       "}\r\n"
                                       "Elem1 = {\r\n"
                                       "type = \"VolumeGenerator\"\r\n"
                                       "data = {\r\n"
                                       "EmitBox = (-3,-3,0), (3,3,0.5)\r\n"
                                       "GeometryType = CYLINDER_SHELL\r\n"
                                       "VelocityEnvelope = {\r\n"
                                       "BoundaryBox = (-2,-2,0.5), (2,2,1.5)\r\n"
                                       "GeometryType = CYLINDER_SHELL\r\n"
                                       "}\r\n"
                                       "Timing = " PARTICLE_CONSTANT("1")
                                       "}\r\n"
                                       "}\r\n"
                                       "Elem2 = {\r\n"
                                       "type = \"3DRotation\"\r\n"
                                       "data = {\r\n"
                                       "MinInitialRotationalVelocity = 1\r\n"
                                       "MaxInitialRotationalVelocity = 4\r\n"
                                       "}\r\n"
                                       "}\r\n"
                                       "Elem3 = {\r\n"
                                       "type = \"PoleAcceleration\"\r\n"
                                       "data = {\r\n"
                                       "Location = (0,0,0)\r\n"
                                       "Direction = (0,0,4)\r\n"
                                       "TimingFunction = " PARTICLE_CONSTANT("3")
                                       "}\r\n"
                                       "}\r\n"
                                       "}\r\n";

// The breeze: sparks drifting upward whose horizontal velocity is pushed away from the level's wind.
constexpr const char* BREEZE_MEMBERS = "Name = \"breeze\"\r\n"
                                       "MaterialSettings = {\r\n"
                                       "SourceBitmap = \"spark.tga\"\r\n"
                                       "}\r\n"
                                       "SpawnSettings = {\r\n"
                                       "ParticleSize = 0.15\r\n"
                                       "LifeSpan = 4\r\n"
                                       "MaxParticlesHighDetail = 100\r\n"
                                       "MaxParticlesLowDetail = 40\r\n"
                                       "}\r\n"
                                       "Modules = {\r\n"
                                       "NumElements = 3\r\n"
                                       "Elem0 = {\r\n"
                                       "type = \"StandardRenderer\"\r\n"
                                       "}\r\n"
                                       "Elem1 = {\r\n"
                                       "type = \"VolumeGenerator\"\r\n"
                                       "data = {\r\n"
                                       "EmitBox = (-4,-4,0), (4,4,1)\r\n"
                                       "VelocityEnvelope = {\r\n"
                                       "BoundaryBox = (-0.2,-0.2,0.2), (0.2,0.2,0.6)\r\n"
                                       "}\r\n"
                                       "Timing = " PARTICLE_CONSTANT("1")
                                       "}\r\n"
                                       "}\r\n"
                                       "Elem2 = {\r\n"
                                       "type = \"WindDrag\"\r\n"
                                       "data = {\r\n"
                                       "DragConstant = 0.5\r\n"
                                       "}\r\n"
                                       "}\r\n"
                                       "}\r\n";

// Streaks: sparks thrown up and out, each drawn as one beam from where it was half a second ago,
// yellow-white at the spark and fading to a transparent orange at the tail.
constexpr const char* STREAK_MEMBERS = "Name = \"streak\"\r\n"
                                       "MaterialSettings = {\r\n"
                                       "SourceBitmap = \"spark.tga\"\r\n"
                                       "TextureBlendMode = Additive\r\n"
                                       "}\r\n"
                                       "SpawnSettings = {\r\n"
                                       "ParticleSize = 0.05\r\n"
                                       "LifeSpan = 1.5\r\n"
                                       "MaxParticlesHighDetail = 60\r\n"
                                       "MaxParticlesLowDetail = 30\r\n"
                                       "}\r\n"
                                       "Modules = {\r\n"
                                       "NumElements = 4\r\n"
                                       "Elem0 = {\r\n"
                                       "type = \"StandardRenderer\"\r\n"
                                       "}\r\n"
                                       "Elem1 = {\r\n"
                                       "type = \"VolumeGenerator\"\r\n"
                                       "data = {\r\n"
                                       "VelocityEnvelope = {\r\n"
                                       "BoundaryBox = (-3,-3,3), (3,3,6)\r\n"
                                       "GeometryType = CONE\r\n"
                                       "}\r\n"
                                       "Timing = " PARTICLE_CONSTANT("1")
                                       "}\r\n"
                                       "}\r\n"
                                       "Elem2 = {\r\n"
                                       "type = \"PlanarAcceleration\"\r\n"
                                       "data = {\r\n"
                                       "Direction = (0,0,-9.8)\r\n"
                                       "TimingFunction = " PARTICLE_CONSTANT("1")
                                       "}\r\n"
                                       "}\r\n"
                                       "Elem3 = {\r\n"
                                       "type = \"MotionBlurRenderer\"\r\n"
                                       "data = {\r\n"
                                       "StreakDelay = 0.25\r\n"
                                       "HeadColor = -128\r\n"
                                       "UseHeadColor = true\r\n"
                                       "TailColor = 16728064\r\n"
                                       "UseTailColor = true\r\n"
                                       "}\r\n"
                                       "}\r\n"
                                       "}\r\n";

// Trails: slow sparks circling up a pole, each followed by up to five sprites half a metre apart that
// fade from green to blue.
constexpr const char* TRAIL_MEMBERS = "Name = \"trail\"\r\n"
                                      "MaterialSettings = {\r\n"
                                      "SourceBitmap = \"spark.tga\"\r\n"
                                      "TextureBlendMode = Additive\r\n"
                                      "}\r\n"
                                      "SpawnSettings = {\r\n"
                                      "ParticleSize = 0.2\r\n"
                                      "LifeSpan = 3\r\n"
                                      "MaxParticlesHighDetail = 20\r\n"
                                      "MaxParticlesLowDetail = 10\r\n"
                                      "}\r\n"
                                      "Modules = {\r\n"
                                      "NumElements = 3\r\n"
                                      "Elem0 = {\r\n"
                                      "type = \"VolumeGenerator\"\r\n"
                                      "data = {\r\n"
                                      "EmitBox = (-2,-2,0), (2,2,0.5)\r\n"
                                      "GeometryType = CYLINDER_SHELL\r\n"
                                      "VelocityEnvelope = {\r\n"
                                      "BoundaryBox = (-2,-2,1), (2,2,2)\r\n"
                                      "GeometryType = CYLINDER_SHELL\r\n"
                                      "}\r\n"
                                      "Timing = " PARTICLE_CONSTANT("1")
                                      "}\r\n"
                                      "}\r\n"
                                      "Elem1 = {\r\n"
                                      "type = \"PoleAcceleration\"\r\n"
                                      "data = {\r\n"
                                      "Location = (0,0,0)\r\n"
                                      "Direction = (0,0,4)\r\n"
                                      "TimingFunction = " PARTICLE_CONSTANT("2")
                                      "}\r\n"
                                      "}\r\n"
                                      "Elem2 = {\r\n"
                                      "type = \"MotionBlurRenderer\"\r\n"
                                      "data = {\r\n"
                                      "RenderAsStreak = false\r\n"
                                      "StreakDelay = 1\r\n"
                                      "SegmentSpacing = 0.5\r\n"
                                      "MaxSegments = 5\r\n"
                                      "HeadColor = -12517568\r\n"
                                      "UseHeadColor = true\r\n"
                                      "TailColor = -8355585\r\n"
                                      "UseTailColor = true\r\n"
                                      "UniformFade = true\r\n"
                                      "}\r\n"
                                      "}\r\n"
                                      "}\r\n";

// Grass: still blades over a square, standing along the world's up axis, three times as tall as they
// are wide, each turned across the view so that it never shows its edge.
constexpr const char* GRASS_MEMBERS = "Name = \"grass\"\r\n"
                                      "MaterialSettings = {\r\n"
                                      "SourceBitmap = \"frame2.tga\"\r\n"
                                      "ColorRange1 = -10436544\r\n"
                                      "ColorRange2 = -12517568\r\n"
                                      "}\r\n"
                                      "SpawnSettings = {\r\n"
                                      "ParticleSize = 0.1\r\n"
                                      "LifeSpan = 1000\r\n"
                                      "MaxParticlesHighDetail = 200\r\n"
                                      "MaxParticlesLowDetail = 100\r\n"
                                      "KeepEmitterPrimed = true\r\n"
                                      "}\r\n"
                                      "Modules = {\r\n"
                                      "NumElements = 3\r\n"
                                      "Elem0 = {\r\n"
                                      "type = \"FixedDirectionRenderer\"\r\n"
                                      "data = {\r\n"
                                      "OrientType = World\r\n"
                                      "LeftVectorFacingCamera = true\r\n"
                                      "UpVector = (0,0,1)\r\n"
                                      "LeftVector = (0,1,0)\r\n"
                                      "}\r\n"
                                      "}\r\n"
                                      "Elem1 = {\r\n"
                                      "type = \"VolumeGenerator\"\r\n"
                                      "data = {\r\n"
                                      "EmitBox = (-3,-3,0.3), (3,3,0.3)\r\n"
                                      "GeometryType = BOX\r\n"
                                      "VelocityEnvelope = {\r\n"
                                      "BoundaryBox = (0,0,0), (0,0,0)\r\n"
                                      "}\r\n"
                                      "Timing = " PARTICLE_CONSTANT("1")
                                      "}\r\n"
                                      "}\r\n"
                                      "Elem2 = {\r\n"
                                      "type = \"StretchAmount\"\r\n"
                                      "data = " PARTICLE_CONSTANT("3")
                                      "}\r\n"
                                      "}\r\n";

// Rain: drops falling through a box about the emitter and wrapped back in at the top, each a quad
// stretched along its fall and turned toward the camera's view.
constexpr const char* RAIN_MEMBERS = "Name = \"rain\"\r\n"
                                     "MaterialSettings = {\r\n"
                                     "SourceBitmap = \"spark.tga\"\r\n"
                                     "ColorRange1 = -5191425\r\n"
                                     "ColorRange2 = -5191425\r\n"
                                     "}\r\n"
                                     "SpawnSettings = {\r\n"
                                     "ParticleSize = 0.03\r\n"
                                     "LifeSpan = 4\r\n"
                                     "MaxParticlesHighDetail = 400\r\n"
                                     "MaxParticlesLowDetail = 150\r\n"
                                     "}\r\n"
                                     "RangeSettings = {\r\n"
                                     "Range = 6\r\n"
                                     "WrapParticlesWithinRange = true\r\n"
                                     "}\r\n"
                                     "Modules = {\r\n"
                                     "NumElements = 3\r\n"
                                     "Elem0 = {\r\n"
                                     "type = \"DirectedRenderer\"\r\n"
                                     "data = {\r\n"
                                     "OrientType = Camera\r\n"
                                     "PlaneDirection = (1,0,0)\r\n"
                                     "}\r\n"
                                     "}\r\n"
                                     "Elem1 = {\r\n"
                                     "type = \"VolumeGenerator\"\r\n"
                                     "data = {\r\n"
                                     "EmitBox = (-6,-6,5), (6,6,6)\r\n"
                                     "GeometryType = BOX\r\n"
                                     "VelocityEnvelope = {\r\n"
                                     "BoundaryBox = (-0.5,-0.5,-9), (0.5,0.5,-7)\r\n"
                                     "GeometryType = BOX\r\n"
                                     "}\r\n"
                                     "Timing = " PARTICLE_CONSTANT("1")
                                     "}\r\n"
                                     "}\r\n"
                                     "Elem2 = {\r\n"
                                     "type = \"StretchAmount\"\r\n"
                                     "data = " PARTICLE_CONSTANT("8")
                                     "}\r\n"
                                     "}\r\n";

// Frames: three flat-coloured frames, each particle keeping the one its slot picks.
constexpr const char* FRAMES_MEMBERS = "Name = \"frames\"\r\n"
                                       "MaterialSettings = {\r\n"
                                       "SourceBitmap = \"frame*.tga\"\r\n"
                                       "}\r\n"
                                       "SpawnSettings = {\r\n"
                                       "ParticleSize = 0.3\r\n"
                                       "LifeSpan = 2\r\n"
                                       "MaxParticlesHighDetail = 30\r\n"
                                       "MaxParticlesLowDetail = 15\r\n"
                                       "}\r\n"
                                       "Modules = {\r\n"
                                       "NumElements = 2\r\n"
                                       "Elem0 = {\r\n"
                                       "type = \"StandardRenderer\"\r\n"
                                       "}\r\n"
                                       "Elem1 = {\r\n"
                                       "type = \"VolumeGenerator\"\r\n"
                                       "data = {\r\n"
                                       "EmitBox = (-1,-1,0), (1,1,0.5)\r\n"
                                       "GeometryType = BOX\r\n"
                                       "VelocityEnvelope = {\r\n"
                                       "BoundaryBox = (-0.3,-0.3,0.5), (0.3,0.3,1)\r\n"
                                       "}\r\n"
                                       "Timing = " PARTICLE_CONSTANT("1")
                                       "}\r\n"
                                       "}\r\n"
                                       "}\r\n";

// A Targa image of 32 bits from 0xAARRGGBB pixels, row 0 at the top, stored bottom row first.
std::vector<uint8_t> EncodeTarga(const std::vector<uint32_t>& pixels, int width, int height)
{
    // The fixed length of a Targa header. The pixels follow it directly, because the bytes for an
    // identification text and a colour map are left at zero.
    constexpr int HEADER_SIZE = 18;
    // Filling with zeros does part of the header's work: no identification text, no colour map and
    // an origin of 0, 0 are all zero fields. Starting the product with size_t(4) makes the whole
    // multiplication run in size_t instead of int.
    std::vector<uint8_t> file(HEADER_SIZE + size_t(4) * width * height, 0);
    // Type 2 is an uncompressed true-colour image, so the pixels can be stored one after another
    // without run lengths.
    file[2] = 2;
    // Targa numbers are little-endian, low byte first: a width of 32 is stored as 32, 0 and one of
    // 300 as 44, 1. Two bytes hold sizes up to 65535.
    file[12] = uint8_t(width), file[13] = uint8_t(width >> 8);
    file[14] = uint8_t(height), file[15] = uint8_t(height >> 8);
    // Four bytes a pixel, the fourth being alpha. It has to match both the factor in the file size
    // and the four bytes that the loop writes.
    file[16] = 32;
    // The low four bits say that 8 bits of each pixel are alpha. The bit worth 32, left clear,
    // would mean that the top row comes first; clear, it means that the rows run from the bottom
    // up.
    file[17] = 8;
    // Walks through the pixel area once. The two loops advance it by 4 * width * height bytes in
    // all, exactly what was reserved after the header.
    uint8_t* out = file.data() + HEADER_SIZE;
    // The caller's row 0 is the top one, so the rows are taken from the last to the first to suit
    // the descriptor byte above. Changing only one of the two would turn every picture upside
    // down.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
        {
            // Pixels are stored as blue, green, red, alpha, which is the 32-bit value from its low
            // byte up. Red, 0xFFFF0000, becomes 00 00 FF FF. The shifts make the order the same on
            // any host. The caller must pass at least width * height pixels.
            const uint32_t p = pixels[size_t(y) * width + x];
            *out++ = uint8_t(p), *out++ = uint8_t(p >> 8), *out++ = uint8_t(p >> 16), *out++ = uint8_t(p >> 24);
        }
    return file;
}

// Distance of the pixel centre from the picture centre, 1 at the middle of an edge.
double Radius(int x, int y, int size)
{
    // Dividing by half the size turns pixels into a scale on which every picture runs from -1 to
    // 1, so the formulas for spark and smoke do not depend on the resolution.
    const double half = size * 0.5;
    // The added half measures from the centre of the pixel and keeps the picture symmetric. At
    // size 16, column 0 lies at -0.9375 and columns 7 and 8 at -0.0625 and 0.0625, so no pixel
    // sits exactly in the middle. The corners lie beyond 1, at about 1.33.
    return std::hypot((x + 0.5 - half) / half, (y + 0.5 - half) / half);
}

// A white glow with a hot core, fading out toward the edge.
std::vector<uint8_t> EncodeSpark()
{
    std::vector<uint32_t> pixels(SPARK_SIZE * SPARK_SIZE);
    for (int y = 0; y < SPARK_SIZE; ++y)
        for (int x = 0; x < SPARK_SIZE; ++x)
        {
            // The clamp matters in the corners. There the radius is about 1.33, and squaring the
            // negative remainder below would make the glow rise again, to an alpha of about 27,
            // leaving four faint spots.
            const double r = std::min(1.0, Radius(x, y, SPARK_SIZE));
            // Squaring makes a small bright core with a long soft fall: halfway out the glow is
            // 0.25, not 0.5, which gives an alpha of 64.
            const double glow = (1.0 - r) * (1.0 - r);
            // The glow stays within 0..1, so the alpha fits in its eight bits. The four middle
            // pixels, at a radius of about 0.088, are the strongest with 212; full 255 is not
            // reached because no pixel centre lies at radius 0.
            const uint32_t alpha = uint32_t(std::lround(255.0 * glow));
            // Only blue varies, from 160 at the rim to 255 for a full glow, while red and green
            // stay full. The rim is therefore yellowish and the core nearly white, with a blue of
            // 239 in the middle pixels.
            const uint32_t blue = uint32_t(std::lround(160.0 + 95.0 * glow));
            // The colour stays bright even where alpha is 0, so a filtered lookup near the rim
            // does not mix in black. The shift binds tighter than the bar, so no brackets are
            // needed.
            pixels[size_t(y) * SPARK_SIZE + x] = alpha << 24 | 0xFFFF00u | blue;
        }
    return EncodeTarga(pixels, SPARK_SIZE, SPARK_SIZE);
}

// A grey puff that grows and thins frame by frame, with a fixed ripple so the frames differ.
std::vector<uint8_t> EncodeSmoke(int frame)
{
    std::vector<uint32_t> pixels(SMOKE_SIZE * SMOKE_SIZE);
    // The radius of the puff before the ripple: 0.55, 0.67, 0.79 and 0.91 for frames 0 to 3. The
    // ripple adds at most 8 percent, so even the last frame ends at about 0.98, just inside the
    // picture.
    const double reach = 0.55 + 0.12 * frame;
    // As the puff spreads it grows thinner: 1.0, 0.82, 0.64 and 0.46 for the four frames. This
    // scales only the alpha; the grey does not depend on it.
    const double density = 1.0 - 0.18 * frame;
    for (int y = 0; y < SMOKE_SIZE; ++y)
        for (int x = 0; x < SMOKE_SIZE; ++x)
        {
            // The direction of the pixel from the centre, in -pi..pi. The half-pixel offset means
            // that both arguments are never zero together, so the angle is always a real
            // direction.
            const double angle = std::atan2(y + 0.5 - SMOKE_SIZE * 0.5, x + 0.5 - SMOKE_SIZE * 0.5);
            // Five lobes run round the rim, 8 percent out and in; frame 0 varies between about
            // 0.51 and 0.59. The factor 5 must stay a whole number, or the rim would jump on the
            // left side, where the angle changes from pi to -pi. Adding the frame shifts the wave
            // by one radian, so the lobes move from picture to picture.
            const double edge = reach * (1.0 + 0.08 * std::sin(5.0 * angle + frame));
            // Runs from nearly 1 in the middle to 0 at the rippled rim. Outside the rim the value
            // would be negative and its square below would bring the smoke back, so it is held at
            // 0.
            const double t = std::clamp(1.0 - Radius(x, y, SMOKE_SIZE) / edge, 0.0, 1.0);
            // The square softens the rim. The 200 keeps even the thickest smoke a little
            // see-through; the upper limits for the four frames are 200, 164, 128 and 92.
            const uint32_t alpha = uint32_t(std::lround(200.0 * density * t * t));
            // Between 150 and 210, lighter toward the middle. Pixels outside the puff keep the 150
            // with an alpha of 0, so they do not darken the rim when the picture is filtered.
            const uint32_t grey = uint32_t(std::lround(150.0 + 60.0 * t));
            // The same value in red, green and blue makes a neutral grey, which leaves any tint to
            // the ColorRange members of the system that uses the picture.
            pixels[size_t(y) * SMOKE_SIZE + x] = alpha << 24 | grey << 16 | grey << 8 | grey;
        }
    return EncodeTarga(pixels, SMOKE_SIZE, SMOKE_SIZE);
}

// One flat colour over the whole picture.
std::vector<uint8_t> EncodeFlat(uint32_t color)
{
    // The round brackets matter: they make a vector of 64 pixels all set to the colour, where
    // braces would ask for a list of elements.
    return EncodeTarga(std::vector<uint32_t>(size_t(FRAME_SIZE) * FRAME_SIZE, color), FRAME_SIZE, FRAME_SIZE);
}

// The firework: a rocket rising from the ground that bursts into 12 sparks when it dies.
constexpr const char* FIREWORK_MEMBERS = "Name = \"firework\"\r\n"
                                         "MaterialSettings = {\r\n"
                                         "SourceBitmap = \"spark.tga\"\r\n"
                                         "TextureBlendMode = Additive\r\n"
                                         "}\r\n"
                                         "SpawnSettings = {\r\n"
                                         "ParticleSize = 0.2\r\n"
                                         "LifeSpan = 1.5\r\n"
                                         "MaxParticlesHighDetail = 4\r\n"
                                         "MaxParticlesLowDetail = 2\r\n"
                                         "}\r\n"
                                         "Modules = {\r\n"
                                         "NumElements = 3\r\n"
                                         "Elem0 = {\r\n"
                                         "type = \"StandardRenderer\"\r\n"
                                         "}\r\n"
                                         "Elem1 = {\r\n"
                                         "type = \"VolumeGenerator\"\r\n"
                                         "data = {\r\n"
                                         "VelocityEnvelope = {\r\n"
                                         "BoundaryBox = (-1,-1,8), (1,1,10)\r\n"
                                         "GeometryType = CONE\r\n"
                                         "}\r\n"
                                         "EmitCount = 1\r\n"
                                         "Timing = " PARTICLE_CONSTANT("1")
                                         "}\r\n"
                                         "}\r\n"
                                         "Elem2 = {\r\n"
                                         "type = \"ParticleSpawner\"\r\n"
                                         "data = {\r\n"
                                         "SpawnSystemName = \"data/particles/sparks.psys\"\r\n"
                                         "SpawnOnDeath = true\r\n"
                                         "MaxSpawnCount = 0\r\n"
                                         "NumSpawnedAtOnce = 12\r\n"
                                         "RelativeToVelocity = false\r\n"
                                         "SpawnRateModifier = " PARTICLE_CONSTANT("1")
                                         "}\r\n"
                                         "}\r\n"
                                         "}\r\n";

// The sparks of a burst: thrown out in all directions, falling and fading.
constexpr const char* SPARKS_MEMBERS = "Name = \"sparks\"\r\n"
                                       "MaterialSettings = {\r\n"
                                       "SourceBitmap = \"spark.tga\"\r\n"
                                       "TextureBlendMode = Additive\r\n"
                                       "}\r\n"
                                       "SpawnSettings = {\r\n"
                                       "ParticleSize = 0.1\r\n"
                                       "LifeSpan = 1\r\n"
                                       "LifeVariance = 0.3\r\n"
                                       "MaxParticlesHighDetail = 96\r\n"
                                       "MaxParticlesLowDetail = 48\r\n"
                                       "}\r\n"
                                       "Modules = {\r\n"
                                       "NumElements = 4\r\n"
                                       "Elem0 = {\r\n"
                                       "type = \"StandardRenderer\"\r\n"
                                       "}\r\n"
                                       "Elem1 = {\r\n"
                                       "type = \"VolumeGenerator\"\r\n"
                                       "data = {\r\n"
                                       "VelocityEnvelope = {\r\n"
                                       "BoundaryBox = (-4,-4,-4), (4,4,4)\r\n"
                                       "GeometryType = SPHERICAL_SHELL\r\n"
                                       "}\r\n"
                                       "Timing = " PARTICLE_CONSTANT("0")
                                       "}\r\n"
                                       "}\r\n"
                                       "Elem2 = {\r\n"
                                       "type = \"PlanarAcceleration\"\r\n"
                                       "data = {\r\n"
                                       "Direction = (0,0,-9.8)\r\n"
                                       "TimingFunction = " PARTICLE_CONSTANT("1")
                                       "}\r\n"
                                       "}\r\n"
                                       "Elem3 = {\r\n"
                                       "type = \"AlphaFunction\"\r\n"
                                       "data = " PARTICLE_CURVE("1", "0")
                                       "}\r\n"
                                       "}\r\n";

// Hail: falling stones whose collision module keeps a puff system running beside them.
constexpr const char* HAIL_MEMBERS = "Name = \"hail\"\r\n"
                                     "MaterialSettings = {\r\n"
                                     "SourceBitmap = \"spark.tga\"\r\n"
                                     "}\r\n"
                                     "SpawnSettings = {\r\n"
                                     "ParticleSize = 0.05\r\n"
                                     "LifeSpan = 2\r\n"
                                     "MaxParticlesHighDetail = 200\r\n"
                                     "MaxParticlesLowDetail = 80\r\n"
                                     "}\r\n"
                                     "Modules = {\r\n"
                                     "NumElements = 3\r\n"
                                     "Elem0 = {\r\n"
                                     "type = \"StandardRenderer\"\r\n"
                                     "}\r\n"
                                     "Elem1 = {\r\n"
                                     "type = \"VolumeGenerator\"\r\n"
                                     "data = {\r\n"
                                     "EmitBox = (-5,-5,10), (5,5,10)\r\n"
                                     "GeometryType = BOX\r\n"
                                     "VelocityEnvelope = {\r\n"
                                     "BoundaryBox = (0,0,-12), (0,0,-10)\r\n"
                                     "}\r\n"
                                     "EmitCount = 2\r\n"
                                     "Timing = " PARTICLE_CONSTANT("1")
                                     "}\r\n"
                                     "}\r\n"
                                     "Elem2 = {\r\n"
                                     "type = \"ParticleCollision\"\r\n"
                                     "data = {\r\n"
                                     "SpawnCount = 1\r\n"
                                     "SpawnSystemName = \"data/particles/puff.psys\"\r\n"
                                     "}\r\n"
                                     "}\r\n"
                                     "}\r\n";

// A fern: every frond grows two more from its tip, inheriting its counter so the growth stops.
constexpr const char* FERN_MEMBERS = "Name = \"fern\"\r\n"
                                     "MaterialSettings = {\r\n"
                                     "SourceBitmap = \"spark.tga\"\r\n"
                                     "ColorRange1 = -16733696\r\n"
                                     "ColorRange2 = -16742400\r\n"
                                     "}\r\n"
                                     "SpawnSettings = {\r\n"
                                     "ParticleSize = 0.1\r\n"
                                     "LifeSpan = 3\r\n"
                                     "MaxParticlesHighDetail = 150\r\n"
                                     "MaxParticlesLowDetail = 60\r\n"
                                     "}\r\n"
                                     "Modules = {\r\n"
                                     "NumElements = 3\r\n"
                                     "Elem0 = {\r\n"
                                     "type = \"StandardRenderer\"\r\n"
                                     "}\r\n"
                                     "Elem1 = {\r\n"
                                     "type = \"VolumeGenerator\"\r\n"
                                     "data = {\r\n"
                                     "VelocityEnvelope = {\r\n"
                                     "BoundaryBox = (-0.5,-0.5,1), (0.5,0.5,1.5)\r\n"
                                     "GeometryType = CONE\r\n"
                                     "}\r\n"
                                     "EmitCount = 1\r\n"
                                     "Timing = " PARTICLE_CONSTANT("0.5")
                                     "}\r\n"
                                     "}\r\n"
                                     "Elem2 = {\r\n"
                                     "type = \"ParticleSpawner\"\r\n"
                                     "data = {\r\n"
                                     "SpawnSystemName = \"fern\"\r\n"
                                     "SpawnRate = 2\r\n"
                                     "MaxSpawnCount = 2\r\n"
                                     "InheritSpawnCounter = true\r\n"
                                     "SpawnRateModifier = " PARTICLE_CONSTANT("1")
                                     "}\r\n"
                                     "}\r\n"
                                     "}\r\n";

// Which systems show contacts between materials: every contact type, names in lower case. Every level
// reads it, so it holds only statements the reader accepts (its errors are tested on fixtures).
constexpr const char* CONTACT_EFFECTS_TEXT =
    "// Contact effects of the sample data set.\r\n"
    "contactparticles = (impact, concrete, metal_solid, data/particles/sparks.psys)\r\n"
    "contactparticles = (sliding, concrete, dirt, data/particles/puff.psys)\r\n"
    "contactparticles = (rolling, gravel, rubber, data/particles/puff.psys)\r\n"
    "contactparticles = (static, ice, ice, data/particles/sparks.psys)\r\n";

// A system's parameter text as the engine writes it.
std::vector<uint8_t> EncodeSystem(const char* members)
{
    // Each call sets up its own parameter manager and takes everything down again at the end, so
    // no system's text can depend on the ones encoded before it. The order is fixed: manager,
    // basic types, particle schemas, and only then the lookup of the system definition.
    CParamManager params;
    params.RegisterBasicTypes();
    RegisterParticleSchemas();
    std::string text;
    // Without a definition the text stays empty and the function returns no bytes. That empty
    // result is how main learns that the schemas are missing.
    if (CParticleSystemParamDef* def = GetParticleSystemDef())
    {
        // The block is raw memory shaped by the definition and owned here; the same definition has
        // to release it below.
        void* block = def->NewInstance();
        // The members are the inside of a system without its outer frame. They are read into a
        // fresh instance, so a member that a text leaves out, such as RangeSettings in the vortex,
        // keeps what NewInstance put there.
        def->ReadText(block, members);
        // Writing the block back, instead of storing the constant itself, puts the file into the
        // engine's own form; spacing and layout of the constants above do not have to match it.
        WriteParamText(*def, block, text);
        // Takes the address of the pointer, and must come before the particle manager is
        // destroyed, while the definition that knows the block's layout is still in use.
        def->DeleteInstance(&block);
    }
    // Runs whether or not a definition was found, as RegisterParticleSchemas was called in either
    // case. It comes before the local parameter manager goes out of scope, so the two are taken
    // down in the reverse of their set-up.
    DestroyParticleManager();
    // Copies the characters one to one, without a terminating zero, so that systems and pictures
    // can share one list of byte buffers in main.
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool WriteWhole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // Binary mode keeps the bytes as they are. In text mode on Windows each "\r\n" of the contact
    // table would become "\r\r\n" and any byte 10 in a picture would gain a companion. Truncating
    // drops the tail of a longer file from an earlier run.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A file that could not be opened leaves the stream in a failed state, and the write does
    // nothing then, so this one test covers both steps. A missing parent folder shows up here too,
    // as no folders are made in this function.
    if (!out)
    {
        std::fprintf(stderr, "sample_effects: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

} // namespace

// Makes every picture and system in memory first, then writes them in list order, then the chime.
// The exit code is 0 when everything was written, 1 when something could not be made or written,
// and TOOL_EXIT_USAGE for a wrong argument count.
int main(int argc, char** argv)
{
    // Any value other than TOOL_OPTIONS_READ is already the exit code to end with, so it is passed
    // on unchanged and the folder is not touched.
    if (int exitCode = ReadToolOptions(argc, argv, "sample_effects", USAGE); exitCode != TOOL_OPTIONS_READ)
        return exitCode;
    // The program's name and exactly one folder; an extra argument is refused rather than ignored,
    // before anything is created.
    if (argc != 2)
    {
        std::fputs(USAGE, stderr);
        return TOOL_EXIT_USAGE;
    }
    // The argument is the game folder itself, not its data folder: "game" leads to
    // game/data/particles. The names in the file list below are relative to this path.
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "data" / "particles";
    std::error_code error;
    // Creating the deepest folder creates its parents as well, so one call serves both levels. The
    // overload with an error code does not throw, and folders left from an earlier run are no
    // error.
    std::filesystem::create_directories(folder / "contacteffects", error);
    // Asks for the outcome that matters instead of reading the error code: the folder is there,
    // whoever made it. If only the subfolder could not be made, writing the contact table reports
    // it later.
    if (!std::filesystem::is_directory(folder))
    {
        std::fprintf(stderr, "sample_effects: cannot create %s\n", folder.string().c_str());
        return 1;
    }
    // Encoded ahead of the rest as a trial, since every system needs the same schemas. Its two
    // colour limits are signed decimals of 32-bit values: -1 is 0xFFFFFFFF and -2039584 is
    // 0xFFE0E0E0, white and a light grey.
    const std::vector<uint8_t> puff = EncodeSystem(PUFF_MEMBERS);
    // Stopping here, before the list is built, means that missing schemas leave no files behind,
    // only the folders; otherwise thirteen empty systems would be written as if they were good.
    if (puff.empty())
    {
        std::fputs("sample_effects: the particle schemas are missing\n", stderr);
        return 1;
    }
    // Pairs of a name and its bytes, written in this order. Nothing reaches the disk until the
    // list is complete.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"spark.tga", EncodeSpark()}};
    // The formulas count frames from 0 and the file names from 1, hence the added one. The names
    // have to match "smoke*.tga", the pattern by which the puff and the vortex ask for all four.
    for (int frame = 0; frame < SMOKE_FRAMES; ++frame)
        files.emplace_back("smoke" + std::to_string(frame + 1) + ".tga", EncodeSmoke(frame));
    // The table of colours decides the count, so another colour there adds another file. The
    // pattern "frame*.tga" in the frames system takes in each of them, while the grass asks for
    // frame2.tga by name.
    for (size_t frame = 0; frame < std::size(FRAME_COLORS); ++frame)
        files.emplace_back("frame" + std::to_string(frame + 1) + ".tga", EncodeFlat(FRAME_COLORS[frame]));
    // Reuses the bytes of the trial above instead of encoding the system again. The hail and two
    // kinds of contact name this file by its path, so it cannot be renamed alone.
    files.emplace_back("puff.psys", puff);
    // The blend colours are signed decimals: -16776961 is 0xFF0000FF and -16744193 is 0xFF0080FF.
    // Its two curves run opposite ways, the colour blend from 0 to 1 and the alpha from 1 to 0.
    files.emplace_back("fountain.psys", EncodeSystem(FOUNTAIN_MEMBERS));
    files.emplace_back("vortex.psys", EncodeSystem(VORTEX_MEMBERS));
    files.emplace_back("breeze.psys", EncodeSystem(BREEZE_MEMBERS));
    // The head colour -128 is 0xFFFFFF80, an opaque pale yellow. The tail colour 16728064 is
    // positive because its top byte is 0: as 0x00FF4000 it is an orange with no alpha, and that
    // lets the beam fade out.
    files.emplace_back("streak.psys", EncodeSystem(STREAK_MEMBERS));
    // The only system here without a StandardRenderer among those that use MotionBlurRenderer. Its
    // head colour -12517568 is 0xFF40FF40, green, and its tail colour -8355585 is 0xFF8080FF, a
    // light blue; both are opaque.
    files.emplace_back("trail.psys", EncodeSystem(TRAIL_MEMBERS));
    // Its generator's velocity box has zero size, which keeps the blades still, and its EmitBox is
    // flat at a height of 0.3. The colour limits -10436544 and -12517568 are 0xFF60C040 and
    // 0xFF40FF40, two greens.
    files.emplace_back("grass.psys", EncodeSystem(GRASS_MEMBERS));
    // Both colour limits are the same value, -5191425 or 0xFFB0C8FF, so there is no range to vary
    // over and every drop has one pale blue.
    files.emplace_back("rain.psys", EncodeSystem(RAIN_MEMBERS));
    files.emplace_back("frames.psys", EncodeSystem(FRAMES_MEMBERS));
    // Refers to data/particles/sparks.psys, a path counted from the game folder, so the entry
    // after this one must keep its name and place. SpawnOnDeath with 12 at once is what makes the
    // burst.
    files.emplace_back("firework.psys", EncodeSystem(FIREWORK_MEMBERS));
    // Its own generator has a Timing of 0, unlike those of the other systems: the sparks are meant
    // to come from the firework. The limit of 96 particles has room for eight bursts of 12; the
    // low-detail limit of 48 has room for four.
    files.emplace_back("sparks.psys", EncodeSystem(SPARKS_MEMBERS));
    // Its collision module names data/particles/puff.psys, written earlier in this list. The
    // stones start from a flat box at height 10 with a purely downward velocity of 10 to 12.
    files.emplace_back("hail.psys", EncodeSystem(HAIL_MEMBERS));
    // Names itself as "fern", the system's Name, and not by a file path as the firework and the
    // hail do. The inherited counter with a MaxSpawnCount of 2 bounds the growth. Its colour
    // limits are 0xFF00AA00 and 0xFF008800.
    files.emplace_back("fern.psys", EncodeSystem(FERN_MEMBERS));
    // The string supplies the length and the iterators that a plain pointer lacks, and leaves the
    // terminating zero out of the file.
    const std::string contacts = CONTACT_EFFECTS_TEXT;
    // Plain statements, not a parameter block, so the text goes out as it stands without
    // EncodeSystem. The name contains a subfolder, which is why that folder was created at the
    // start. The table refers to sparks.psys and puff.psys from this same list.
    files.emplace_back("contacteffects/contacteffects.ini", std::vector<uint8_t>(contacts.begin(), contacts.end()));
    // Ends at the first file that cannot be written; WriteWhole has already said which one. Files
    // written before it stay, and a new run simply overwrites them.
    for (const auto& [name, bytes] : files)
        if (!WriteWhole(folder / name, bytes))
            return 1;
    // Gets the game folder rather than data/particles, because the chime's files belong in
    // data/effects and data/sounds. It runs only after all the particle files were written, and
    // its result decides the exit code.
    return WriteSampleChime(argv[1]) ? 0 : 1;
}
