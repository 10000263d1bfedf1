/*
 * Packs shader programs into 32-bit words, reads them back under range checks, renders them as
 * GLSL text and caches the results by the program's bytes. Encoder and decoder take operand counts
 * from one table, so both agree on how many words an instruction fills. VertexProgramCache::Get
 * joins the parts: look the bytes up, decode, translate, index the inputs by usage, store. The
 * translation builds each statement from small text helpers and relies on the decoder's checks
 * having run first. The cache map is the state kept between calls; a mutex guards it, while
 * decoding and translating run outside the lock.
 */
#include "platform/d3d9/VertexProgram.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace platform
{

namespace
{

// Indexed by VsOp, so the rows must stand in the enum's order; the assertion below catches a
// missing row but not two that changed places. The source count sets how many operand words are
// written and expected, so changing one alters the encoding.
constexpr VsOpInfo OP_INFO[] = {
    {"nop", 0, 1, false},  {"mov", 1, 1, false},  {"add", 2, 1, false},  {"sub", 2, 1, false},
    {"mad", 3, 1, false},  {"mul", 2, 1, false},  {"rcp", 1, 1, true},   {"rsq", 1, 1, true},
    {"dp3", 2, 1, false},  {"dp4", 2, 1, false},  {"min", 2, 1, false},  {"max", 2, 1, false},
    {"slt", 2, 1, false},  {"sge", 2, 1, false},  {"exp", 1, 1, true},   {"log", 1, 1, true},
    {"lit", 1, 1, false},  {"dst", 2, 1, false},  {"expp", 1, 1, true},  {"logp", 1, 1, true},
    {"frc", 1, 3, false},  {"m4x4", 2, 4, false}, {"m4x3", 2, 3, false}, {"m3x4", 2, 4, false},
    {"m3x3", 2, 3, false}, {"m3x2", 2, 2, false},
};
static_assert(std::size(OP_INFO) == size_t(VsOp::Count));

// Encoding: a version word, the total word count, a counts word (declarations, definitions,
// instructions), then one word per declaration, five per definition (register, four float bits),
// per instruction an opcode word (operation, operand count) and one word per operand, and an end word.
constexpr uint32_t END_WORD = 0x0000FFFFu;

// Bits 0-3 hold the register kind, 4-11 the index, 12-15 the mask, 16-23 the swizzle, 24 negate
// and 25 relative. Constant c5 with default mask and swizzle gives 2 | 5 << 4 | 0xF000 | 0xE40000
// = 0x00E4F052.
uint32_t PackOperand(const VsOperand& operand)
{
    return uint32_t(operand.reg) | uint32_t(operand.index) << 4 | uint32_t(operand.mask & 0xF) << 12 |
           uint32_t(operand.swizzle) << 16 | uint32_t(operand.negate) << 24 |
           uint32_t(operand.relative) << 25;
}

// Inverse of PackOperand. The register kind is cast unchecked and may lie outside VsReg;
// ValidInstruction turns such values down afterwards.
VsOperand UnpackOperand(uint32_t word)
{
    VsOperand operand;
    operand.reg = VsReg(word & 0xF);
    operand.index = uint8_t(word >> 4);
    operand.mask = uint8_t((word >> 12) & 0xF);
    operand.swizzle = uint8_t(word >> 16);
    operand.negate = ((word >> 24) & 1) != 0;
    operand.relative = ((word >> 25) & 1) != 0;
    return operand;
}

// Rows a matrix macro reads from its second source.
uint32_t MatrixRows(VsOp op)
{
    switch (op)
    {
    case VsOp::M4x4:
    case VsOp::M3x4:
        return 4;
    case VsOp::M4x3:
    case VsOp::M3x3:
        return 3;
    case VsOp::M3x2:
        return 2;
    default:
        return 0;
    }
}

uint32_t RegisterLimit(VsReg reg)
{
    switch (reg)
    {
    case VsReg::Temp:
        return VS_TEMP_COUNT;
    case VsReg::Input:
        return VS_INPUT_COUNT;
    case VsReg::Const:
        return VS_CONSTANT_COUNT;
    case VsReg::Color:
        return VS_COLOR_OUTPUT_COUNT;
    case VsReg::TexCoord:
        return VS_TEXCOORD_OUTPUT_COUNT;
    default:
        return 1;
    }
}

// Checks what the translation later takes for granted: a writable destination, readable sources
// and indices in range. The decoder does not call it for nop, which has no operands.
bool ValidInstruction(const VsInstruction& instruction)
{
    const VsOperand& dest = instruction.dest;
    switch (dest.reg)
    {
    case VsReg::Temp:
    case VsReg::Position:
    case VsReg::Color:
    case VsReg::TexCoord:
    case VsReg::Fog:
        break;
    case VsReg::Address:
        // The address register takes a write from mov alone, to x alone (mask 1), because the
        // translation turns it into one assignment to the integer a0.
        if (instruction.op != VsOp::Mov || dest.mask != 1)
            return false;
        break;
    default:
        return false;
    }
    // An empty mask would leave a bare dot in the GLSL text, and the translation has no form for a
    // negated or relative destination.
    if (dest.index >= RegisterLimit(dest.reg) || dest.mask == 0 || dest.negate || dest.relative)
        return false;
    const VsOpInfo& info = GetVsOpInfo(instruction.op);
    for (uint32_t i = 0; i < info.sources; ++i)
    {
        const VsOperand& src = instruction.src[i];
        if (src.reg != VsReg::Temp && src.reg != VsReg::Input && src.reg != VsReg::Const)
            return false;
        if (src.relative && src.reg != VsReg::Const)
            return false;
        // A matrix macro reads consecutive registers from its second source, so the last one must
        // be in range too: m4x4 with c92 ends at c95 and passes, with c93 it ends at 96 and is
        // refused.
        uint32_t rows = i == 1 ? MatrixRows(instruction.op) : 0;
        uint32_t last = uint32_t(src.index) + (rows ? rows - 1 : 0);
        if (last >= RegisterLimit(src.reg))
            return false;
    }
    return true;
}

// Source expressions of the translation.
const char COMPONENTS[] = "xyzw";

std::string Swizzle(uint8_t swizzle)
{
    // The identity needs no suffix. Otherwise each component takes two bits from the low end: 0x00
    // gives .xxxx and 0x1B gives .wzyx.
    if (swizzle == VS_SWIZZLE_IDENTITY)
        return {};
    std::string text = ".";
    for (int i = 0; i < 4; ++i)
        text += COMPONENTS[(swizzle >> (2 * i)) & 3];
    return text;
}

std::string Mask(uint8_t mask)
{
    // Bit 0 is x and bit 3 is w, so 0x5 gives .xz. The mask must not be 0, since a lone dot is not
    // GLSL.
    std::string text = ".";
    for (int i = 0; i < 4; ++i)
        if (mask & (1 << i))
            text += COMPONENTS[i];
    return text;
}

// The register itself, a row further on for the matrix macros.
std::string RegisterText(const VsOperand& operand, uint32_t row = 0)
{
    uint32_t index = uint32_t(operand.index) + row;
    switch (operand.reg)
    {
    case VsReg::Temp:
        return "r" + std::to_string(index);
    case VsReg::Input:
        return "v" + std::to_string(index);
    case VsReg::Const:
        // cRel yields zero for an index outside 0 to 95 instead of reading past the uniform array.
        if (operand.relative)
            return "cRel(a0 + " + std::to_string(index) + ")";
        return "c[" + std::to_string(index) + "]";
    case VsReg::Position:
        return "oPos";
    case VsReg::Color:
        return "oD" + std::to_string(index);
    case VsReg::TexCoord:
        return "oT" + std::to_string(index);
    case VsReg::Fog:
        return "oFog";
    default:
        return "vec4(0.0)";
    }
}

std::string SourceText(const VsOperand& operand)
{
    std::string text = RegisterText(operand) + Swizzle(operand.swizzle);
    return operand.negate ? "(-" + text + ")" : text;
}

// Helpers that give Direct3D's answers where GLSL leaves them open (zero, infinity, the power's range).
constexpr const char* GLSL_HELPERS = R"(float d3dInfinity() { return uintBitsToFloat(0x7F800000u); }
float d3dRcp(float x)
{
    uint bits = floatBitsToUint(x) & 0x7FFFFFFFu;
    if (bits == 0u) return d3dInfinity();
    if (bits == 0x7F800000u) return 0.0;
    if (x == 1.0) return 1.0;
    return 1.0 / x;
}
float d3dRsq(float x)
{
    uint bits = floatBitsToUint(x) & 0x7FFFFFFFu;
    if (bits == 0u) return d3dInfinity();
    if (bits == 0x7F800000u) return 0.0;
    float v = uintBitsToFloat(bits);
    if (v == 1.0) return 1.0;
    return inversesqrt(v);
}
float d3dLog(float x)
{
    float v = abs(x);
    return v != 0.0 ? log2(v) : -uintBitsToFloat(0x7F7FFFFFu);
}
vec4 d3dExpp(float x)
{
    float whole = floor(x);
    return vec4(exp2(whole), x - whole, exp2(x), 1.0);
}
vec4 d3dLit(vec4 s)
{
    vec4 d = vec4(1.0, 0.0, 0.0, 1.0);
    float power = clamp(s.w, -127.9961, 127.9961);
    if (s.x > 0.0)
    {
        d.y = s.x;
        if (s.y > 0.0) d.z = exp2(power * log2(s.y));
    }
    return d;
}
vec4 d3dDst(vec4 a, vec4 b) { return vec4(1.0, a.y * b.y, a.z, b.w); }
vec4 cRel(int i) { return (i >= 0 && i < 96) ? c[i] : vec4(0.0); }
)";

// Gives the right-hand side as vec4 text (empty for nop), so that the caller can apply one write
// mask whatever the operation. The mask is in and out: a matrix macro narrows it to the rows it
// produces.
std::string Expression(const VsInstruction& instruction, uint8_t& mask)
{
    const VsOperand* s = instruction.src;
    std::string a = SourceText(s[0]);
    std::string b = GetVsOpInfo(instruction.op).sources > 1 ? SourceText(s[1]) : std::string();
    // A scalar operation reads w after the swizzle and spreads its result over four components.
    // With the swizzle .xxxx the text r1.xxxx.w picks x.
    auto scalar = [&](const char* function) { return std::string("vec4(") + function + "(" + a + ".w))"; };
    switch (instruction.op)
    {
    case VsOp::Nop:
        return {};
    case VsOp::Mov:
        return a;
    case VsOp::Add:
        return a + " + " + b;
    case VsOp::Sub:
        return a + " - " + b;
    case VsOp::Mul:
        return a + " * " + b;
    case VsOp::Mad:
        return a + " * " + b + " + " + SourceText(s[2]);
    case VsOp::Rcp:
        return scalar("d3dRcp");
    case VsOp::Rsq:
        return scalar("d3dRsq");
    case VsOp::Dp3:
        return "vec4(dot(" + a + ".xyz, " + b + ".xyz))";
    case VsOp::Dp4:
        return "vec4(dot(" + a + ", " + b + "))";
    case VsOp::Min:
        return "min(" + a + ", " + b + ")";
    case VsOp::Max:
        return "max(" + a + ", " + b + ")";
    case VsOp::Slt:
        return "vec4(lessThan(" + a + ", " + b + "))";
    case VsOp::Sge:
        return "vec4(greaterThanEqual(" + a + ", " + b + "))";
    case VsOp::Exp:
        return scalar("exp2");
    case VsOp::Log:
    case VsOp::Logp:
        return scalar("d3dLog");
    case VsOp::Expp:
        return "d3dExpp(" + a + ".w)";
    case VsOp::Lit:
        return "d3dLit(" + a + ")";
    case VsOp::Dst:
        return "d3dDst(" + a + ", " + b + ")";
    case VsOp::Frc:
        return "fract(" + a + ")";
    default:
        break;
    }
    // The matrix macros: one dot product per row of the second source.
    uint32_t rows = MatrixRows(instruction.op);
    bool three = instruction.op == VsOp::M3x4 || instruction.op == VsOp::M3x3 || instruction.op == VsOp::M3x2;
    std::string text = "vec4(";
    for (uint32_t row = 0; row < 4; ++row)
    {
        if (row)
            text += ", ";
        // Rows the macro lacks are filled up only to complete the vec4; the narrowed mask below
        // keeps them from being written.
        if (row >= rows)
        {
            text += "0.0";
            continue;
        }
        std::string r = RegisterText(s[1], row);
        text += three ? "dot(" + a + ".xyz, " + r + ".xyz)" : "dot(" + a + ", " + r + ")";
    }
    // Keeps the bits of the computed rows: m3x2 gives (1 << 2) - 1 = 3, so .xyzw shrinks to .xy,
    // and z and w keep their old values. A mask of .w alone becomes 0, and the caller then skips
    // the instruction.
    mask &= uint8_t((1u << rows) - 1);
    return text + ")";
}

} // namespace

