#include "platform/d3d9/D3D9GLPipeline.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform
{

namespace
{

float AsFloat(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

GLenum BlendFactor(uint32_t blend)
{
    switch (blend)
    {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_ONE:
        return GL_ONE;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    default:
        return GL_ONE;
    }
}

GLenum AddressMode(uint32_t mode)
{
    switch (mode)
    {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
    default:
        return GL_REPEAT;
    }
}

// The GLSL comparison that passes, as Direct3D's compare function.
const char* CompareText(uint32_t function)
{
    switch (function)
    {
    case 1:
        return "false";
    case 2:
        return "a < r";
    case 3:
        return "a == r";
    case 4:
        return "a <= r";
    case 5:
        return "a > r";
    case 6:
        return "a != r";
    case 7:
        return "a >= r";
    default:
        return "true";
    }
}

std::string ArgText(uint32_t arg, uint32_t stage, bool alpha)
{
    std::string base;
    switch (arg & D3DTA_SELECTMASK)
    {
    case D3DTA_DIFFUSE:
        base = "diffuse";
        break;
    case D3DTA_CURRENT:
        base = stage == 0 ? "diffuse" : "current";
        break;
    case D3DTA_TEXTURE:
        base = "tex" + std::to_string(stage);
        break;
    case D3DTA_TFACTOR:
        base = "uTextureFactor";
        break;
    case D3DTA_SPECULAR:
        base = "specular";
        break;
    default:
        base = "current";
        break;
    }
    if (arg & D3DTA_COMPLEMENT)
        base = "(vec4(1.0) - " + base + ")";
    if ((arg & D3DTA_ALPHAREPLICATE) && !alpha)
        base = "vec4(" + base + ".a)";
    return base;
}

// One texture operation on the rgb or the a part.
std::string OpText(uint32_t op, const std::string& a1, const std::string& a2, const std::string& part,
                   uint32_t stage)
{
    std::string x = a1 + part, y = a2 + part;
    std::string tex = "tex" + std::to_string(stage);
    switch (op)
    {
    case D3DTOP_SELECTARG1:
        return x;
    case D3DTOP_SELECTARG2:
        return y;
    case D3DTOP_MODULATE:
        return x + " * " + y;
    case D3DTOP_MODULATE2X:
        return "2.0 * " + x + " * " + y;
    case D3DTOP_MODULATE4X:
        return "4.0 * " + x + " * " + y;
    case D3DTOP_ADD:
        return x + " + " + y;
    case D3DTOP_ADDSIGNED:
        return x + " + " + y + " - 0.5";
    case D3DTOP_SUBTRACT:
        return x + " - " + y;
    case D3DTOP_BLENDDIFFUSEALPHA:
        return "mix(" + y + ", " + x + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return "mix(" + y + ", " + x + ", " + tex + ".a)";
    case D3DTOP_BLENDFACTORALPHA:
        return "mix(" + y + ", " + x + ", uTextureFactor.a)";
    case D3DTOP_BLENDCURRENTALPHA:
        return "mix(" + y + ", " + x + ", " + (stage == 0 ? std::string("diffuse") : std::string("current")) +
               ".a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return part == ".a" ? x : x + " + " + a1 + ".a * " + y;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return part == ".a" ? x : x + " * " + y + " + " + a1 + ".a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return part == ".a" ? x : "(1.0 - " + a1 + ".a) * " + y + " + " + x;
    default:
        return x;
    }
}

void CompileLog(GLuint object, bool program)
{
    char log[2048] = {};
    if (program)
        glGetProgramInfoLog(object, sizeof(log), nullptr, log);
    else
        glGetShaderInfoLog(object, sizeof(log), nullptr, log);
    std::fprintf(stderr, "D3D9GL: fixed-function shader failed: %s\n", log);
}

} // namespace

GLPipeline::GLPipeline()
{
    ResetStates();
}

GLPipeline::~GLPipeline()
{
    if (!m_created)
        return;
    for (auto& [key, program] : m_programs)
        glDeleteProgram(program);
    for (auto& [key, program] : m_shaderPrograms)
        glDeleteProgram(program.first);
    glDeleteVertexArrays(1, &m_vertexArray);
    glDeleteBuffers(1, &m_vertexBuffer);
    glDeleteBuffers(1, &m_indexBuffer);
    glDeleteSamplers(GLsizei(GL_PIPELINE_STAGES), m_samplers);
}

void GLPipeline::ResetStates()
{
    m_shader.reset();
    m_declaration.clear();
    std::memset(m_constants, 0, sizeof(m_constants));
    std::memset(m_renderStates, 0, sizeof(m_renderStates));
    uint32_t* rs = m_renderStates;
    rs[D3DRS_ZENABLE] = 1;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_LIGHTING] = 1;
    rs[D3DRS_COLORVERTEX] = 1;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = 1;
    for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
    {
        uint32_t* ts = m_stageStates[stage];
        std::memset(ts, 0, sizeof(m_stageStates[stage]));
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        uint32_t* ss = m_samplerStates[stage];
        std::memset(ss, 0, sizeof(m_samplerStates[stage]));
        ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        ss[D3DSAMP_MAXANISOTROPY] = 1;
    }
    m_transforms.clear();
    m_material = D3DMATERIAL9{};
    for (uint32_t i = 0; i < GL_PIPELINE_LIGHTS; ++i)
    {
        m_lights[i] = D3DLIGHT9{};
        m_lightEnabled[i] = false;
    }
}

void GLPipeline::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX& matrix)
{
    m_transforms[state] = matrix;
}

