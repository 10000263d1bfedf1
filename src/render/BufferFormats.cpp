/*
 * Packs mesh vertices and indices into vertex-buffer formats and reads single values back out of
 * packed vertices. Each format is a table row pointing at a layout, a list of slots, and one class
 * serves all the rows: it writes through code unrolled from the slots and reads by looking the
 * same slots up. Raw values come from a translator that addresses the geometry by section and
 * vertex. The quantised slots depend on the source's compression values, which
 * FillSourceCompression derives from the geometry; these must be set before packing and unchanged
 * when a vertex is read back.
 */
#include "render/BufferFormats.h"

#include "core/Log.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/RenderableSource.h"
#include "platform/d3d9/D3D9.h"
#include "render/D3DRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <span>
#include <utility>

using namespace platform;

namespace
{

// About 1 / 32767.5: 65535 steps cover a span of 2, from -1 to 1, before scaling by the box size.
constexpr float Q16_STEP = 0.000030518f;
// About 1 / 65535: the steps cover 0 to 1.
constexpr float L16_STEP = 0.000015259f;
constexpr uint32_t WHITE = 0xFFFFFFFFu;
// A D3DCOLOR element delivers its red byte as x, so this word is a weight of 1.0 in the first
// component and 0 in the others.
constexpr uint32_t BLEND_WEIGHTS_DEFAULT = 0x00FF0000u;

// Null until SetVBGeometryFactory installs one; ConvertSourceGeometry does nothing while it is
// null.
VBGeometryFactory g_vbGeometryFactory = nullptr;

// Truncation of a non-negative value into an unsigned range; out-of-range values are clamped so a
// source outside its compression box never converts out of range.
uint32_t Truncate(float value, uint32_t maximum)
{
    // Written as a negated test so that NaN also ends up as 0; converting NaN to an integer is
    // undefined.
    if (!(value > 0.0f))
        return 0;
    if (value >= float(maximum))
        return maximum;
    return uint32_t(value);
}

// Low byte first whatever the host's order: 0x1234 is stored as 34 12.
void Put16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

uint16_t Get16(const uint8_t* at)
{
    return uint16_t(at[0] | at[1] << 8);
}

// Copied with memcpy, so the address needs no alignment; the bytes are in the host's order.
void Put32(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}

uint32_t Get32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// A D3DCOLOR element reaches the shader with byte 2 as x and byte 0 as z. Swapping the two in
// memory cancels that: bytes 1 2 3 4 are stored as 3 2 1 4 and arrive as x, y, z, w = 1, 2, 3, 4
// over 255.
void SwapGroup(uint8_t* group)
{
    std::swap(group[0], group[2]);
}

// A group read back in the order it was written (bytes 0 and 2 swapped again).
void Unswapped(const uint8_t* group, uint8_t out[4])
{
    out[0] = group[2];
    out[1] = group[1];
    out[2] = group[0];
    out[3] = group[3];
}

// Channel 2 is the second texture coordinate set; its presence decides what the shared lightmap
// and colour slots hold.
bool HasLightmap(const CGeometryBuffer* geometry)
{
    return geometry && geometry->HasChannel(2);
}

const CGeometryBuffer* GeometryOf(const CRenderableSource* source)
{
    return source ? source->GetGeometryBuffer() : nullptr;
}

// The overbright mode in force at this moment is baked into the bytes; vertices already written
// keep the encoding they were given.
uint32_t EncodedColor(CVBTranslator& translator, int32_t section, int32_t vertex)
{
    CColor color;
    translator.GetColor(&color, section, vertex);
    return GetOverbrightMode().m_encode(color.m_value);
}

void ReadFloats(const uint8_t* at, float* out, int count)
{
    std::memcpy(out, at, size_t(count) * sizeof(float));
}

// The caller's output for channel 1 must be a CColor, while the other channels take two floats.
void PutColor(void* out, uint32_t value)
{
    static_cast<CColor*>(out)->m_value = value;
}

void PutZeroUV(void* out)
{
    static_cast<float*>(out)[0] = 0.0f;
    static_cast<float*>(out)[1] = 0.0f;
}

// Undoes PackQ16 for the texture box, q * (o * step) - o. With o = 2, a stored 65535 gives about 2
// and a stored 0 gives -2. The source must not be null.
void ReadQ16TexCoord(const uint8_t* at, const CRenderableSource* source, float* out)
{
    uint8_t g[4];
    Unswapped(at, g);
    const C2DVector& o = source->m_compression.m_texOffset;
    out[0] = float(Get16(g)) * (o.x * Q16_STEP) - o.x;
    out[1] = float(Get16(g + 2)) * (o.y * Q16_STEP) - o.y;
}

// Needs no source, since lightmap coordinates use the fixed range 0 to 1 rather than a box.
void ReadL16(const uint8_t* at, float* out)
{
    uint8_t g[4];
    Unswapped(at, g);
    out[0] = float(Get16(g)) * L16_STEP;
    out[1] = float(Get16(g + 2)) * L16_STEP;
}

// What one slot of a vertex holds; the formats differ only in which slots they have and where.
enum class ESlot : uint8_t
{
    FloatPosition,          // 12 bytes
    FloatNormal,            // 12 bytes
    FloatUV0,               // 8 bytes, channel 0
    FloatUV2,               // 8 bytes, channel 2
    Color,                  // the encoded vertex colour
    Q16Position,            // 8 bytes: x, y, z in the source's position box and a zero word
    Q16UV0,                 // channel 0 in the source's texture box
    N8Normal,               // the normal's bytes and 128
    Neutral,                // four bytes of 128: the unused tangent frame
    Blend,                  // 8 bytes: weights and indices, the default weight when unskinned
    WaveColor,              // the raw vertex colour for sources with wave data, else 0
    LightmapOrColor,        // channel 2 in L16 with lightmaps, else the encoded colour
    LightmapOrColorOrWhite, // the same, but white when the geometry has no colours either
    FacingOffset,           // the facing vector scaled into bytes, in delivery order
};

using enum ESlot;

// Packed groups are stored with their bytes 0 and 2 swapped (all four-byte groups of a slot).
enum ESwap : uint8_t
{
    SWAP_NEVER,
    SWAP_ALWAYS,
    // Swapped only when the geometry has channel 2; otherwise the word is stored as it stands.
    SWAP_WITH_LIGHTMAP,
};

// A value's kind and its byte offset from the start of the vertex; swap holds an ESwap value.
struct SSlot
{
    ESlot kind;
    uint8_t offset;
    uint8_t swap;
};

// The parts of a D3DVERTEXELEMENT9 that differ between elements; CreateDeclaration adds stream 0
// and the default method.
struct SDeclarationElement
{
    uint8_t offset;
    uint8_t type;
    uint8_t usage;
    uint8_t usageIndex;
};

// Three descriptions of the same bytes: the slots drive writing and reading, the declaration tells
// Direct3D the offsets and types, and the shader text names the matching usages. Nothing checks
// them against each other, so they must be changed together.
struct SLayout
{
    std::span<const SSlot> slots;
    // Empty for the layouts that work by their FVF code alone.
    std::span<const SDeclarationElement> declaration;
    // Vertex-shader inputs; empty for fixed-function layouts.
    const char* shaderInputs;
    // Must be the WriteLayout instance for this layout's own slots, because reading goes through
    // the slots and writing through this pointer.
    void (*write)(CVBTranslator& translator, int32_t section, int32_t vertex, bool lightmap, uint8_t* at);
};

// The stride must cover the last slot of the layout, as vertices are written at multiples of it.
struct SFormatRow
{
    const char* name;
    int32_t id;
    // Zero for the packed rows, whose layouts all carry a declaration.
    uint32_t fvf;
    uint32_t stride;
    bool software;
    // Null for the formats the scene draw context fills itself.
    const SLayout* layout;
};

// Writes one slot and then swaps its four-byte groups if the slot asks for it. The float kinds
// return early, so a swap flag on them would have no effect. Source and geometry must not be null;
// WriteVertex checks both before it gets here.
[[gnu::always_inline]] inline void WriteSlot(const SSlot& slot, CVBTranslator& translator, int32_t section, int32_t vertex, bool lightmap,
               uint8_t* vertexBytes)
{
    uint8_t* at = vertexBytes + slot.offset;
    const CRenderableSource& source = *translator.GetSource();
    const SourceCompression& c = source.m_compression;
    // The number of four-byte groups to swap; the eight-byte kinds raise it to 2.
    uint32_t groups = 1;
    switch (slot.kind)
    {
    case FloatPosition:
    case FloatNormal:
    {
        C3DVector v;
        if (slot.kind == FloatPosition)
            translator.GetPosition(section, vertex, v);
        else
            translator.GetNormal(section, vertex, v);
        // Goes through a plain array, so the twelve bytes do not depend on how C3DVector is laid
        // out.
        const float values[3] = {v.x, v.y, v.z};
        std::memcpy(at, values, sizeof(values));
        return;
    }
    case FloatUV0:
        translator.GetTexCoord(section, vertex, 0, at);
        return;
    case FloatUV2:
        translator.GetTexCoord(section, vertex, 2, at);
        return;
    case Color:
        Put32(at, EncodedColor(translator, section, vertex));
        break;
    case Q16Position:
    {
        C3DVector p;
        translator.GetPosition(section, vertex, p);
        Put16(at, PackQ16(p.x, c.m_positionOffset.x, c.m_positionScale.x));
        Put16(at + 2, PackQ16(p.y, c.m_positionOffset.y, c.m_positionScale.y));
        Put16(at + 4, PackQ16(p.z, c.m_positionOffset.z, c.m_positionScale.z));
        // Fills the second group. After the swap, z's low byte lies at offset 6 and its high byte
        // at 5, with zeros at 4 and 7.
        Put16(at + 6, 0);
        groups = 2;
        break;
    }
    case Q16UV0:
    {
        float uv[2] = {0.0f, 0.0f};
        translator.GetTexCoord(section, vertex, 0, uv);
        Put16(at, PackQ16(uv[0], c.m_texOffset.x, c.m_texScale.x));
        Put16(at + 2, PackQ16(uv[1], c.m_texOffset.y, c.m_texScale.y));
        break;
    }
    case N8Normal:
    {
        C3DVector n;
        translator.GetNormal(section, vertex, n);
        at[0] = PackN8(n.x);
        at[1] = PackN8(n.y);
        at[2] = PackN8(n.z);
        // 128 is what PackN8 gives for 0, so the fourth component decodes to nearly zero.
        at[3] = 128;
        break;
    }
    case Neutral:
        std::memset(at, 128, 4);
        break;
    case Blend:
    {
        uint32_t weights = 0;
        uint32_t indices = 0;
        if (source.m_hasSkinData)
            translator.GetBlendWeights(section, vertex, weights, indices);
        // Reached by unskinned sources and by skinned vertices whose weights are all zero. Both
        // get full weight on index 0, as a vertex without any weight would follow no bone.
        if (weights == 0)
        {
            weights = BLEND_WEIGHTS_DEFAULT;
            indices = 0;
        }
        Put32(at, weights);
        Put32(at + 4, indices);
        groups = 2;
        break;
    }
    case WaveColor:
    {
        // Unlike the Color slot, this word does not pass through the overbright encoding.
        CColor color(0u);
        if (source.HasWaveData())
            translator.GetWarpColor(&color, section, vertex);
        Put32(at, color.m_value);
        break;
    }
    case LightmapOrColor:
    case LightmapOrColorOrWhite:
        if (lightmap)
        {
            // Packed over 0 to 1 without a box, so coordinates outside that range are clamped and
            // cannot tile.
            float uv[2] = {0.0f, 0.0f};
            translator.GetTexCoord(section, vertex, 2, uv);
            Put16(at, PackL16(uv[0]));
            Put16(at + 2, PackL16(uv[1]));
        }
        else if (slot.kind == LightmapOrColor || (translator.GetGeometry() && translator.GetGeometry()->HasChannel(1)))
            Put32(at, EncodedColor(translator, section, vertex));
        else
            Put32(at, WHITE);
        break;
    case FacingOffset:
    {
        C3DVector facing;
        translator.GetVertexVector(section, vertex, facing);
        // Maps the vector to bytes around 128. With a facing scale of 0.5 the factor is 64: a
        // component of 1 becomes 192, -2 becomes 0, and 2 would be 256 and is clamped to 255.
        float scale = c.m_facingScale * 128.0f;
        auto offsetByte = [scale](float value) { return uint8_t(Truncate(value * scale + 128.0f, 255)); };
        // Written z, y, x, which is already the order that D3DCOLOR delivery turns into x, y, z; a
        // swap flag on this slot would undo it.
        at[0] = offsetByte(facing.z);
        at[1] = offsetByte(facing.y);
        at[2] = offsetByte(facing.x);
        at[3] = 128;
        break;
    }
    }
    // Each group is swapped on its own, so an eight-byte slot exchanges bytes 0 and 2, then 4 and
    // 6.
    if (slot.swap == SWAP_ALWAYS || (slot.swap == SWAP_WITH_LIGHTMAP && lightmap))
        for (uint32_t g = 0; g < groups; ++g)
            SwapGroup(at + g * 4);
}

// A layout's writer: its slots unrolled at compile time, so each slot's kind and swap fold into
// straight-line code instead of a switch per slot and vertex.
template <const auto& Slots>
void WriteLayout(CVBTranslator& translator, int32_t section, int32_t vertex, bool lightmap, uint8_t* at)
{
    // The fold over the comma operator calls WriteSlot once per slot, in array order.
    [&]<size_t... I>(std::index_sequence<I...>)
    { (WriteSlot(Slots[I], translator, section, vertex, lightmap, at), ...); }(std::make_index_sequence<std::size(Slots)>{});
}

constexpr uint8_t COLOR = D3DDECLTYPE_D3DCOLOR;
constexpr uint8_t FLOAT2 = D3DDECLTYPE_FLOAT2;
constexpr uint8_t FLOAT3 = D3DDECLTYPE_FLOAT3;
constexpr uint8_t POSITION = D3DDECLUSAGE_POSITION;
constexpr uint8_t NORMAL = D3DDECLUSAGE_NORMAL;
constexpr uint8_t TEXCOORD = D3DDECLUSAGE_TEXCOORD;
constexpr uint8_t WEIGHT = D3DDECLUSAGE_BLENDWEIGHT;
constexpr uint8_t INDICES = D3DDECLUSAGE_BLENDINDICES;


constexpr SSlot BASIC_SLOTS[] = {{FloatPosition, 0, SWAP_NEVER}, {FloatNormal, 12, SWAP_NEVER}, {FloatUV0, 24, SWAP_NEVER}};
constexpr SDeclarationElement BASIC_DECLARATION[] = {
    {0, FLOAT3, POSITION, 0}, {12, FLOAT3, NORMAL, 0}, {24, FLOAT2, TEXCOORD, 0}};
// Register numbers keep their role across the layouts with shader text: texture coordinates arrive
// in v2 and normals, where there are any, in v3, under whatever usage they are declared.
constexpr SLayout BASIC = {BASIC_SLOTS, BASIC_DECLARATION, "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\n", &WriteLayout<BASIC_SLOTS>};

// No declaration and no shader text: the row's FVF code describes these 36 bytes (12 + 12 + 4 +
// 8).
constexpr SSlot VC_SLOTS[] = {
    {FloatPosition, 0, SWAP_NEVER}, {FloatNormal, 12, SWAP_NEVER}, {Color, 24, SWAP_NEVER}, {FloatUV0, 28, SWAP_NEVER}};
constexpr SLayout VC = {VC_SLOTS, {}, "", &WriteLayout<VC_SLOTS>};

// Has two coordinate sets but no colour slot, so reading channel 1 yields white.
constexpr SSlot VC_T2_SLOTS[] = {
    {FloatPosition, 0, SWAP_NEVER}, {FloatNormal, 12, SWAP_NEVER}, {FloatUV0, 24, SWAP_NEVER}, {FloatUV2, 32, SWAP_NEVER}};
constexpr SLayout VC_T2 = {VC_T2_SLOTS, {}, "", &WriteLayout<VC_T2_SLOTS>};

// 32 bytes: position 8, texture 4, normal 4, neutral 4, blend 8, wave 4. The blend and wave words
// are whole 32-bit values and stay unswapped, unlike the groups built byte by byte.
constexpr SSlot PACKED32_SLOTS[] = {{Q16Position, 0, SWAP_ALWAYS}, {Q16UV0, 8, SWAP_ALWAYS},
                                    {N8Normal, 12, SWAP_ALWAYS},   {Neutral, 16, SWAP_ALWAYS},
                                    {Blend, 20, SWAP_NEVER},       {WaveColor, 28, SWAP_NEVER}};
// The normal at 12 is declared as the tangent and the neutral bytes at 16 as the binormal, so the
// shader text has to use those usages too. The two halves of the position are POSITION 0 (x and y)
// and POSITION 1 (z).
constexpr SDeclarationElement PACKED32_DECLARATION[] = {
    {0, COLOR, POSITION, 0},  {4, COLOR, POSITION, 1}, {8, COLOR, TEXCOORD, 0},
    {12, COLOR, D3DDECLUSAGE_TANGENT, 0}, {16, COLOR, D3DDECLUSAGE_BINORMAL, 0},
    {20, COLOR, WEIGHT, 0},   {24, COLOR, INDICES, 0}, {28, COLOR, WEIGHT, 1}};
constexpr SLayout PACKED32 = {PACKED32_SLOTS, PACKED32_DECLARATION,
                              "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_tangent0 v3\r\n"
                              "dcl_binormal0 v4\r\ndcl_blendweight0 v11\r\ndcl_blendindices0 v12\r\n"
                              "dcl_blendweight1 v15\r\n", &WriteLayout<PACKED32_SLOTS>};

// The wave word is swapped along with the lightmap coordinates before it. It is declared as the
// second blend weight, the input the shaders read it from (v15), as in the 32-byte format.
constexpr SSlot PACKED24_SLOTS[] = {{Q16Position, 0, SWAP_ALWAYS},     {N8Normal, 8, SWAP_ALWAYS},
                                    {Q16UV0, 12, SWAP_ALWAYS},         {LightmapOrColor, 16, SWAP_ALWAYS},
                                    {WaveColor, 20, SWAP_WITH_LIGHTMAP}};
// The shared lightmap or colour word at 16 is declared as the second texture coordinate in both
// cases; the declaration does not change with the geometry.
constexpr SDeclarationElement PACKED24_DECLARATION[] = {{0, COLOR, POSITION, 0}, {4, COLOR, POSITION, 1},
                                                        {8, COLOR, NORMAL, 0},   {12, COLOR, TEXCOORD, 0},
                                                        {16, COLOR, TEXCOORD, 1}, {20, COLOR, WEIGHT, 1}};
constexpr SLayout PACKED24 = {PACKED24_SLOTS, PACKED24_DECLARATION,
                              "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\n"
                              "dcl_texcoord1 v14\r\ndcl_blendweight1 v15\r\n", &WriteLayout<PACKED24_SLOTS>};

// Keeps the position in full floats, so only the texture coordinates depend on the compression
// box.
constexpr SSlot FACING32_SLOTS[] = {{FloatPosition, 0, SWAP_NEVER},        {N8Normal, 12, SWAP_ALWAYS},
                                    {Q16UV0, 16, SWAP_ALWAYS},             {LightmapOrColor, 20, SWAP_WITH_LIGHTMAP},
                                    {FacingOffset, 24, SWAP_NEVER},        {WaveColor, 28, SWAP_NEVER}};
// The facing offset is declared as a second position and read from v5, not from v1 as the second
// half of a packed position is. The shared word at 20 uses the colour usage here but still arrives
// in v14.
constexpr SDeclarationElement FACING32_DECLARATION[] = {
    {0, FLOAT3, POSITION, 0}, {12, COLOR, NORMAL, 0},   {16, COLOR, TEXCOORD, 0},
    {20, COLOR, D3DDECLUSAGE_COLOR, 0}, {24, COLOR, POSITION, 1}, {28, COLOR, WEIGHT, 1}};
constexpr SLayout FACING32 = {FACING32_SLOTS, FACING32_DECLARATION,
                              "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\ndcl_color0 v14\r\n"
                              "dcl_position1 v5\r\ndcl_blendweight1 v15\r\n", &WriteLayout<FACING32_SLOTS>};

// The smallest layout with a normal, 8 + 4 + 4 bytes. It has no slot for channels 1 and 2, which
// therefore read as white and (0, 0).
constexpr SSlot PACKED16_SLOTS[] = {
    {Q16Position, 0, SWAP_ALWAYS}, {Q16UV0, 8, SWAP_ALWAYS}, {N8Normal, 12, SWAP_ALWAYS}};
constexpr SDeclarationElement PACKED16_DECLARATION[] = {
    {0, COLOR, POSITION, 0}, {4, COLOR, POSITION, 1}, {8, COLOR, TEXCOORD, 0}, {12, COLOR, NORMAL, 0}};
constexpr SLayout PACKED16 = {PACKED16_SLOTS, PACKED16_DECLARATION,
                              "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_normal0 v3\r\n", &WriteLayout<PACKED16_SLOTS>};

// The 16-byte layout followed by the eight blend bytes; the texture coordinates and normal keep
// their offsets.
constexpr SSlot PACKED24S_SLOTS[] = {{Q16Position, 0, SWAP_ALWAYS}, {Q16UV0, 8, SWAP_ALWAYS},
                                     {N8Normal, 12, SWAP_ALWAYS},   {Blend, 16, SWAP_NEVER}};
constexpr SDeclarationElement PACKED24S_DECLARATION[] = {{0, COLOR, POSITION, 0}, {4, COLOR, POSITION, 1},
                                                         {8, COLOR, TEXCOORD, 0}, {12, COLOR, NORMAL, 0},
                                                         {16, COLOR, WEIGHT, 0},  {20, COLOR, INDICES, 0}};
constexpr SLayout PACKED24S = {PACKED24S_SLOTS, PACKED24S_DECLARATION,
                               "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_normal0 v3\r\n"
                               "dcl_blendweight0 v11\r\ndcl_blendindices0 v12\r\n", &WriteLayout<PACKED24S_SLOTS>};

// Float positions with packed attributes. The last slot falls back to white, so geometry without
// colours or lightmaps is not asked for a colour.
constexpr SSlot PACKED24W_SLOTS[] = {{FloatPosition, 0, SWAP_NEVER}, {N8Normal, 12, SWAP_ALWAYS},
                                     {Q16UV0, 16, SWAP_ALWAYS},
                                     {LightmapOrColorOrWhite, 20, SWAP_WITH_LIGHTMAP}};
constexpr SDeclarationElement PACKED24W_DECLARATION[] = {
    {0, FLOAT3, POSITION, 0}, {12, COLOR, NORMAL, 0}, {16, COLOR, TEXCOORD, 0}, {20, COLOR, TEXCOORD, 1}};
constexpr SLayout PACKED24W = {PACKED24W_SLOTS, PACKED24W_DECLARATION,
                               "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\ndcl_texcoord1 v14\r\n", &WriteLayout<PACKED24W_SLOTS>};

// Position and texture coordinates only, 12 + 4 bytes; no normal is written.
constexpr SSlot PACKED16W_SLOTS[] = {{FloatPosition, 0, SWAP_NEVER}, {Q16UV0, 12, SWAP_ALWAYS}};
constexpr SDeclarationElement PACKED16W_DECLARATION[] = {{0, FLOAT3, POSITION, 0}, {12, COLOR, TEXCOORD, 0}};
constexpr SLayout PACKED16W = {PACKED16W_SLOTS, PACKED16W_DECLARATION, "dcl_position0 v0\r\ndcl_texcoord0 v2\r\n", &WriteLayout<PACKED16W_SLOTS>};

// The 24 formats in id order; a software twin keeps the hardware layout under the next id. Ids 15
// and 19 keep the 32-byte packed layout whatever their names say.
constexpr SFormatRow FORMATS[BUFFER_FORMAT_COUNT] = {
    {"CTLBuffer", 0, 0x2C4, 40, false, nullptr},
    {"CLineBuffer", 1, 0xC2, 20, false, nullptr},
    {"CBasicSourceBuffer", 2, 0x112, 32, false, &BASIC},
    {"CBasicSourceBufferSoftware", 3, 0x112, 32, true, &BASIC},
    {"CSourceVCBuffer", 4, 0x152, 36, false, &VC},
    {"CSourceVCBufferSoftware", 5, 0x152, 36, true, &VC},
    {"CSourceVCBufferT2", 6, 0x212, 40, false, &VC_T2},
    {"CSourceVCBufferT2Software", 7, 0x212, 40, true, &VC_T2},
    {"CQuadVertBuffer", 8, 0x242, 32, false, nullptr},
    {"CQuadVertBufferSoftware", 9, 0x242, 32, true, nullptr},
    {"CPackedBuffer32", 10, 0, 32, false, &PACKED32},
    {"CPackedBuffer32Soft", 11, 0, 32, true, &PACKED32},
    {"CPackedBuffer24", 12, 0, 24, false, &PACKED24},
    {"CPackedBuffer24Soft", 13, 0, 24, true, &PACKED24},
    {"CFacingBuffer32", 14, 0, 32, false, &FACING32},
    {"CFacingBuffer32Soft", 15, 0, 32, true, &PACKED32},
    {"CPackedBuffer16", 16, 0, 16, false, &PACKED16},
    {"CPackedBuffer16Soft", 17, 0, 16, true, &PACKED16},
    {"CPackedBuffer24S", 18, 0, 24, false, &PACKED24S},
    {"CPackedBuffer24SSoft", 19, 0, 32, true, &PACKED32},
    {"CPackedBuffer24W", 20, 0, 24, false, &PACKED24W},
    {"CPackedBuffer24WSoft", 21, 0, 24, true, &PACKED24W},
    {"CPackedBuffer16W", 22, 0, 16, false, &PACKED16W},
    {"CPackedBuffer16WSoft", 23, 0, 16, true, &PACKED16W},
};

// Returns the first slot, in layout order, whose kind is in the list, or null when there is none
// or the row has no layout. The pointer refers to a constant array and stays valid for the whole
// run.
const SSlot* FindSlot(const SLayout* layout, std::initializer_list<ESlot> kinds)
{
    if (layout)
        for (const SSlot& slot : layout->slots)
            if (std::find(kinds.begin(), kinds.end(), slot.kind) != kinds.end())
                return &slot;
    return nullptr;
}

// One vertex format, described by its row.
class CTableBuffer final : public CBufferInterface
{
public:
    // Looks the slots up once, so reads need no search. A shared lightmap and colour slot is found
    // by both m_color and m_uv2; which of the two it really holds is decided at each read from the
    // geometry's channels.
    explicit CTableBuffer(const SFormatRow& row)
        : m_row(row),
          m_position(FindSlot(row.layout, {FloatPosition, Q16Position})),
          m_uv0(FindSlot(row.layout, {FloatUV0, Q16UV0})),
          m_color(FindSlot(row.layout, {Color, LightmapOrColor, LightmapOrColorOrWhite})),
          m_uv2(FindSlot(row.layout, {FloatUV2, LightmapOrColor, LightmapOrColorOrWhite})),
          m_lightmapMatters(row.layout && std::any_of(row.layout->slots.begin(), row.layout->slots.end(),
                                                      [](const SSlot& slot)
                                                      {
                                                          return slot.kind == LightmapOrColor ||
                                                                 slot.kind == LightmapOrColorOrWhite ||
                                                                 slot.swap == SWAP_WITH_LIGHTMAP;
                                                      }))
    {
    }
    int32_t GetFormatId() const override { return m_row.id; }
    uint32_t GetFVF() const override { return m_row.fvf; }
    uint32_t GetStride() const override { return m_row.stride; }
    bool IsSoftwareProcessing() const override { return m_row.software; }