uint32_t DeclarationTypeSize(uint8_t type)
{
    switch (type)
    {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
        return 4;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
    default:
        return 0;
    }
}

const VsOpInfo& GetVsOpInfo(VsOp op)
{
    // A value past the table falls back to the nop row, so the lookup stays inside the array for
    // whatever number is passed.
    return OP_INFO[size_t(op) < std::size(OP_INFO) ? size_t(op) : 0];
}

std::vector<uint32_t> EncodeVertexProgram(const VertexProgram& program)
{
    std::vector<uint32_t> words;
    words.push_back(program.version);
    // Placeholder for the total word count, which is filled in once everything has been written.
    words.push_back(0);
    // Two declarations, one definition and five instructions give 2 | 1 << 8 | 5 << 16 =
    // 0x00050102.
    words.push_back(uint32_t(program.declarations.size() & 0xFF) |
                    uint32_t(program.definitions.size() & 0xFF) << 8 |
                    uint32_t(program.instructions.size() & 0xFFFF) << 16);
    for (const VsDeclaration& declaration : program.declarations)
        words.push_back(uint32_t(declaration.usage) | uint32_t(declaration.usageIndex) << 8 |
                        uint32_t(declaration.reg) << 16 | uint32_t(declaration.mask) << 24);
    for (const VsConstantDefinition& definition : program.definitions)
    {
        words.push_back(definition.reg);
        for (float value : definition.value)
            words.push_back(std::bit_cast<uint32_t>(value));
    }
    for (const VsInstruction& instruction : program.instructions)
    {
        // Nop has no destination, so its operand count is 0. A mov from v1 to r0 gives the opcode
        // word 1 | 2 << 8 = 0x201 and two operand words.
        uint32_t sources = GetVsOpInfo(instruction.op).sources;
        bool hasDest = instruction.op != VsOp::Nop;
        words.push_back(uint32_t(instruction.op) | (sources + (hasDest ? 1 : 0)) << 8);
        if (hasDest)
            words.push_back(PackOperand(instruction.dest));
        for (uint32_t i = 0; i < sources; ++i)
            words.push_back(PackOperand(instruction.src[i]));
    }
    words.push_back(END_WORD);
    words[1] = uint32_t(words.size());
    return words;
}

