// Linked vertex shaders: description keys and ids, the fragment list of a description, the text
// adjustment for the assembler and the compiled-shader cache.
#include "render/DynamicShader.h"

#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "platform/d3dx/ShaderAssembler.h"
#include "platform/shaderlink/ShaderLinker.h"
#include "render/D3DRasterizer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace
{

int32_t g_liveDynamicShaders = 0;

// Vertex format of each kind (hardware processing).
constexpr int32_t KIND_FORMATS[SHADER_KIND_COUNT] = {2, 16, 12, 18, 10, 14, 20, 22};

// Number of constant registers open to the bone palette before the lights take their share;
// GetBonePaletteRegisters does the sum.
constexpr int32_t BONE_REGISTER_BASE = 70;
constexpr int32_t BONE_REGISTERS_WITHOUT_WAVES = 6;
constexpr size_t MAX_TOKEN_LENGTH = 256;

// Fields of the description with their key weights, in the stored order.
template <typename Visit> void ForEachDescriptionField(CShaderDescription& d, Visit visit)
{
    // The visiting order is the byte order in the cache file and the weights make up the shader
    // key, so changing either one invalidates stored files. Keys stay distinct while each value is
    // smaller than the step to the next higher weight: bones must stay below 4, since 4 bones add
    // as much as 1 point light.
    visit(d.m_bones, 1u);
    visit(d.m_pointLights, 4u);
    visit(d.m_directionalLights, 32u);
    visit(d.m_fogMode, 1024u);
    visit(d.m_reflection, 256u);
    visit(d.m_basis, 512u);
    visit(d.m_textureTransform, 4096u);
    visit(d.m_waveWarp, 8192u);
    visit(d.m_refraction, 16384u);
    visit(d.m_lightmap, 32768u);
    visit(d.m_unused1, 65536u);
    visit(d.m_vertexColor, 131072u);
    visit(d.m_outputMode, 262144u);
    visit(d.m_normalOffsets, 1048576u);
    visit(d.m_facingMode, 2097152u);
    visit(d.m_alphaByDistance, 8388608u);
    visit(d.m_uncompressedPosition, 16777216u);
    visit(d.m_unused2, 33554432u);
}

// Reads or writes the description field by field, with bWrite choosing the direction for one
// shared sequence of calls, so the two directions cannot drift apart in order.
bool SerializeDescription(CShaderDescription& d, CIOStream& stream, bool bWrite)
{
    bool ok = true;
    uint8_t zeros[3] = {};
    // Once a step fails, ok stays false and the && skips every later read or write. The visitor
    // gets no field name, so the address of value tells which field it is.
    auto field = [&](auto& value, uint32_t)
    {
        if constexpr (sizeof(value) == 1)
            ok = ok && SerializeBytes(&value, 1, stream, bWrite);
        else
            ok = ok && SerializeUInt32(value, stream, bWrite);
        // Padding after the normal-offsets byte and after the last byte, stored as zeros.
        if (&value == static_cast<void*>(&d.m_normalOffsets))
            ok = ok && SerializeBytes(bWrite ? zeros : d.m_padding1, 3, stream, bWrite);
        if (&value == static_cast<void*>(&d.m_unused2))
            ok = ok && SerializeBytes(bWrite ? zeros : &d.m_padding2, 1, stream, bWrite);
    };
    ForEachDescriptionField(d, field);
    return ok;
}

void AppendIds(std::vector<std::string>& list, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        list.emplace_back(name);
}

// Writes n as a single digit, so it works for 0 to 9 only: "f_loadbone", 2 and "_index" give
// f_loadbone2_index.
std::string Numbered(const char* prefix, uint32_t n, const char* suffix)
{
    return std::string(prefix) + char('0' + n) + suffix;
}

// The dot counts as a delimiter, so a register is separated from its swizzle or write mask. The
// cast is needed because isspace is undefined for a negative char.
bool IsTokenDelimiter(char c)
{
    return c == ',' || c == '.' || std::isspace(static_cast<unsigned char>(c));
}

} // namespace