    // Expands the compact elements into Direct3D's form. Rows without a declaration return early
    // and leave the format with none.
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        if (!m_row.layout || m_row.layout->declaration.empty())
            return;
        std::vector<D3DVERTEXELEMENT9> elements;
        for (const SDeclarationElement& e : m_row.layout->declaration)
            elements.push_back({0, e.offset, e.type, D3DDECLMETHOD_DEFAULT, e.usage, e.usageIndex});
        // The API takes no element count; it reads until this end marker.
        elements.push_back(D3DDECL_END);
        MakeDeclaration(device, elements.data());
    }
    void AppendShaderInputs(std::string& text) const override
    {
        if (m_row.layout)
            text += m_row.layout->shaderInputs;
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        // Rows without a layout write nothing, leaving the destination bytes as they were.
        if (!m_row.layout)
            return;
        // Every slot reads the source's compression and some its geometry's channels.
        if (!translator.GetSource() || !translator.GetGeometry())
        {
            DebugPrintf("CBufferInterface: a source without geometry cannot be packed as %s\n", m_row.name);
            return;
        }
        // Asked only by the layouts whose bytes it changes.
        bool lightmap = m_lightmapMatters && HasLightmap(translator.GetGeometry());
        m_row.layout->write(translator, section, vertex, lightmap, at);
    }
    // Leaves the output untouched when the format has no position slot. Float positions ignore the
    // source, but packed ones need it for the box they were written with.
    void ReadPosition(const uint8_t* packed, const CRenderableSource* source, C3DVector& out) const override
    {
        if (!m_position)
            return;
        const uint8_t* at = packed + m_position->offset;
        if (m_position->kind == FloatPosition)
        {
            float p[3];
            ReadFloats(at, p, 3);
            out = C3DVector(p[0], p[1], p[2]);
            return;
        }
        // The first group holds x and y, the second z and the zero word; each was swapped
        // separately and is restored separately.
        uint8_t a[4], b[4];
        Unswapped(at, a);
        Unswapped(at + 4, b);
        const C3DVector& o = source->m_compression.m_positionOffset;
        // With an offset of 10, a coordinate of 5 is stored as 49151 and comes back as about
        // 4.9999. The loss is at most about half a step, here 10 / 65535.
        out.x = float(Get16(a)) * (o.x * Q16_STEP) - o.x;
        out.y = float(Get16(a + 2)) * (o.y * Q16_STEP) - o.y;
        out.z = float(Get16(b)) * (o.z * Q16_STEP) - o.z;
    }
    // Channels 0 and 2 write two floats, channel 1 a colour. False means a row without a layout or
    // a channel outside 0 to 2; a channel the layout does not store still returns true, with white
    // or (0, 0) as its value.
    bool ReadChannel(const uint8_t* packed, const CRenderableSource* source, int32_t channel,
                     void* out) const override
    {
        if (!m_row.layout || channel < 0 || channel > 2)
            return false;
        // The packed bytes do not record whether they hold lightmap coordinates, so the source
        // must have the same channels now as when the vertex was written.
        bool lightmap = HasLightmap(GeometryOf(source));
        switch (channel)
        {
        case 0:
            // Used without a null test because each layout in the table has a slot for channel 0;
            // a new layout needs one too.
            if (m_uv0->kind == FloatUV0)
                ReadFloats(packed + m_uv0->offset, static_cast<float*>(out), 2);
            else
                ReadQ16TexCoord(packed + m_uv0->offset, source, static_cast<float*>(out));
            return true;
        case 1:
            // With lightmaps the shared slot holds coordinates, not a colour.
            if (m_color && (m_color->kind == Color || !lightmap))
                PutColor(out, Get32(packed + m_color->offset));
            else
                PutColor(out, WHITE);
            return true;
        default:
            if (m_uv2 && m_uv2->kind == FloatUV2)
                ReadFloats(packed + m_uv2->offset, static_cast<float*>(out), 2);
            else if (m_uv2 && lightmap)
                ReadL16(packed + m_uv2->offset, static_cast<float*>(out));
            else
                PutZeroUV(out);
            return true;
        }
    }

private:
    // Refers to an entry of the constant FORMATS table, which outlives the object.
    const SFormatRow& m_row;
    const SSlot* m_position;
    const SSlot* m_uv0;
    // The slots channels 1 and 2 read from, if any.
    const SSlot* m_color;
    // The same slot as m_color in the layouts where lightmap coordinates and colour share a word.
    const SSlot* m_uv2;
    // Some slot's bytes depend on whether the geometry has lightmap coordinates.
    bool m_lightmapMatters;
};

} // namespace