bool DecodeVertexProgram(const void* data, size_t bytes, VertexProgram& program)
{
    // Cleared first and filled as reading goes on, so after a false return it may hold the part
    // read so far. Use the contents only after true.
    program = VertexProgram{};
    // The shortest encoding is four words, 16 bytes: version, length, counts and end.
    if (!data || bytes % 4 != 0 || bytes < 16 || bytes > VS_MAX_PROGRAM_BYTES)
        return false;
    size_t count = bytes / 4;
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), data, bytes);
    if ((words[0] != 0xFFFE0101u && words[0] != 0xFFFE0100u) || words[1] != count || words.back() != END_WORD)
        return false;
    program.version = words[0];
    uint32_t declarations = words[2] & 0xFF, definitions = (words[2] >> 8) & 0xFF,
             instructions = words[2] >> 16;
    if (declarations > VS_INPUT_COUNT || definitions > VS_CONSTANT_COUNT ||
        instructions > VS_INSTRUCTION_SLOTS)
        return false;
    size_t at = 3;
    auto take = [&](uint32_t& word)
    {
        if (at + 1 >= count) // the end word is not data
            return false;
        word = words[at++];
        return true;
    };
    for (uint32_t i = 0; i < declarations; ++i)
    {
        uint32_t word = 0;
        if (!take(word))
            return false;
        VsDeclaration declaration{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                  uint8_t(word >> 24)};
        if (declaration.usage > D3DDECLUSAGE_SAMPLE || declaration.usageIndex >= 16 ||
            declaration.reg >= VS_INPUT_COUNT || declaration.mask == 0 || declaration.mask > VS_MASK_ALL)
            return false;
        program.declarations.push_back(declaration);
    }
    for (uint32_t i = 0; i < definitions; ++i)
    {
        VsConstantDefinition definition;
        uint32_t word = 0;
        if (!take(word) || word >= VS_CONSTANT_COUNT)
            return false;
        definition.reg = uint8_t(word);
        for (float& value : definition.value)
        {
            if (!take(word))
                return false;
            value = std::bit_cast<float>(word);
        }
        program.definitions.push_back(definition);
    }
    // Slots are summed apart from the instruction count because macros cost more than one: 33 m4x4
    // make 132 slots and are refused, though 33 instructions are within the limit.
    uint32_t slots = 0;
    for (uint32_t i = 0; i < instructions; ++i)
    {
        uint32_t word = 0;
        if (!take(word) || (word & 0xFF) >= uint32_t(VsOp::Count) || (word >> 16) != 0)
            return false;
        VsInstruction instruction;
        instruction.op = VsOp(word & 0xFF);
        const VsOpInfo& info = GetVsOpInfo(instruction.op);
        bool hasDest = instruction.op != VsOp::Nop;
        // The stored count must equal what the operation needs; otherwise the words that follow
        // would be read as the wrong operands.
        if (((word >> 8) & 0xFF) != info.sources + (hasDest ? 1u : 0u))
            return false;
        if (hasDest)
        {
            if (!take(word))
                return false;
            instruction.dest = UnpackOperand(word);
        }
        for (uint32_t s = 0; s < info.sources; ++s)
        {
            if (!take(word))
                return false;
            instruction.src[s] = UnpackOperand(word);
        }
        if (hasDest && !ValidInstruction(instruction))
            return false;
        slots += info.slots;
        if (slots > VS_INSTRUCTION_SLOTS)
            return false;
        program.instructions.push_back(instruction);
    }
    // Exactly the end word must remain; left-over words mean that the counts and the length
    // disagree.
    return at + 1 == count;
}