const D3DMATRIX* GLPipeline::GetTransform(D3DTRANSFORMSTATETYPE state) const
{
    auto found = m_transforms.find(state);
    return found == m_transforms.end() ? nullptr : &found->second;
}

void GLPipeline::SetLight(uint32_t index, const D3DLIGHT9& light)
{
    if (index < GL_PIPELINE_LIGHTS)
        m_lights[index] = light;
}

void GLPipeline::LightEnable(uint32_t index, bool enable)
{
    if (index < GL_PIPELINE_LIGHTS)
        m_lightEnabled[index] = enable;
}

std::string GLPipeline::Key(const GLStageTexture* textures) const
{
    const uint32_t* rs = m_renderStates;
    char text[512];
    int used = std::snprintf(text, sizeof(text), "f%x l%u cv%u m%u,%u,%u,%u s%u fog%u,%u,%u at%u,%u ",
                             FixedFVF(), rs[D3DRS_LIGHTING], rs[D3DRS_COLORVERTEX],
                             rs[D3DRS_DIFFUSEMATERIALSOURCE], rs[D3DRS_AMBIENTMATERIALSOURCE],
                             rs[D3DRS_SPECULARMATERIALSOURCE], rs[D3DRS_EMISSIVEMATERIALSOURCE],
                             rs[D3DRS_SPECULARENABLE], rs[D3DRS_FOGENABLE], rs[D3DRS_FOGVERTEXMODE],
                             rs[D3DRS_RANGEFOGENABLE], rs[D3DRS_ALPHATESTENABLE], rs[D3DRS_ALPHAFUNC]);
    std::string key(text, size_t(std::max(used, 0)));
    for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
    {
        const uint32_t* ts = m_stageStates[stage];
        std::snprintf(text, sizeof(text), "[%u %u %u %u %u %u %x %u %x]", ts[D3DTSS_COLOROP],
                      ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2], ts[D3DTSS_ALPHAOP], ts[D3DTSS_ALPHAARG1],
                      ts[D3DTSS_ALPHAARG2], ts[D3DTSS_TEXCOORDINDEX], ts[D3DTSS_TEXTURETRANSFORMFLAGS],
                      textures[stage].target);
        key += text;
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
    }
    return key;
}

namespace
{

// The fixed pipeline's attribute slot for a declaration element, -1 for one it does not read.
GLint DeclarationAttribute(const D3DVERTEXELEMENT9& element)
{
    // Floats and colour bytes only; the other types are for vertex shaders.
    if (element.Type > D3DDECLTYPE_D3DCOLOR)
        return -1;
    switch (element.Usage)
    {
    case D3DDECLUSAGE_POSITION:
        return element.UsageIndex == 0 && element.Type == D3DDECLTYPE_FLOAT3 ? 0 : -1;
    case D3DDECLUSAGE_NORMAL:
        return element.UsageIndex == 0 && element.Type == D3DDECLTYPE_FLOAT3 ? 1 : -1;
    case D3DDECLUSAGE_COLOR:
        return element.UsageIndex < 2 ? GLint(2 + element.UsageIndex) : -1;
    case D3DDECLUSAGE_TEXCOORD:
        return element.UsageIndex < 4 ? GLint(4 + element.UsageIndex) : -1;
    default:
        return -1;
    }
}

} // namespace