// memcmp also sees the padding, whose bytes carry no meaning, so it is cleared in copies first.
// This relies on the padding members covering every gap in the struct.
bool CShaderDescription::operator==(const CShaderDescription& other) const
{
    CShaderDescription a = *this;
    CShaderDescription b = other;
    a.m_padding1[0] = a.m_padding1[1] = a.m_padding1[2] = a.m_padding2 = 0;
    b.m_padding1[0] = b.m_padding1[1] = b.m_padding1[2] = b.m_padding2 = 0;
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Sums each field times its weight: 2 bones, 1 directional light and fog mode 1 give 2 + 32 + 1024
// = 1058. The copy is there because the visitor takes the fields by non-const reference.
uint32_t CalcShaderKey(const CShaderDescription& description)
{
    CShaderDescription d = description;
    uint32_t key = 0;
    ForEachDescriptionField(d, [&](auto& value, uint32_t weight) { key += uint32_t(value) * weight; });
    return key;
}

int32_t CalcShaderId(const CShaderDescription& description, int32_t kind)
{
    // Resolving -1 first gives a shader made with the default kind the same id, and so the same
    // cache file, as one made with that kind named outright.
    if (kind == -1)
        kind = GetDefaultShaderKind(description);
    return int32_t(CalcShaderKey(description) + uint32_t(kind) * SHADER_KIND_WEIGHT + 7u);
}

// The first matching test wins, so their order matters: bones alone give 3, bones with wave warp
// give 4, and a facing mode gives 5 whatever else is set. Kind 0 never comes out of here; a caller
// has to ask for it.
int32_t GetDefaultShaderKind(const CShaderDescription& d)
{
    bool bones = d.m_bones != 0;
    bool waveOrRefraction = d.m_waveWarp || d.m_refraction;
    if (d.m_facingMode != 0)
        return 5;
    if ((waveOrRefraction && bones) || d.m_outputMode != 0)
        return 4;
    if (bones)
        return 3;
    if (waveOrRefraction)
        return 2;
    // Must precede the next test, which does not look at the lightmap and could return 7 for the
    // same description.
    if (d.m_uncompressedPosition && d.m_lightmap)
        return 6;
    if (d.m_uncompressedPosition && !d.m_vertexColor && !d.m_reflection && d.m_pointLights == 0 &&
        d.m_directionalLights == 0)
        return 7;
    if (d.m_lightmap || d.m_vertexColor || d.m_uncompressedPosition)
        return 6;
    return 1;
}

int32_t GetShaderKindFormat(int32_t kind)
{
    return kind >= 0 && kind < SHADER_KIND_COUNT ? KIND_FORMATS[kind] : -1;
}

// Version and id together name the file: id 1065 with "bin" ends in -000000001065.bin. The
// extension sets the compiled record, bin, apart from the linked text, vsh, of the same shader.
std::string GetShaderCacheName(int32_t id, const char* extension)
{
    char name[128];
    std::snprintf(name, sizeof(name), "data/engine/dx9/compiled_pc/VShader%03d-%012d.%s",
                  int(SHADER_CACHE_VERSION), int(id), extension);
    return name;
}

// Names the fragments in the order in which Build hands them to the linker: inputs, position and
// normal, facing and waves, clip-space output, fog, reflection, lights, and last the texture and
// colour outputs. The kind only picks the inputs; everything after them follows from the
// description.
std::vector<std::string> BuildShaderFragmentList(const CShaderDescription& d, int32_t kind)
{
    bool lights = d.m_directionalLights != 0 || d.m_pointLights != 0;
    // Bones and facing ask for a normal even without lights, so every skinned shader carries one.
    bool needsNormal = lights || d.m_reflection || d.m_basis || d.m_bones != 0 || d.m_facingMode != 0;
    bool basisNormal = needsNormal && d.m_basis;
    bool plainNormal = needsNormal && !d.m_basis;
    bool eyeVector = d.m_reflection || d.m_fogMode != 0;

    std::vector<std::string> list;
    switch (kind)
    {
    case 0:
        AppendIds(list, {"f_move_uncompressed_position", "f_move_uncompressed_objectspace_normal",
                         "f_move_uncompressed_texture0"});
        break;
    case 1:
    case 2:
    case 3:
        AppendIds(list, {"f_decompress_position", "f_decompress_normal", "f_decompress_texture0"});
        break;
    case 4:
        AppendIds(list, {"f_decompress_position", d.m_basis ? "f_decompress_basis" : "f_decompress_normal",
                         "f_decompress_texture0"});
        break;
    case 5:
    case 6:
        AppendIds(list, {"f_move_uncompressed_position", "f_decompress_normal", "f_decompress_texture0"});
        break;
    case 7:
        AppendIds(list, {"f_move_uncompressed_position", "f_decompress_texture0"});
        break;
    default:
        break;
    }

    if (d.m_bones != 0)
    {
        // Each bone repeats the load, position and normal steps under its own number. With 2 bones
        // and no basis the loop adds 10 names: f_loadbone0_index, f_getbonepos,
        // f_accumulatebone0_pos, f_getbonenormal, f_accumulatebone0_normal and the same five steps
        // for bone 1. The numbers stop at 5 whatever m_bones holds.
        for (uint32_t n = 0; n < d.m_bones && n < 6; ++n)
        {
            list.push_back(Numbered("f_loadbone", n, "_index"));
            list.emplace_back("f_getbonepos");
            list.push_back(Numbered("f_accumulatebone", n, "_pos"));
            if (d.m_basis)
            {
                list.emplace_back("f_get_basisvectors_bones");
                list.push_back(Numbered("f_accumulatebone", n, "_basisvectors"));
            }
            else if (plainNormal)
            {
                list.emplace_back("f_getbonenormal");
                list.push_back(Numbered("f_accumulatebone", n, "_normal"));
            }
        }
    }
    else
    {
        list.emplace_back("f_move_fixed_localposition");
        if (d.m_basis)
            list.emplace_back("f_move_fixed_basisvectors");
        else if (plainNormal)
            list.emplace_back("f_move_fixed_localnormal");
    }

    if (basisNormal)
        list.emplace_back("f_calculate_normal_from_inputbasisvectors");
    if (d.m_bones != 0)
        list.emplace_back("f_normalizeobject_normal");

    static const char* const FACING[4] = {nullptr, "f_auto_face_normal", "f_auto_face_free",
                                          "f_auto_face_normal_skew_up"};
    if (d.m_facingMode >= 1 && d.m_facingMode <= 3)
        AppendIds(list, {"f_uncompress_facing_offset", FACING[d.m_facingMode]});

    if (d.m_waveWarp)
        list.emplace_back("f_wavewarp");
    if (d.m_normalOffsets)
        list.emplace_back("f_normaloffsets");
    list.emplace_back("f_outputobjectpos_clipspace");
    list.emplace_back(d.m_vertexColor ? "f_set_vertexcolor" : "f_set_ambient");
    if (eyeVector)
        list.emplace_back("f_create_objectspace_eyevector_local_viewer");

    if (d.m_fogMode == 1)
        list.emplace_back("f_calculate_linear_range_fog");
    else if (d.m_fogMode == 2)
        list.emplace_back("f_calculate_height_fog");
    else if (d.m_fogMode == 3)
    {
        static const char* const OUTPUTS[3] = {"f_output_texture_height_fog_t1",
                                               "f_output_texture_height_fog_t2",
                                               "f_output_texture_height_fog_t3"};
        list.emplace_back("f_calculate_texture_height_fog");
        // The index counts how many of the two features are in use: neither gives t1, a lightmap
        // or a reflection alone gives t2, and both give t3, past the reflection vector in t2.
        list.emplace_back(OUTPUTS[(d.m_lightmap ? 1 : 0) + (d.m_reflection ? 1 : 0)]);
    }

    if (d.m_reflection)
    {
        list.emplace_back("f_calculate_objectspace_reflection");
        list.emplace_back(d.m_lightmap || d.m_outputMode != 0 ? "f_calculate_cubereflection_vector_t2"
                                                              : "f_calculate_cubereflection_vector_t1");
    }

    // The same fragments are listed once per light; Build later asks the linker for the registers
    // of each repetition by light number.
    for (uint32_t i = 0; i < d.m_directionalLights; ++i)
        AppendIds(list, {"f_calculate_objectspace_directionallight_diffuse_intensity",
                         "f_clamp_diffuse_exponentiate_specular", "f_dirlight_accumulate_diffuse"});
    for (uint32_t i = 0; i < d.m_pointLights; ++i)
        AppendIds(list, {"f_calculate_objectspace_pointlight_vector",
                         "f_calculate_objectspace_pointlight_diffuse_intensity",
                         "f_clamp_diffuse_exponentiate_specular", "f_pointlight_accumulate_diffuse"});

    if (d.m_refraction)
        list.emplace_back("f_refraction");
    list.emplace_back(d.m_textureTransform ? "f_write_default_texture_uv_xform" : "f_write_default_texture");
    if (d.m_lightmap)
        list.emplace_back("f_write_default_texture1");
    list.emplace_back(d.m_alphaByDistance ? "f_set_diffuse_alpha_distance" : "f_set_diffuse_alpha_ambient");
    if (d.m_outputMode == 0)
        list.emplace_back("f_write_diffuse_result");
    else if (d.m_outputMode == 1)
        list.emplace_back("f_output_cellshade_greyscale");
    return list;
}

// Each light takes two registers from the palette, and doing without wave warp gives six back.
// With bones, no wave warp and 2 lights that is 70 + 6 - 4 = 72 registers, which Build divides by
// 3 for 24 bones.
int32_t GetBonePaletteRegisters(const CShaderDescription& d)
{
    if (d.m_bones == 0)
        return 0;
    return BONE_REGISTER_BASE + (d.m_waveWarp ? 0 : BONE_REGISTERS_WITHOUT_WAVES) -
           2 * int32_t(d.m_pointLights + d.m_directionalLights);
}

// Prepares the linker's text for the assembler: puts in the input declarations, cuts the tail, and
// rewrites the d0 and oFog.x outputs. Text that lacks one of these marks passes through that step
// unchanged.
std::string AdjustShaderText(const std::string& linked, const std::string& inputs)
{
    std::string text = linked;
    size_t version = text.find("vs.1.1");
    if (version == std::string::npos)
        version = text.find("vs.1.0");
    // The 8 is the six characters of the version mark plus a CR LF, so the inputs start on the
    // line below it; min keeps the position valid when the text ends sooner.
    if (version != std::string::npos)
        text.insert(std::min(version + 8, text.size()), inputs);

    size_t end = text.find("; end");
    if (end != std::string::npos)
    {
        text.erase(end + 5);
        text += "\r\n";
    }

    // Tokens run between delimiters and are cut at 256 characters; comments are left alone.
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size())
    {
        if (text.compare(i, 2, "//") == 0)
        {
            size_t lineEnd = text.find('\n', i);
            lineEnd = lineEnd == std::string::npos ? text.size() : lineEnd;
            out.append(text, i, lineEnd - i);
            i = lineEnd;
            continue;
        }
        if (IsTokenDelimiter(text[i]))
        {
            out += text[i++];
            continue;
        }
        size_t start = i;
        // The first character is neither a delimiter nor the start of a comment, so at least one
        // is consumed and the outer loop moves on. Stopping at // leaves a comment that directly
        // follows a token to the branch above.
        while (i < text.size() && i - start < MAX_TOKEN_LENGTH && !IsTokenDelimiter(text[i]) &&
               text.compare(i, 2, "//") != 0)
            ++i;
        // Only a whole token matches: mov d0.xyz becomes mov oD0.xyz, while a longer name that
        // contains d0 stays as it is.
        if (i - start == 2 && (text[start] == 'd' || text[start] == 'D') && text[start + 1] == '0')
            out += "oD0";
        else
            out.append(text, start, i - start);
    }

    size_t fog = out.find("oFog.x");
    if (fog != std::string::npos)
        out.erase(fog + 4, 2);
    return out;
}