std::string TranslateVertexProgram(const VertexProgram& program)
{
    std::string text = "#version 330 core\n";
    // Marks registers that already have an attribute. Two declarations may name the same register,
    // and GLSL would refuse its name twice. The array later tells which v registers need a local
    // default instead.
    bool declared[VS_INPUT_COUNT] = {};
    for (const VsDeclaration& declaration : program.declarations)
        if (declaration.reg < VS_INPUT_COUNT && !declared[declaration.reg])
        {
            declared[declaration.reg] = true;
            text += "layout(location = " + std::to_string(declaration.reg) + ") in vec4 v" +
                    std::to_string(declaration.reg) + ";\n";
        }
    // The program's own constant definitions are not written into the text: c is a plain uniform
    // array, and the values stay in program.definitions for whoever fills it.
    text += "uniform vec4 c[96];\nuniform vec4 uViewport;\n"
            "out vec4 vDiffuse;\nout vec4 vSpecular;\nout vec4 vTex[4];\nout float vFog;\n";
    // Must follow the uniforms, because cRel reads c and GLSL needs a name declared before its
    // use.
    text += GLSL_HELPERS;
    text += "void main()\n{\n    int a0 = 0;\n";
    for (uint32_t r = 0; r < VS_TEMP_COUNT; ++r)
        text += "    vec4 r" + std::to_string(r) + " = vec4(0.0);\n";
    // An input the program reads without declaring it reads as Direct3D's default.
    for (uint32_t v = 0; v < VS_INPUT_COUNT; ++v)
        if (!declared[v])
            text += "    vec4 v" + std::to_string(v) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    // Outputs a program leaves unwritten read as the fixed-function pipeline's defaults.
    text +=
        "    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\n    vec4 oD0 = vec4(1.0);\n    vec4 oD1 = vec4(0.0);\n"
        "    vec4 oFog = vec4(1.0);\n";
    for (uint32_t t = 0; t < VS_TEXCOORD_OUTPUT_COUNT; ++t)
        text += "    vec4 oT" + std::to_string(t) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    for (const VsInstruction& instruction : program.instructions)
    {
        if (instruction.op == VsOp::Nop)
            continue;
        if (instruction.dest.reg == VsReg::Address)
        {
            // The address register takes the nearest integer; huge values stay outside the constants.
            text += "    a0 = int(floor(clamp(" + SourceText(instruction.src[0]) +
                    ".x, -1000000.0, 1000000.0) + 0.5));\n";
            continue;
        }
        // A copy, because Expression may narrow it and the program is const.
        uint8_t mask = instruction.dest.mask;
        std::string expression = Expression(instruction, mask);
        if (mask == 0)
            continue;
        std::string written = Mask(mask);
        // The whole right side is evaluated before the masked store, so an instruction may read
        // the register it writes: m4x4 r0, r0, c0 uses the old r0 in all four rows.
        text +=
            "    " + RegisterText(instruction.dest) + written + " = (" + expression + ")" + written + ";\n";
    }
    // Direct3D samples pixel centres at whole coordinates: half a pixel right and down.
    text += "    gl_Position = oPos;\n"
            "    gl_Position.x += oPos.w / uViewport.z;\n"
            "    gl_Position.y -= oPos.w / uViewport.w;\n"
            "    vDiffuse = clamp(oD0, 0.0, 1.0);\n"
            "    vSpecular = clamp(oD1, 0.0, 1.0);\n"
            "    vTex[0] = oT0;\n    vTex[1] = oT1;\n    vTex[2] = oT2;\n    vTex[3] = oT3;\n"
            "    vFog = clamp(oFog.x, 0.0, 1.0);\n}\n";
    return text;
}