void GLPipeline::SetDeclaration(std::vector<D3DVERTEXELEMENT9> elements)
{
    m_declaration = std::move(elements);
    uint32_t fvf = D3DFVF_XYZ;
    uint32_t sets = 0;
    for (const D3DVERTEXELEMENT9& element : m_declaration)
    {
        GLint index = DeclarationAttribute(element);
        if (index == 1)
            fvf |= D3DFVF_NORMAL;
        else if (index == 2)
            fvf |= D3DFVF_DIFFUSE;
        else if (index == 3)
            fvf |= D3DFVF_SPECULAR;
        else if (index >= 4)
            sets = std::max<uint32_t>(sets, uint32_t(index - 3));
    }
    m_declarationFVF = fvf | sets << D3DFVF_TEXCOUNT_SHIFT;
}

void GLPipeline::BindDeclarationInputs(uint32_t stride)
{
    for (GLuint i = 0; i < VS_INPUT_COUNT; ++i) // a vertex shader may have used any of them
        glDisableVertexAttribArray(i);
    for (const D3DVERTEXELEMENT9& element : m_declaration)
    {
        GLint index = DeclarationAttribute(element);
        if (index < 0)
            continue;
        glEnableVertexAttribArray(GLuint(index));
        const void* at = reinterpret_cast<const void*>(uintptr_t(element.Offset));
        // A D3DCOLOR element reaches the shader as (byte 2, byte 1, byte 0, byte 3).
        if (element.Type == D3DDECLTYPE_D3DCOLOR)
            glVertexAttribPointer(GLuint(index), GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), at);
        else
            glVertexAttribPointer(GLuint(index), GLint(DeclarationTypeSize(element.Type) / 4), GL_FLOAT,
                                  GL_FALSE, GLsizei(stride), at);
    }
}