// Maps -offset..offset onto 0..65535 when scale is 1 / offset, as FillSourceCompression sets it;
// the 0.5 turns truncation into rounding. With offset 10 and scale 0.1, -10 gives 0, 0 gives 32768
// and 10 gives 65535. Values outside the box are clamped to its ends.
uint16_t PackQ16(float value, float offset, float scale)
{
    return uint16_t(Truncate((value + offset) * scale * 32767.5f + 0.5f, 65535));
}

// Maps -1..1 onto a byte: -1 gives 0, 0 gives 128 and 1 gives 255. Longer vectors are clamped per
// component, which bends their direction.
uint8_t PackN8(float value)
{
    return uint8_t(Truncate((value + 1.0f) * 127.5f + 0.5f, 255));
}

// Maps 0..1 onto 16 bits with rounding; 0.5 becomes 32768.
uint16_t PackL16(float value)
{
    return uint16_t(Truncate(value * 65535.0f + 0.5f, 65535));
}

// --- Translator ---

CVBTranslator::CVBTranslator(CRenderableSource* source)
    : m_source(source), m_geometry(source ? source->GetGeometryBuffer() : nullptr)
{
}

// Turns a section's own vertex number into one for the whole geometry: vertex 5 of a section
// starting at 100 is 105. Neither number is checked, and the geometry must not be null.
uint32_t CVBTranslator::Absolute(int32_t section, int32_t vertex) const
{
    return m_geometry->GetSectionFirstVertex(uint32_t(section)) + uint32_t(vertex);
}