// -1 marks a constant that has no register, since 0 is a real register number. The light tables
// are filled as flat runs of 32-bit entries, hence the division by 4.
CShaderCacheRecord::CShaderCacheRecord()
{
    std::fill(std::begin(m_constantRegisters), std::end(m_constantRegisters), -1);
    std::fill(&m_dirLightRegisters[0][0], &m_dirLightRegisters[0][0] + sizeof(m_dirLightRegisters) / 4, -1);
    std::fill(&m_pointLightRegisters[0][0], &m_pointLightRegisters[0][0] + sizeof(m_pointLightRegisters) / 4,
              -1);
}

// Works on a copy because the serializers take non-const references for both directions. The field
// order has to stay in step with FromBytes. No program length is stored, as the reader derives it
// from the total size.
std::vector<uint8_t> CShaderCacheRecord::ToBytes() const
{
    CShaderCacheRecord copy = *this;
    CMemoryIOStream stream;
    SerializeUInt32(copy.m_version, stream, true);
    SerializeUInt32(copy.m_kind, stream, true);
    SerializeUInt32(copy.m_bonesPerPalette, stream, true);
    SerializeUInt32(copy.m_headerSize, stream, true);
    SerializeDescription(copy.m_description, stream, true);
    SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(copy.m_constantRegisters), SHADER_CONSTANT_COUNT,
                            stream, true);
    SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(&copy.m_dirLightRegisters[0][0]),
                            SHADER_MAX_LIGHTS * SHADER_DIRLIGHT_REGISTERS, stream, true);
    SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(&copy.m_pointLightRegisters[0][0]),
                            SHADER_MAX_LIGHTS * SHADER_POINTLIGHT_REGISTERS, stream, true);
    if (!copy.m_program.empty())
        SerializeUInt32Sequence(copy.m_program.data(), uint32_t(copy.m_program.size()), stream, true);
    const uint8_t* bytes = stream.GetBuffer();
    return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
}