GLuint GLPipeline::Program(const std::string& key)
{
    auto found = m_programs.find(key);
    if (found != m_programs.end())
        return found->second;

    const uint32_t* rs = m_renderStates;
    const uint32_t fvf = FixedFVF();
    bool pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    bool hasNormal = (fvf & D3DFVF_NORMAL) != 0;
    bool hasDiffuse = (fvf & D3DFVF_DIFFUSE) != 0;
    bool hasSpecular = (fvf & D3DFVF_SPECULAR) != 0;
    uint32_t texSets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    bool lighting = rs[D3DRS_LIGHTING] && !pretransformed;

    // Which stages run, and what they read.
    uint32_t stages = 0;
    while (stages < GL_PIPELINE_STAGES && m_stageStates[stages][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        ++stages;

    std::string vs = "#version 330 core\n"
                     "layout(location = 0) in vec4 aPosition;\n"
                     "layout(location = 1) in vec3 aNormal;\n"
                     "layout(location = 2) in vec4 aDiffuse;\n"
                     "layout(location = 3) in vec4 aSpecular;\n"
                     "layout(location = 4) in vec2 aTex0;\n"
                     "layout(location = 5) in vec2 aTex1;\n"
                     "layout(location = 6) in vec2 aTex2;\n"
                     "layout(location = 7) in vec2 aTex3;\n"
                     "uniform mat4 uWorld, uView, uProjection;\n"
                     "uniform mat4 uTexMatrix[4];\n"
                     "uniform vec4 uViewport;\n"
                     "uniform vec4 uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive, uAmbient;\n"
                     "uniform int uLightCount;\n"
                     "uniform int uLightType[8];\n"
                     "uniform vec3 uLightPosition[8], uLightDirection[8];\n"
                     "uniform vec4 uLightDiffuse[8], uLightAmbient[8];\n"
                     "uniform vec4 uLightRange[8];\n" // range, att0, att1, att2
                     "uniform vec3 uLightCone[8];\n"  // cos(theta/2), cos(phi/2), falloff
                     "uniform vec2 uFogRange;\n"
                     "out vec4 vDiffuse;\nout vec4 vSpecular;\nout vec4 vTex[4];\nout float vFog;\n"
                     "void main()\n{\n";
    if (pretransformed)
    {
        // Direct3D puts pixel centres on integer coordinates and fills a pixel whose centre lies on a
        // top or left edge: half a pixel, less a sub-pixel step that settles such ties its way.
        vs += "    float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;\n"
              "    const float shift = 0.5 - 1.0 / 256.0;\n"
              "    vec2 ndc = vec2((aPosition.x + shift - uViewport.x) / uViewport.z * 2.0 - 1.0,\n"
              "                    1.0 - (aPosition.y + shift - uViewport.y) / uViewport.w * 2.0);\n"
              "    gl_Position = vec4(ndc, aPosition.z, 1.0) * w;\n"
              "    vec3 viewPosition = vec3(0.0);\n    vec3 viewNormal = vec3(0.0, 0.0, -1.0);\n";
    }
    else
    {
        vs += "    vec4 world = uWorld * vec4(aPosition.xyz, 1.0);\n"
              "    vec4 view = uView * world;\n"
              "    vec4 clip = uProjection * view;\n"
              // Direct3D's pixel centres and top-left ties, as for pre-transformed vertices.
              "    clip.x += clip.w * (1.0 - 2.0 / 256.0) / uViewport.z;\n"
              "    clip.y -= clip.w * (1.0 - 2.0 / 256.0) / uViewport.w;\n"
              "    gl_Position = clip;\n"
              "    vec3 viewPosition = view.xyz;\n"
              "    vec3 viewNormal = normalize((uView * uWorld * vec4(aNormal, 0.0)).xyz + vec3(0.0, 0.0, "
              "1e-30));\n";
    }
    vs += std::string("    vec4 vertexDiffuse = ") + (hasDiffuse ? "aDiffuse" : "vec4(1.0)") + ";\n" +
          "    vec4 vertexSpecular = " + (hasSpecular ? "aSpecular" : "vec4(0.0)") + ";\n";
    if (lighting)
    {
        auto source = [&](uint32_t state, const char* material)
        {
            uint32_t value = rs[state];
            if (!rs[D3DRS_COLORVERTEX] || value == D3DMCS_MATERIAL)
                return std::string(material);
            if (value == D3DMCS_COLOR1)
                return std::string(hasDiffuse ? "aDiffuse" : material);
            return std::string(hasSpecular ? "aSpecular" : material);
        };
        vs += "    vec4 matDiffuse = " + source(D3DRS_DIFFUSEMATERIALSOURCE, "uMatDiffuse") + ";\n" +
              "    vec4 matAmbient = " + source(D3DRS_AMBIENTMATERIALSOURCE, "uMatAmbient") + ";\n" +
              "    vec4 matEmissive = " + source(D3DRS_EMISSIVEMATERIALSOURCE, "uMatEmissive") + ";\n" +
              "    vec3 lit = matEmissive.rgb + uAmbient.rgb * matAmbient.rgb;\n"
              "    vec3 N = " +
              (hasNormal ? "viewNormal" : "vec3(0.0)") +
              ";\n"
              "    for (int i = 0; i < uLightCount; ++i)\n    {\n"
              "        vec3 L;\n        float attenuation = 1.0;\n"
              "        if (uLightType[i] == 3)\n        {\n            L = -uLightDirection[i];\n        }\n"
              "        else\n        {\n"
              "            vec3 toLight = uLightPosition[i] - viewPosition;\n"
              "            float d = length(toLight);\n"
              "            if (d > uLightRange[i].x) continue;\n"
              "            L = d > 0.0 ? toLight / d : vec3(0.0, 0.0, -1.0);\n"
              "            float divisor = uLightRange[i].y + uLightRange[i].z * d + uLightRange[i].w * d * "
              "d;\n"
              "            attenuation = divisor > 0.0 ? 1.0 / divisor : 1.0;\n"
              "            if (uLightType[i] == 2)\n            {\n"
              "                float rho = dot(normalize(-uLightDirection[i]), L);\n"
              "                if (rho <= uLightCone[i].y) attenuation = 0.0;\n"
              "                else if (rho <= uLightCone[i].x)\n"
              "                    attenuation *= pow(clamp((rho - uLightCone[i].y) / max(uLightCone[i].x - "
              "uLightCone[i].y, 1e-6), 0.0, 1.0), uLightCone[i].z);\n"
              "            }\n        }\n"
              "        lit += attenuation * (uLightAmbient[i].rgb * matAmbient.rgb + max(dot(N, "
              "normalize(L)), 0.0) "
              "* uLightDiffuse[i].rgb * matDiffuse.rgb);\n"
              "    }\n"
              "    vDiffuse = vec4(clamp(lit, 0.0, 1.0), matDiffuse.a);\n"
              "    vSpecular = vec4(0.0, 0.0, 0.0, vertexSpecular.a);\n";
    }
    else
    {
        vs += "    vDiffuse = vertexDiffuse;\n    vSpecular = vertexSpecular;\n";
    }
    // Fog: specular alpha for pre-transformed vertices, else linear by depth or range.
    if (!pretransformed && rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR)
        vs += std::string("    float fogDistance = ") +
              (rs[D3DRS_RANGEFOGENABLE] ? "length(viewPosition)" : "viewPosition.z") +
              ";\n    vFog = clamp((uFogRange.y - fogDistance) / max(uFogRange.y - uFogRange.x, 1e-6), 0.0, "
              "1.0);\n";
    else
        vs += std::string("    vFog = ") + (hasSpecular ? "aSpecular.a" : "1.0") + ";\n";
    for (uint32_t stage = 0; stage < stages; ++stage)
    {
        uint32_t index = m_stageStates[stage][D3DTSS_TEXCOORDINDEX];
        uint32_t set = index & 0xFFFF;
        std::string coordinate;
        if ((index & 0xFFFF0000u) == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR)
            coordinate = "vec4(reflect(normalize(viewPosition + vec3(0.0, 0.0, 1e-30)), viewNormal), 1.0)";
        else if (set < texSets)
            coordinate = "vec4(aTex" + std::to_string(set) + ", 0.0, 1.0)";
        else
            coordinate = "vec4(0.0, 0.0, 0.0, 1.0)";
        uint32_t flags = m_stageStates[stage][D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF;
        if (flags != D3DTTFF_DISABLE)
        {
            // A generated three-part coordinate keeps its w of 1; two-part ones put 1 in their third place.
            if ((index & 0xFFFF0000u) == 0)
                coordinate = "vec4(aTex" + std::to_string(set < texSets ? set : 0) + ", 1.0, 0.0)";
            coordinate = "(uTexMatrix[" + std::to_string(stage) + "] * " + coordinate + ")";
        }
        vs += "    vTex[" + std::to_string(stage) + "] = " + coordinate + ";\n";
    }
    vs += "}\n";

    std::string fs = FragmentSource(key);

    GLuint program = Link(vs, fs);
    m_programs[key] = program;
    return program;
}

std::string GLPipeline::FragmentSource(const std::string& key) const
{
    const uint32_t* rs = m_renderStates;
    uint32_t stages = 0;
    while (stages < GL_PIPELINE_STAGES && m_stageStates[stages][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        ++stages;
    std::string fs =
        "#version 330 core\n"
        "in vec4 vDiffuse;\nin vec4 vSpecular;\nin vec4 vTex[4];\nin float vFog;\n"
        "uniform sampler2D uTex2D[4];\nuniform samplerCube uTexCube[4];\n"
        "uniform vec4 uTextureFactor;\nuniform vec4 uFogColor;\nuniform float uAlphaRef;\n"
        "out vec4 fragColor;\n"
        "void main()\n{\n"
        "    vec4 diffuse = vDiffuse;\n    vec4 specular = vSpecular;\n    vec4 current = diffuse;\n";
    for (uint32_t stage = 0; stage < stages; ++stage)
    {
        const uint32_t* ts = m_stageStates[stage];
        std::string s = std::to_string(stage);
        GLenum target = 0;
        // The texture bound when the key was made decides the sampler kind; an unbound one reads white.
        size_t at = key.find('[');
        for (uint32_t i = 0; i < stage && at != std::string::npos; ++i)
            at = key.find('[', at + 1);
        if (at != std::string::npos)
        {
            size_t last = key.find(']', at);
            size_t space = key.rfind(' ', last);
            target = GLenum(std::strtoul(key.substr(space + 1, last - space - 1).c_str(), nullptr, 16));
        }
        if (target == GL_TEXTURE_2D)
            fs += "    vec4 tex" + s + " = texture(uTex2D[" + s + "], vTex[" + s + "].xy);\n";
        else if (target == GL_TEXTURE_CUBE_MAP)
            fs += "    vec4 tex" + s + " = texture(uTexCube[" + s + "], vTex[" + s + "].xyz);\n";
        else
            fs += "    vec4 tex" + s + " = vec4(1.0);\n";
        std::string c1 = ArgText(ts[D3DTSS_COLORARG1], stage, false),
                    c2 = ArgText(ts[D3DTSS_COLORARG2], stage, false);
        std::string a1 = ArgText(ts[D3DTSS_ALPHAARG1], stage, true),
                    a2 = ArgText(ts[D3DTSS_ALPHAARG2], stage, true);
        uint32_t alphaOp = ts[D3DTSS_ALPHAOP] == D3DTOP_DISABLE ? D3DTOP_SELECTARG2 : ts[D3DTSS_ALPHAOP];
        if (ts[D3DTSS_ALPHAOP] == D3DTOP_DISABLE)
            a2 = stage == 0 ? "diffuse" : "current";
        fs += "    {\n        vec3 rgb = " + OpText(ts[D3DTSS_COLOROP], c1, c2, ".rgb", stage) + ";\n" +
              "        float a = " + OpText(alphaOp, a1, a2, ".a", stage) + ";\n" +
              "        current = clamp(vec4(rgb, a), 0.0, 1.0);\n    }\n";
    }
    if (rs[D3DRS_SPECULARENABLE])
        fs += "    current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
    if (rs[D3DRS_FOGENABLE])
        fs += "    current.rgb = mix(uFogColor.rgb, current.rgb, clamp(vFog, 0.0, 1.0));\n";
    if (rs[D3DRS_ALPHATESTENABLE])
        fs += std::string(
                  "    {\n        float a = floor(current.a * 255.0 + 0.5);\n        float r = uAlphaRef;\n"
                  "        if (!(") +
              CompareText(rs[D3DRS_ALPHAFUNC]) + ")) discard;\n    }\n";
    fs += "    fragColor = current;\n}\n";
    return fs;
}

GLuint GLPipeline::Link(const std::string& vs, const std::string& fs)
{
    auto compile = [](GLenum type, const std::string& source) -> GLuint
    {
        GLuint shader = glCreateShader(type);
        const char* text = source.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok)
            CompileLog(shader, false);
        return shader;
    };
    GLuint vertex = compile(GL_VERTEX_SHADER, vs);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fs);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        CompileLog(program, true);
        glDeleteProgram(program);
        program = 0;
    }
    return program;
}

void GLPipeline::ApplyRasterStates()
{
    const uint32_t* rs = m_renderStates;
    if (rs[D3DRS_ALPHABLENDENABLE])
    {
        glEnable(GL_BLEND);
        glBlendFunc(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]));
        glBlendEquation(GL_FUNC_ADD);
    }
    else
    {
        glDisable(GL_BLEND);
    }
    // With the upper-left origin GL measures the winding as seen on screen: Direct3D's clockwise
    // triangles are GL's clockwise ones.
    glFrontFace(GL_CW);
    switch (rs[D3DRS_CULLMODE])
    {
    case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    case D3DCULL_CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    default:
        glDisable(GL_CULL_FACE);
        break;
    }
    glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                     : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                             : GL_FILL);
    uint32_t mask = rs[D3DRS_COLORWRITEENABLE];
    glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
}