void CVBTranslator::GetPosition(int32_t section, int32_t vertex, C3DVector& out) const
{
    m_geometry->GetVertexPosition(Absolute(section, vertex), out);
}

void CVBTranslator::GetNormal(int32_t section, int32_t vertex, C3DVector& out) const
{
    m_geometry->GetNormal(Absolute(section, vertex), out);
}

void CVBTranslator::GetVertexVector(int32_t section, int32_t vertex, C3DVector& out) const
{
    m_geometry->GetVertexFacingVector(Absolute(section, vertex), out);
}

// Writes four bytes for channel 1 (the unencoded colour) and eight for the others. The copies go
// through memcpy because WriteSlot passes the address inside the packed vertex directly.
void CVBTranslator::GetTexCoord(int32_t section, int32_t vertex, int32_t channel, void* out) const
{
    uint32_t v = Absolute(section, vertex);
    if (channel == 1)
    {
        CColor color;
        m_geometry->GetVertexColor(&color, v);
        std::memcpy(out, &color.m_value, 4);
        return;
    }
    C2DVector uv;
    m_geometry->GetUV(v, uv, uint32_t(channel));
    const float values[2] = {uv.x, uv.y};
    std::memcpy(out, values, sizeof(values));
}

CColor* CVBTranslator::GetColor(CColor* out, int32_t section, int32_t vertex) const
{
    return m_geometry->GetVertexColor(out, Absolute(section, vertex));
}