// Fills the record in place and checks it afterwards, so after a false return its fields may be
// partly overwritten and must not be used.
bool CShaderCacheRecord::FromBytes(const uint8_t* data, uint32_t size)
{
    // The size must be the header plus whole 32-bit words, which also keeps the subtraction below
    // from wrapping: a header followed by 40 bytes gives a program of 10 words.
    if (!data || size < SHADER_CACHE_HEADER_SIZE || (size - SHADER_CACHE_HEADER_SIZE) % 4 != 0)
        return false;
    CMemoryIOStream stream;
    stream.SetBuffer(data, int32_t(size), false);
    bool ok = SerializeUInt32(m_version, stream, false) && SerializeUInt32(m_kind, stream, false) &&
              SerializeUInt32(m_bonesPerPalette, stream, false) &&
              SerializeUInt32(m_headerSize, stream, false) &&
              SerializeDescription(m_description, stream, false) &&
              SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(m_constantRegisters), SHADER_CONSTANT_COUNT,
                                      stream, false) &&
              SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(&m_dirLightRegisters[0][0]),
                                      SHADER_MAX_LIGHTS * SHADER_DIRLIGHT_REGISTERS, stream, false) &&
              SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(&m_pointLightRegisters[0][0]),
                                      SHADER_MAX_LIGHTS * SHADER_POINTLIGHT_REGISTERS, stream, false);
    // A header of another version or size, or a kind outside the format table, is refused before
    // its values are used. The bone limit follows from three constant registers per bone.
    if (!ok || m_version != SHADER_CACHE_VERSION || m_headerSize != SHADER_CACHE_HEADER_SIZE ||
        m_kind >= uint32_t(SHADER_KIND_COUNT) || m_bonesPerPalette > uint32_t(SHADER_CONSTANT_REGISTERS / 3))
        return false;
    auto inRange = [](const int32_t* registers, size_t count)
    {
        return std::all_of(registers, registers + count,
                           [](int32_t r) { return r >= -1 && r < SHADER_CONSTANT_REGISTERS; });
    };
    if (!inRange(m_constantRegisters, SHADER_CONSTANT_COUNT) ||
        !inRange(&m_dirLightRegisters[0][0], SHADER_MAX_LIGHTS * SHADER_DIRLIGHT_REGISTERS) ||
        !inRange(&m_pointLightRegisters[0][0], SHADER_MAX_LIGHTS * SHADER_POINTLIGHT_REGISTERS))
        return false;
    m_program.resize((size - SHADER_CACHE_HEADER_SIZE) / 4);
    return m_program.empty() ||
           SerializeUInt32Sequence(m_program.data(), uint32_t(m_program.size()), stream, false);
}