void GLPipeline::ApplySamplers(const GLStageTexture* textures)
{
    static const bool anisotropic = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                                    epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
    {
        const uint32_t* ss = m_samplerStates[stage];
        GLuint sampler = m_samplers[stage];
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(ss[D3DSAMP_ADDRESSU])));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(ss[D3DSAMP_ADDRESSV])));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressMode(ss[D3DSAMP_ADDRESSV])));
        bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
        bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        if (ss[D3DSAMP_MIPFILTER] == D3DTEXF_POINT)
            minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        else if (ss[D3DSAMP_MIPFILTER] >= D3DTEXF_LINEAR)
            minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, AsFloat(ss[D3DSAMP_MIPMAPLODBIAS]));
        if (anisotropic)
        {
            bool useIt =
                ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || ss[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
            glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                                useIt ? float(std::max<uint32_t>(ss[D3DSAMP_MAXANISOTROPY], 1)) : 1.0f);
        }
        glActiveTexture(GL_TEXTURE0 + stage * 2);
        glBindTexture(GL_TEXTURE_2D, textures[stage].target == GL_TEXTURE_2D ? textures[stage].name : 0);
        glBindSampler(stage * 2, sampler);
        glActiveTexture(GL_TEXTURE0 + stage * 2 + 1);
        glBindTexture(GL_TEXTURE_CUBE_MAP,
                      textures[stage].target == GL_TEXTURE_CUBE_MAP ? textures[stage].name : 0);
        glBindSampler(stage * 2 + 1, sampler);
    }
    glActiveTexture(GL_TEXTURE0);
}

