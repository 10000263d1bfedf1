// Vertex shader programs of version 1.1 as the device takes them: the program's own word encoding
// (written by D3DXAssembleShader, read back by CreateVertexShader), its translation into a GLSL
// vertex shader, and the vertex declarations that bind input registers by usage. A decoded program
// has passed every range check, so the translation can trust its register numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform
{

// Vertex declaration element types and usages, with Direct3D 9's numbers.
enum D3DDECLTYPE : uint8_t
{
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    D3DDECLTYPE_UBYTE4N = 8,
    D3DDECLTYPE_SHORT2N = 9,
    D3DDECLTYPE_SHORT4N = 10,
    D3DDECLTYPE_USHORT2N = 11,
    D3DDECLTYPE_USHORT4N = 12,
    D3DDECLTYPE_UNUSED = 17,
};

enum D3DDECLUSAGE : uint8_t
{
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_TESSFACTOR = 8,
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
    D3DDECLUSAGE_DEPTH = 12,
    D3DDECLUSAGE_SAMPLE = 13,
};

constexpr uint8_t D3DDECLMETHOD_DEFAULT = 0;

struct D3DVERTEXELEMENT9
{
    uint16_t Stream = 0;
    uint16_t Offset = 0;
    uint8_t Type = D3DDECLTYPE_FLOAT3;
    uint8_t Method = D3DDECLMETHOD_DEFAULT;
    uint8_t Usage = D3DDECLUSAGE_POSITION;
    uint8_t UsageIndex = 0;
};
static_assert(sizeof(D3DVERTEXELEMENT9) == 8);

// The element that ends a declaration's list.
constexpr D3DVERTEXELEMENT9 D3DDECL_END{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
constexpr uint32_t MAXD3DDECLLENGTH = 64;

// Bytes one element of the type takes in a vertex; 0 for a type the device does not read.
uint32_t DeclarationTypeSize(uint8_t type);

// Limits of version 1.1.
constexpr uint32_t VS_CONSTANT_COUNT = 96;
constexpr uint32_t VS_TEMP_COUNT = 12;
constexpr uint32_t VS_INPUT_COUNT = 16;
constexpr uint32_t VS_TEXCOORD_OUTPUT_COUNT = 8;
constexpr uint32_t VS_COLOR_OUTPUT_COUNT = 2;
constexpr uint32_t VS_INSTRUCTION_SLOTS = 128;
// The largest encoding: header, declarations, definitions, instructions of four operands, end.
constexpr size_t VS_MAX_PROGRAM_BYTES =
    4 * (3 + VS_INPUT_COUNT + 5 * VS_CONSTANT_COUNT + 5 * VS_INSTRUCTION_SLOTS + 1);

enum class VsOp : uint8_t
{
    Nop,
    Mov,
    Add,
    Sub,
    Mad,
    Mul,
    Rcp,
    Rsq,
    Dp3,
    Dp4,
    Min,
    Max,
    Slt,
    Sge,
    Exp,
    Log,
    Lit,
    Dst,
    Expp,
    Logp,
    Frc,
    M4x4,
    M4x3,
    M3x4,
    M3x3,
    M3x2,
    Count
};

struct VsOpInfo
{
    const char* name;
    uint8_t sources;
    uint8_t slots;
    bool scalar; // reads one component of its source (the w after the swizzle)
};
const VsOpInfo& GetVsOpInfo(VsOp op);

enum class VsReg : uint8_t
{
    Temp,     // r0 to r11
    Input,    // v0 to v15
    Const,    // c0 to c95, or c[a0.x + index]
    Address,  // a0 (written by mov, read only as a constant index)
    Position, // oPos
    Color,    // oD0, oD1
    TexCoord, // oT0 to oT7
    Fog,      // oFog
    Count
};

// Swizzles take two bits per component, x in the low bits: 0xE4 is .xyzw.
constexpr uint8_t VS_SWIZZLE_IDENTITY = 0xE4;
constexpr uint8_t VS_MASK_ALL = 0xF;

struct VsOperand
{
    VsReg reg = VsReg::Temp;
    uint8_t index = 0;
    uint8_t mask = VS_MASK_ALL;            // destinations
    uint8_t swizzle = VS_SWIZZLE_IDENTITY; // sources
    bool negate = false;
    bool relative = false; // c[a0.x + index]
};

struct VsInstruction
{
    VsOp op = VsOp::Nop;
    VsOperand dest;
    VsOperand src[3];
};

struct VsDeclaration
{
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
    uint8_t reg = 0;
    uint8_t mask = VS_MASK_ALL;
};

// A constant given its value by the program (def): it wins over the device's constant.
struct VsConstantDefinition
{
    uint8_t reg = 0;
    float value[4] = {};
};

struct VertexProgram
{
    uint32_t version = 0xFFFE0101u;
    std::vector<VsDeclaration> declarations;
    std::vector<VsConstantDefinition> definitions;
    std::vector<VsInstruction> instructions;
};

std::vector<uint32_t> EncodeVertexProgram(const VertexProgram& program);
// Reads an encoded program of the given number of bytes; false for anything that is not a whole,
// well-formed program (wrong version, counts, register kinds or numbers, trailing bytes).
bool DecodeVertexProgram(const void* data, size_t bytes, VertexProgram& program);

// The GLSL 3.30 vertex shader of a program. Inputs are attributes at the locations of their v
// registers; constants are the uniform array "c"; "uViewport" holds the viewport's x, y, width and
// height for Direct3D's pixel centres. Outputs: vDiffuse, vSpecular (clamped to 0..1), vTex[4] and
// vFog, as the fixed-function pixel stages read them.
std::string TranslateVertexProgram(const VertexProgram& program);

// A program decoded and translated once, shared by every shader object made from the same bytes.
struct TranslatedVertexProgram
{
    VertexProgram program;
    std::string glsl;
    // Registers of v by declaration usage, (usage << 8 | index) -> register.
    std::map<uint32_t, uint8_t> inputs;
};

// Programs by their bytes. Thread-safe; entries live as long as the cache or a holder.
class VertexProgramCache
{
public:
    // The translated program of these bytes, decoded and translated on first use; null when the
    // bytes are not a program.
    std::shared_ptr<const TranslatedVertexProgram> Get(const void* data, size_t bytes);
    size_t GetSize();
    void Clear();

private:
    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<const TranslatedVertexProgram>> m_programs;
};

} // namespace platform