// The id is fixed here with a kind of -1 already resolved, while m_kind keeps the -1 until
// LoadFromCache or Build settles it. No device object is made before Init.
CDynamicShader::CDynamicShader(CD3DRasterizer& rasterizer, const CShaderDescription& description,
                               int32_t kind)
    : CShaderInterface(rasterizer), m_description(description), m_id(CalcShaderId(description, kind)),
      m_kind(kind)
{
    std::fill(std::begin(m_constantRegisters), std::end(m_constantRegisters), -1);
    std::fill(&m_dirLightRegisters[0][0], &m_dirLightRegisters[0][0] + sizeof(m_dirLightRegisters) / 4, -1);
    std::fill(&m_pointLightRegisters[0][0], &m_pointLightRegisters[0][0] + sizeof(m_pointLightRegisters) / 4,
              -1);
    ++g_liveDynamicShaders;
}

CDynamicShader::~CDynamicShader()
{
    ReleaseDeviceObjects();
    --g_liveDynamicShaders;
}

int32_t CDynamicShader::GetLiveCount()
{
    return g_liveDynamicShaders;
}

void CDynamicShader::ReleaseDeviceObjects()
{
    if (m_deviceShader)
    {
        m_deviceShader->Release();
        m_deviceShader = nullptr;
    }
}