void GLPipeline::SetUniforms(GLuint program, const D3DVIEWPORT9& viewport)
{
    auto location = [program](const char* name) { return glGetUniformLocation(program, name); };
    auto matrix = [&](const char* name, D3DTRANSFORMSTATETYPE state)
    {
        const D3DMATRIX* m = GetTransform(state);
        D3DMATRIX identity;
        glUniformMatrix4fv(location(name), 1, GL_FALSE, &(m ? m : &identity)->m[0][0]);
    };
    auto color = [](uint32_t argb, float out[4])
    {
        out[0] = float((argb >> 16) & 0xFF) / 255.0f;
        out[1] = float((argb >> 8) & 0xFF) / 255.0f;
        out[2] = float(argb & 0xFF) / 255.0f;
        out[3] = float(argb >> 24) / 255.0f;
    };
    auto value = [](const D3DCOLORVALUE& c) { return std::array<float, 4>{c.r, c.g, c.b, c.a}; };
    matrix("uWorld", D3DTS_WORLD);
    matrix("uView", D3DTS_VIEW);
    matrix("uProjection", D3DTS_PROJECTION);
    for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
    {
        const D3DMATRIX* m = GetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage));
        D3DMATRIX identity;
        std::string name = "uTexMatrix[" + std::to_string(stage) + "]";
        glUniformMatrix4fv(location(name.c_str()), 1, GL_FALSE, &(m ? m : &identity)->m[0][0]);
        glUniform1i(location(("uTex2D[" + std::to_string(stage) + "]").c_str()), GLint(stage * 2));
        glUniform1i(location(("uTexCube[" + std::to_string(stage) + "]").c_str()), GLint(stage * 2 + 1));
    }
    glUniform4f(location("uViewport"), float(viewport.X), float(viewport.Y),
                float(std::max(viewport.Width, 1u)), float(std::max(viewport.Height, 1u)));
    float c[4];
    color(m_renderStates[D3DRS_TEXTUREFACTOR], c);
    glUniform4fv(location("uTextureFactor"), 1, c);
    color(m_renderStates[D3DRS_FOGCOLOR], c);
    glUniform4fv(location("uFogColor"), 1, c);
    color(m_renderStates[D3DRS_AMBIENT], c);
    glUniform4fv(location("uAmbient"), 1, c);
    glUniform1f(location("uAlphaRef"), float(m_renderStates[D3DRS_ALPHAREF] & 0xFF));
    glUniform2f(location("uFogRange"), AsFloat(m_renderStates[D3DRS_FOGSTART]),
                AsFloat(m_renderStates[D3DRS_FOGEND]));
    glUniform4fv(location("uMatDiffuse"), 1, value(m_material.Diffuse).data());
    glUniform4fv(location("uMatAmbient"), 1, value(m_material.Ambient).data());
    glUniform4fv(location("uMatSpecular"), 1, value(m_material.Specular).data());
    glUniform4fv(location("uMatEmissive"), 1, value(m_material.Emissive).data());

    // Lights go to view space here.
    const D3DMATRIX* view = GetTransform(D3DTS_VIEW);
    D3DMATRIX identity;
    const D3DMATRIX& v = view ? *view : identity;
    auto point = [&](const D3DVECTOR& p, float w)
    {
        return std::array<float, 3>{p.x * v.m[0][0] + p.y * v.m[1][0] + p.z * v.m[2][0] + w * v.m[3][0],
                                    p.x * v.m[0][1] + p.y * v.m[1][1] + p.z * v.m[2][1] + w * v.m[3][1],
                                    p.x * v.m[0][2] + p.y * v.m[1][2] + p.z * v.m[2][2] + w * v.m[3][2]};
    };
    int count = 0;
    for (uint32_t i = 0; i < GL_PIPELINE_LIGHTS; ++i)
    {
        if (!m_lightEnabled[i])
            continue;
        const D3DLIGHT9& light = m_lights[i];
        std::string n = "[" + std::to_string(count) + "]";
        glUniform1i(location(("uLightType" + n).c_str()), GLint(light.Type));
        glUniform3fv(location(("uLightPosition" + n).c_str()), 1, point(light.Position, 1.0f).data());
        glUniform3fv(location(("uLightDirection" + n).c_str()), 1, point(light.Direction, 0.0f).data());
        glUniform4fv(location(("uLightDiffuse" + n).c_str()), 1, value(light.Diffuse).data());
        glUniform4fv(location(("uLightAmbient" + n).c_str()), 1, value(light.Ambient).data());
        glUniform4f(location(("uLightRange" + n).c_str()), light.Range > 0.0f ? light.Range : 3.0e38f,
                    light.Attenuation0, light.Attenuation1, light.Attenuation2);
        glUniform3f(location(("uLightCone" + n).c_str()), std::cos(light.Theta * 0.5f),
                    std::cos(light.Phi * 0.5f), light.Falloff);
        ++count;
    }
    glUniform1i(location("uLightCount"), count);
}