CColor* CVBTranslator::GetWarpColor(CColor* out, int32_t section, int32_t vertex) const
{
    return m_geometry->GetVertexWarpColor(out, Absolute(section, vertex));
}

void CVBTranslator::GetBlendWeights(int32_t section, int32_t vertex, uint32_t& weights,
                                    uint32_t& indices) const
{
    m_geometry->GetVertexBlend(Absolute(section, vertex), uint32_t(section), weights, indices);
}

// --- Interface ---

CBufferInterface::~CBufferInterface()
{
    ReleaseDeclaration();
}

// Clears the pointer after the release, so a second call, or the destructor after it, does not
// release the object twice.
void CBufferInterface::ReleaseDeclaration()
{
    if (m_declaration)
        m_declaration->Release();
    m_declaration = nullptr;
}

// The element list must finish with D3DDECL_END. The old declaration is dropped first, so calling
// this again replaces it, and a null device simply leaves the format without one.
void CBufferInterface::MakeDeclaration(IDirect3DDevice9* device, const void* elements)
{
    ReleaseDeclaration();
    if (!device)
        return;
    HRESULT result =
        device->CreateVertexDeclaration(static_cast<const D3DVERTEXELEMENT9*>(elements), &m_declaration);
    // Keeps the member null after a failure, so ReleaseDeclaration never acts on an object that
    // was not made.
    if (FAILED(result))
        m_declaration = nullptr;
}