// Build creates no device shader; it writes the cache file, which is then read by the same path as
// one found at the start. A shader whose record cannot be written therefore stays unavailable.
void CDynamicShader::Init()
{
    ReleaseDeviceObjects();
    m_available = LoadFromCache();
    if (!m_available && Build())
        m_available = LoadFromCache();
}

// Checks the file and the device before touching the members, so a rejected file leaves kind,
// registers and the current device shader as they were.
bool CDynamicShader::LoadFromCache()
{
    int32_t kind = m_kind >= 0 ? m_kind : GetDefaultShaderKind(m_description);
    std::string name = GetShaderCacheName(m_id, "bin");
    if (!FileExists(name.c_str()))
        return false;
    uint32_t size = 0;
    char* data = FileLoad(name.c_str(), &size);
    if (!data)
        return false;
    CShaderCacheRecord record;
    bool valid = record.FromBytes(reinterpret_cast<const uint8_t*>(data), size);
    FileFreeBuffer(data);
    // A file from another description or kind, or a damaged one, is built again.
    if (!valid || int32_t(record.m_kind) != kind || !(record.m_description == m_description))
    {
        DebugPrintf("CDynamicShader: Bad Shader Cache File %s\n", name.c_str());
        return false;
    }

    IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
    if (!device)
        return false;
    m_kind = kind;
    m_bonesPerPalette = int32_t(record.m_bonesPerPalette);
    std::copy(std::begin(record.m_constantRegisters), std::end(record.m_constantRegisters),
              m_constantRegisters);
    std::memcpy(m_dirLightRegisters, record.m_dirLightRegisters, sizeof(m_dirLightRegisters));
    std::memcpy(m_pointLightRegisters, record.m_pointLightRegisters, sizeof(m_pointLightRegisters));
    FindWaveRegisterRun();
    m_vertexFormat = GetShaderKindFormat(kind);

    ReleaseDeviceObjects();
    const uint32_t* program = record.m_program.empty() ? nullptr : record.m_program.data();
    uint32_t programSize = uint32_t(record.m_program.size() * 4);
    if (m_rasterizer.HasVertexShaders() && program &&
        SUCCEEDED(device->CreateVertexShader(program, programSize, &m_deviceShader)))
    {
        m_hardware = true;
        DebugPrintf("CDynamicShader: Loading Shader in Hardware!\n");
        return true;
    }
    m_deviceShader = nullptr;
    if (program && SUCCEEDED(device->CreateVertexShader(program, programSize, &m_deviceShader)))
    {
        m_hardware = false;
        // Software processing uses the format number next to the hardware one, for example 19 in
        // place of 18 for kind 3.
        m_vertexFormat += 1;
        DebugPrintf("CDynamicShader: Loading Shader in Software!\n");
        return true;
    }
    m_deviceShader = nullptr;
    DebugPrintf("CDynamicShader: Could not create the shader of %s\n", name.c_str());
    return false;
}