bool GLPipeline::Draw(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t vertexBytes, uint32_t stride,
                      const uint16_t* indices, uint32_t indexCount, uint32_t vertexCount,
                      const D3DVIEWPORT9& viewport, const GLStageTexture* textures)
{
    if (!vertices || stride == 0 || vertexCount == 0 || (m_shader && !ShaderInputsFit(stride)))
        return false;
    if (!m_created)
    {
        glGenVertexArrays(1, &m_vertexArray);
        glGenBuffers(1, &m_vertexBuffer);
        glGenBuffers(1, &m_indexBuffer);
        glGenSamplers(GLsizei(GL_PIPELINE_STAGES), m_samplers);
        m_created = true;
    }
    GLuint program = m_shader ? ShaderProgram(Key(textures)) : Program(Key(textures));
    if (!program)
        return false;
    GLenum mode = GL_TRIANGLES;
    switch (type)
    {
    case D3DPT_POINTLIST:
        mode = GL_POINTS;
        break;
    case D3DPT_LINELIST:
        mode = GL_LINES;
        break;
    case D3DPT_LINESTRIP:
        mode = GL_LINE_STRIP;
        break;
    case D3DPT_TRIANGLESTRIP:
        mode = GL_TRIANGLE_STRIP;
        break;
    case D3DPT_TRIANGLEFAN:
        mode = GL_TRIANGLE_FAN;
        break;
    default:
        break;
    }
    glUseProgram(program);
    SetUniforms(program, viewport);
    if (m_shader)
        SetShaderConstants(program);
    ApplyRasterStates();
    ApplySamplers(textures);

    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexBytes), vertices, GL_STREAM_DRAW);
    if (m_shader)
        BindShaderInputs(stride);
    else if (!m_declaration.empty())
        BindDeclarationInputs(stride);
    else
    {
        for (GLuint i = 0; i < VS_INPUT_COUNT; ++i) // a vertex shader may have used any of them
            glDisableVertexAttribArray(i);
        // Attributes in the order of the flexible vertex format.
        uintptr_t offset = 0;
        auto attribute = [&](GLuint index, GLint size, GLenum kind, GLboolean normalized, uint32_t bytes)
        {
            glEnableVertexAttribArray(index);
            glVertexAttribPointer(index, size, kind, normalized, GLsizei(stride),
                                  reinterpret_cast<const void*>(offset));
            offset += bytes;
        };
        if ((m_fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW)
            attribute(0, 4, GL_FLOAT, GL_FALSE, 16);
        else
            attribute(0, 3, GL_FLOAT, GL_FALSE, 12);
        if (m_fvf & D3DFVF_NORMAL)
            attribute(1, 3, GL_FLOAT, GL_FALSE, 12);
        if (m_fvf & D3DFVF_DIFFUSE)
            attribute(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
        if (m_fvf & D3DFVF_SPECULAR)
            attribute(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
        uint32_t sets = std::min<uint32_t>((m_fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 4);
        for (uint32_t set = 0; set < sets; ++set)
            attribute(4 + set, 2, GL_FLOAT, GL_FALSE, 8);
    }
    if (indices)
    {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexCount) * 2, indices, GL_STREAM_DRAW);
        glDrawElements(mode, GLsizei(indexCount), GL_UNSIGNED_SHORT, nullptr);
    }
    else
    {
        glDrawArrays(mode, 0, GLsizei(vertexCount));
    }
    glBindVertexArray(0);
    glUseProgram(0);
    for (uint32_t unit = 0; unit < GL_PIPELINE_STAGES * 2; ++unit)
        glBindSampler(unit, 0);
    return glGetError() == GL_NO_ERROR;
}

} // namespace platform