std::shared_ptr<const TranslatedVertexProgram> VertexProgramCache::Get(const void* data, size_t bytes)
{
    // Nothing longer than a program is copied or looked up.
    if (!data || bytes == 0 || bytes > VS_MAX_PROGRAM_BYTES)
        return nullptr;
    std::string key(static_cast<const char*>(data), bytes);
    {
        // The lock covers the lookup alone and ends with this block. Translating would otherwise
        // hold up other threads, and std::mutex must not be locked again by the thread that holds
        // it.
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_programs.find(key);
        if (found != m_programs.end())
            return found->second;
    }
    auto translated = std::make_shared<TranslatedVertexProgram>();
    // Bytes that fail to decode are not remembered, so a repeated call decodes them again.
    if (!DecodeVertexProgram(data, bytes, translated->program))
        return nullptr;
    translated->glsl = TranslateVertexProgram(translated->program);
    // Texture coordinate 1 gets the key 5 << 8 | 1 = 0x501. When a usage is declared twice,
    // emplace keeps the first register.
    for (const VsDeclaration& declaration : translated->program.declarations)
        translated->inputs.emplace(uint32_t(declaration.usage) << 8 | declaration.usageIndex,
                                   declaration.reg);
    std::lock_guard<std::mutex> hold(m_lock);
    // Another thread may have stored the same program in the meantime. emplace then keeps that
    // entry and this copy is dropped, so both callers share one object.
    return m_programs.emplace(std::move(key), std::move(translated)).first->second;
}

size_t VertexProgramCache::GetSize()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_programs.size();
}

void VertexProgramCache::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_programs.clear();
}

} // namespace platform