// Links the fragments, saves the text, looks up the registers the linker gave out, assembles the
// text and stores the lot as a cache record. True means that the record was written, not that a
// device shader exists.
bool CDynamicShader::Build()
{
    IShaderLinker* linker = GetShaderLinker();
    if (!linker)
    {
        DebugPrintf("CDynamicShader: ERROR! Shader Linker Is Not Available!\n");
        return false;
    }
    if (m_kind < 0)
        m_kind = GetDefaultShaderKind(m_description);
    // ExtractShaderText picks the input declarations by this format, so it has to be set before
    // the text is fetched.
    m_vertexFormat = GetShaderKindFormat(m_kind);

    std::vector<std::string> names = BuildShaderFragmentList(m_description, m_kind);
    std::vector<uint32_t> ids;
    ids.reserve(names.size() + 1);
    for (const std::string& name : names)
    {
        uint32_t id = GetShaderFragmentId(name.c_str());
        // A missing fragment would end the zero-terminated list early and link the wrong shader.
        if (id == 0)
        {
            DebugPrintf("CDynamicShader: Unknown Shader Fragment %s\n", name.c_str());
            return false;
        }
        ids.push_back(id);
    }
    ids.push_back(0);

    if (m_description.m_bones != 0)
    {
        int32_t registers = GetBonePaletteRegisters(m_description);
        m_bonesPerPalette = registers / 3;
        // The palette takes the registers from 0 up, 0 to 71 when there are 72. The range is set
        // aside before LinkShader so that the other constants are placed outside it.
        linker->ReserveConstantRange(0, uint32_t(registers - 1));
    }

    uint32_t result = 0;
    bool linked = linker->LinkShader(ids.data(), &result, 0) >= 0;
    std::string text;
    bool haveText = ExtractShaderText(text);
    std::string textName = GetShaderCacheName(m_id, "vsh");
    if (haveText)
        FileWrite(textName.c_str(), text.data(), uint32_t(text.size()), 0, true, true);
    std::string cacheName = GetShaderCacheName(m_id, "bin");
    if (!linked)
    {
        // Assembled only for the assembler's messages.
        std::vector<uint32_t> program;
        if (haveText)
            AssembleShader(text, program);
        return false;
    }

    m_linked = true;
    for (int32_t i = 0; i < SHADER_CONSTANT_COUNT; ++i)
    {
        // Preset to -1, so a constant for which the linker sets nothing keeps the mark for no
        // register.
        int32_t reg = -1;
        linker->GetConstantRegister(GetShaderLinkerNameId(i), 0, &reg);
        m_constantRegisters[i] = reg;
    }
    FindWaveRegisterRun();
    static const int32_t POINT[SHADER_POINTLIGHT_REGISTERS] = {SC_POINTLIGHT_POSITION, SC_POINTLIGHT_DIFFUSE,
                                                               SC_POINTLIGHT_SPECULAR};
    static const int32_t DIRECTIONAL[SHADER_DIRLIGHT_REGISTERS] = {
        SC_DIRLIGHT_DIRECTION, SC_DIRLIGHT_DIFFUSE, SC_DIRLIGHT_SPECULAR, SC_DIRLIGHT_HALFVECTOR};
    // Both limits are needed: the table has only SHADER_MAX_LIGHTS rows, whatever the description
    // asks for. Rows past the last light are not written here.
    for (uint32_t light = 0; light < m_description.m_pointLights && light < uint32_t(SHADER_MAX_LIGHTS);
         ++light)
        for (int32_t k = 0; k < SHADER_POINTLIGHT_REGISTERS; ++k)
        {
            int32_t reg = -1;
            linker->GetConstantRegister(GetShaderLinkerNameId(POINT[k]), light, &reg);
            m_pointLightRegisters[light][k] = reg;
        }
    for (uint32_t light = 0; light < m_description.m_directionalLights && light < uint32_t(SHADER_MAX_LIGHTS);
         ++light)
        for (int32_t k = 0; k < SHADER_DIRLIGHT_REGISTERS; ++k)
        {
            int32_t reg = -1;
            linker->GetConstantRegister(GetShaderLinkerNameId(DIRECTIONAL[k]), light, &reg);
            m_dirLightRegisters[light][k] = reg;
        }

    std::vector<uint32_t> program;
    if (!haveText || !AssembleShader(text, program))
    {
        // Nothing to store: a cache file left from before would hand the device a stale program.
        if (FileExists(cacheName.c_str()))
            FileDelete(cacheName.c_str());
        return false;
    }
    return SaveToCache(cacheName.c_str(), program);
}