// The rows are in id order, so a format's position in the returned vector equals its id. No
// declarations exist yet; CreateDeclaration has to be called on each format with a device.
std::vector<std::unique_ptr<CBufferInterface>> CreateBufferFormats()
{
    std::vector<std::unique_ptr<CBufferInterface>> formats;
    for (const SFormatRow& row : FORMATS)
        formats.push_back(std::make_unique<CTableBuffer>(row));
    return formats;
}

// Null when there is no rasterizer; the formats are reached through it.
const CBufferInterface* GetBufferFormat(int32_t id)
{
    CD3DRasterizer* rasterizer = GetD3DRasterizer();
    return rasterizer ? rasterizer->GetBufferFormat(id) : nullptr;
}

// Writes one section's vertices and indices. Both destinations are the start of the space for the
// whole geometry, not for the section: the section's own offsets are added here. An unknown
// section or a source without geometry writes nothing.
void FillSectionBuffers(CRenderableSource* source, int32_t section, uint8_t* vertexDestination,
                        uint16_t* indexDestination, const CBufferInterface& format)
{
    CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    if (!geometry || section < 0 || uint32_t(section) >= geometry->GetSectionCount())
        return;
    CVBTranslator translator(source);
    uint32_t s = uint32_t(section);
    uint32_t stride = format.GetStride();
    uint32_t firstVertex = geometry->GetSectionFirstVertex(s);
    uint32_t vertexCount = geometry->GetSectionVertexCount(s);
    uint32_t firstFace = geometry->GetSectionFirstFace(s);
    uint32_t faceCount = geometry->GetSectionFaceCount(s);
    // A section reaching past its geometry would write past the space locked for it.
    if (uint64_t(firstVertex) + vertexCount > geometry->GetVertexCount() ||
        uint64_t(firstFace) + faceCount > geometry->GetFaceCount())
    {
        DebugPrintf("FillSectionBuffers: section %d lies outside its geometry\n", section);
        return;
    }
    uint8_t* vertices = vertexDestination + size_t(firstVertex) * stride;
    // The vertex number stays relative to the section, because the translator adds the section's
    // first vertex itself.
    for (uint32_t v = 0; v < vertexCount; ++v)
        format.WriteVertex(translator, section, int32_t(v), vertices + size_t(v) * stride);
    // Three indices per face: a section whose first face is 10 starts at index 30.
    uint16_t* indices = indexDestination + size_t(firstFace) * 3;
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        // Gives the corners a defined value even if the call below leaves them unset.
        uint16_t corners[3] = {0xFFFF, 0xFFFF, 0xFFFF};
        geometry->GetFaceVertices(firstFace + f, corners);
        // Rebases the geometry's own vertex numbers onto the shared buffer: with a first vertex of
        // 1000, corners 0, 1, 2 become 1000, 1001, 1002. The sum is cut to 16 bits, so it has to
        // stay below 65536.
        for (int c = 0; c < 3; ++c)
            indices[f * 3 + c] = uint16_t(corners[c] + geometry->m_firstVertex);
    }
}