// Stores the resolved kind, never a negative one, because LoadFromCache compares it with the kind
// it expects and would reject the file.
bool CDynamicShader::SaveToCache(const char* name, const std::vector<uint32_t>& program)
{
    CShaderCacheRecord record;
    record.m_kind = uint32_t(m_kind >= 0 ? m_kind : GetDefaultShaderKind(m_description));
    record.m_bonesPerPalette = uint32_t(m_bonesPerPalette);
    record.m_description = m_description;
    std::copy(std::begin(m_constantRegisters), std::end(m_constantRegisters), record.m_constantRegisters);
    std::memcpy(record.m_dirLightRegisters, m_dirLightRegisters, sizeof(m_dirLightRegisters));
    std::memcpy(record.m_pointLightRegisters, m_pointLightRegisters, sizeof(m_pointLightRegisters));
    record.m_program = program;
    std::vector<uint8_t> bytes = record.ToBytes();
    return FileWrite(name, bytes.data(), uint32_t(bytes.size()), 0, true, true);
}

// False means there is no linker or it gave no text object; an object whose text is null counts as
// empty text. The text is copied before Release because the pointer belongs to that object.
bool CDynamicShader::ExtractShaderText(std::string& text)
{
    IShaderLinker* linker = GetShaderLinker();
    IShaderLinkerText* linked = nullptr;
    if (!linker || linker->GetShaderText(&linked) < 0 || !linked)
        return false;
    const char* raw = linked->GetText();
    std::string source = raw ? raw : "";
    linked->Release();
    std::string inputs;
    if (const CBufferInterface* format = m_rasterizer.GetBufferFormat(m_vertexFormat))
        format->AppendShaderInputs(inputs);
    text = AdjustShaderText(source, inputs);
    return true;
}

// The program is empty after a failure, so a caller never gets a partly assembled one. The
// assembler's messages go to the debug output, which is all Build wants from it after a failed
// link.
bool CDynamicShader::AssembleShader(const std::string& text, std::vector<uint32_t>& program)
{
    std::string errors;
    program.clear();
    HRESULT result = D3DXAssembleShader(text.c_str(), uint32_t(text.size()), program, errors);
    if (FAILED(result))
    {
        DebugPrintf("CDynamicShader: %s\n", D3DXGetErrorName(result));
        DebugPrintf("%s\n", errors.c_str());
        program.clear();
        return false;
    }
    return true;
}