// Hands back the previous factory so that a caller can restore it; null switches the conversion
// off.
VBGeometryFactory SetVBGeometryFactory(VBGeometryFactory factory)
{
    VBGeometryFactory previous = g_vbGeometryFactory;
    g_vbGeometryFactory = factory;
    return previous;
}

// Sets everything the packed slots take from the source: the skin flag, the encoding box and the
// matching shader constants. Run it again when the geometry changes, then repack, since vertices
// written with the old box decode wrongly with the new one.
void FillSourceCompression(CRenderableSource* source)
{
    const CGeometryBuffer* geometry = GeometryOf(source);
    if (!geometry)
        return;
    // The Blend slot fetches weights only when this is set.
    source->m_hasSkinData = geometry->GetBoneCount() > 0;
    // Positions decode as q (o step) - o: the offset is the largest coordinate, from the bounds and
    // from every vertex (a vertex outside stale bounds would be clamped).
    const CBox& bounds = source->m_localBounds;
    // One magnitude serves all three axes: bounds from -3 to 2 with a vertex coordinate at -5 give
    // 5, hence an offset of 5 and a scale of 0.2.
    float position = 0.0f;
    for (const C3DVector& corner : {bounds.m_min, bounds.m_max})
        position = std::max({position, std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)});
    for (uint32_t v = 0; v < geometry->GetVertexCount(); ++v)
    {
        C3DVector p;
        geometry->GetVertexPosition(v, p);
        position = std::max({position, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    // Geometry collapsed onto the origin, or with an infinite coordinate, gets a box of 1, which
    // keeps the reciprocal below finite.
    if (!(position > 1e-6f) || !std::isfinite(position))
        position = 1.0f;
    // Texture coordinates likewise, within the source's largest coordinate magnitude.
    float texture = source->m_maxUV;
    // The coordinates themselves are not scanned, so one beyond m_maxUV is clamped when it is
    // packed. The negated test also catches NaN.
    if (!(texture > 1e-6f) || !std::isfinite(texture))
        texture = 1.0f;
    SourceCompression& c = source->m_compression;
    // The offset and scale must stay reciprocals: packing uses both, but reading back uses the
    // offset alone.
    c.m_positionOffset = C3DVector(position, position, position);
    c.m_positionScale = C3DVector(1.0f / position, 1.0f / position, 1.0f / position);
    c.m_texOffset = C2DVector(texture, texture);
    c.m_texScale = C2DVector(1.0f / texture, 1.0f / texture);
    // The vertex delivers each 16-bit quantity as its two bytes over 255.
    c.m_decompression[0] = 255.0f * position * Q16_STEP;
    // With a position box of 10 the first two constants are about 0.0778 and 10. Stored bytes 0
    // and 128 arrive as 0 and 128/255; (0 + 256 * 128/255) * 0.0778 - 10 is about 0, the
    // coordinate they encode.
    c.m_decompression[1] = position;
    c.m_decompression[2] = 255.0f * texture * Q16_STEP;
    c.m_decompression[3] = texture;
}

// Replaces a source's mesh geometry with a buffer made by the installed factory for the given
// format. Without a source or a factory it does nothing.
void ConvertSourceGeometry(CRenderableSource* source, const CBufferInterface* format)
{
    if (!source || !g_vbGeometryFactory)
        return;
    // Only a CMeshGeometry is converted; a source with no geometry or another kind of buffer is
    // left as it is.
    auto* mesh = dynamic_cast<CMeshGeometry*>(source->GetGeometryBuffer());
    if (!mesh)
        return;
    // A null result from the factory leaves the source with its present geometry.
    if (CGeometryBuffer* made = g_vbGeometryFactory(source, mesh, format))
        source->SetGeometry(made, true);
}
