/*
 * Draws Direct3D 9 primitives through OpenGL by generating GLSL 3.30 programs for the
 * fixed-function state. Setters only store state on the CPU side. Draw packs whatever shapes the
 * shader text into a key, reuses or builds the program for it, uploads the remaining values as
 * uniforms, applies raster states, samplers and vertex inputs, and then issues the GL call. Key
 * layout, generated text and uniform upload must agree, so a state newly read while generating
 * text must also enter the key. m_applied mirrors what GL was last told so that repeated values
 * are skipped; its valid flag must be cleared when other code changes that GL state.
 */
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

// Float-valued states arrive as raw bits in 32-bit words: 0x3F800000 reads back as 1.0, where a
// plain conversion would give about 1.07e9.
float AsFloat(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// The inverse of AsFloat, for storing a float default in the integer state arrays: 1.0f is stored
// as 0x3F800000.
uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// Values without a case of their own, 0 included, become GL_ONE, so the result can be handed to
// glBlendFunc without a check.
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

// Any mode other than mirror and clamp repeats, so the result is a valid GL wrap mode whatever
// number the state holds.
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
    // The names a and r are the locals that FragmentSource declares around this text: the pixel's
    // alpha rounded to 0..255 and the reference. With function 7 and a reference of 128, alpha 128
    // stays and 127 is discarded. Numbers outside 1 to 7 pass.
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

// Builds the GLSL text of a stage argument as a vec4 expression, to which OpText appends .rgb or
// .a. Complement is wrapped first and alpha replication around it, so texture with both flags at
// stage 1 gives "vec4((vec4(1.0) - tex1).a)".
std::string ArgText(uint32_t arg, uint32_t stage, bool alpha)
{
    std::string base;
    switch (arg & D3DTA_SELECTMASK)
    {
    case D3DTA_DIFFUSE:
        base = "diffuse";
        break;
    case D3DTA_CURRENT:
        // Before the first stage there is no earlier result, so the current colour is the diffuse
        // one. FragmentSource also starts its variable current from diffuse, which keeps both
        // spellings equal.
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
    // An alpha argument needs no replication, because the .a appended by OpText already picks that
    // same value.
    if ((arg & D3DTA_ALPHAREPLICATE) && !alpha)
        base = "vec4(" + base + ".a)";
    return base;
}

// One texture operation on the rgb or the a part.
std::string OpText(uint32_t op, const std::string& a1, const std::string& a2, const std::string& part,
                   uint32_t stage)
{
    // With ".rgb" both operands are vec3 and with ".a" they are floats, so one text pattern serves
    // both halves. Results may leave 0..1 and FragmentSource clamps them afterwards: MODULATE2X of
    // 0.8 and 0.9 gives 1.44, which becomes 1.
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
        // mix(y, x, f) is y * (1 - f) + x * f, so the first argument is weighted by the alpha:
        // with x 1, y 0 and a diffuse alpha of 0.25 the result is 0.25. The other blend operations
        // differ only in where f comes from.
        return "mix(" + y + ", " + x + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return "mix(" + y + ", " + x + ", " + tex + ".a)";
    case D3DTOP_BLENDFACTORALPHA:
        return "mix(" + y + ", " + x + ", uTextureFactor.a)";
    case D3DTOP_BLENDCURRENTALPHA:
        return "mix(" + y + ", " + x + ", " + (stage == 0 ? std::string("diffuse") : std::string("current")) +
               ".a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        // The colour half needs the first argument's alpha as well, so it is read from a1, which
        // has no part appended yet. The alpha half of these three operations simply passes the
        // first argument's alpha on.
        return part == ".a" ? x : x + " + " + a1 + ".a * " + y;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return part == ".a" ? x : x + " * " + y + " + " + a1 + ".a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return part == ".a" ? x : "(1.0 - " + a1 + ".a) * " + y + " + " + x;
    // An operation without a case passes its first argument through, which keeps the generated
    // shader compilable for any state value.
    default:
        return x;
    }
}

// Shaders and programs have separate info-log queries, hence the flag. The text is cut to 2047
// characters plus the terminator and goes to stderr; the caller decides what happens to the
// object.
void CompileLog(GLuint object, bool program)
{
    char log[2048] = {};
    if (program)
        glGetProgramInfoLog(object, sizeof(log), nullptr, log);
    else
        glGetShaderInfoLog(object, sizeof(log), nullptr, log);
    std::fprintf(stderr, "D3D9GL: fixed-function shader failed: %s\n", log);
}

// The most taps of a stage filtered anisotropically (0: the stage samples as GL does): a 2D
// texture of differing texels minified by an anisotropic filter takes up to the sampler's maximum
// anisotropy of taps along its footprint (at most the device's), as Direct3D bounds them. GL's own
// anisotropic filter is never used: llvmpipe's sums every texel of the footprint's box, so a face
// seen edge-on costs it without bound. Cube maps sample without anisotropy.
uint32_t AnisotropicTaps(const uint32_t* ss, const GLStageTexture& texture)
{
    if (ss[D3DSAMP_MINFILTER] != D3DTEXF_ANISOTROPIC || ss[D3DSAMP_MAXANISOTROPY] <= 1 || texture.uniform ||
        texture.target != GL_TEXTURE_2D)
        return 0;
    // The result becomes part of the program key and a literal in the shader text, so each
    // distinct tap limit in use costs its own program.
    return std::min(ss[D3DSAMP_MAXANISOTROPY], GL_PIPELINE_MAX_ANISOTROPY);
}

// Samples as Direct3D's anisotropic filter does: taps spread evenly along the footprint's longer
// axis, as many as its ratio to the shorter one (at least a texel of level 0) up to n, each
// filtered by GL over the longer axis' share and the shorter axis, so that a footprint beyond n:1
// reads from the level of its longer axis over n. A footprint of a texel or less is one tap; a
// ratio a rounding error above a whole number takes no tap more (texels drawn 1:1 stay sharp).
const char* ANISOTROPIC_SAMPLE_SOURCE =
    "vec4 anisotropic(sampler2D t, vec2 uv, float n)\n"
    "{\n"
    "    vec2 size = vec2(textureSize(t, 0));\n"
    "    vec2 gx = dFdx(uv), gy = dFdy(uv);\n"
    "    float lx = length(gx * size), ly = length(gy * size);\n"
    "    vec2 major = lx >= ly ? gx : gy, minor = lx >= ly ? gy : gx;\n"
    "    float taps = clamp(ceil(max(lx, ly) / max(min(lx, ly), 1.0) - 0.01), 1.0, n);\n"
    "    vec2 step = major / taps;\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (float i = 0.5 - 0.5 * taps; i < 0.5 * taps; i += 1.0)\n"
    "        sum += textureGrad(t, uv + step * i, step, minor);\n"
    "    return sum / taps;\n"
    "}\n";

} // namespace

// Makes no GL call, so no context has to be current here; the GL objects are made by the first
// draw that passes its argument checks.
GLPipeline::GLPipeline()
{
    ResetStates();
}

// If no draw got as far as creating the GL objects there is nothing to delete. Otherwise the
// context that owns them must be current. Programs that failed to link are stored under name 0,
// which glDeleteProgram ignores.
GLPipeline::~GLPipeline()
{
    if (!m_created)
        return;
    for (auto& [key, program] : m_programs)
        glDeleteProgram(program.name);
    for (auto& [key, program] : m_shaderPrograms)
        glDeleteProgram(program.first.name);
    glDeleteVertexArrays(1, &m_vertexArray);
    glDeleteBuffers(1, &m_vertexBuffer);
    glDeleteBuffers(1, &m_indexBuffer);
    glDeleteSamplers(GLsizei(GL_PIPELINE_STAGES), m_samplers);
}

// Returns the stored state to its defaults: arrays are zeroed first, then the states with non-zero
// defaults are written, so a state not listed here starts at 0. GL, the programs and m_applied are
// left alone; the next draw compares against them and sends what differs.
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
    // Fog distances and density are floats kept as bit patterns. Writing a plain 1 here would be
    // read back by AsFloat as a number next to zero.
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
        // Only stage 0 starts enabled. The first stage whose colour operation is D3DTOP_DISABLE
        // ends the chain, so disabling stage 1 is enough to keep later stages out of the program.
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Every stage starts with the coordinate set of its own number. A set that the vertex
        // format lacks is replaced by zeros in MakeProgram.
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        uint32_t* ss = m_samplerStates[stage];
        std::memset(ss, 0, sizeof(m_samplerStates[stage]));
        ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        // A limit of 1 makes AnisotropicTaps return 0 even if the minification filter is set to
        // anisotropic, so both states have to be set to get extra taps.
        ss[D3DSAMP_MAXANISOTROPY] = 1;
    }
    // An unset transform is represented by its absence: GetTransform then returns null and
    // SetUniforms falls back to its local default matrix.
    m_transforms.clear();
    m_material = D3DMATERIAL9{};
    for (uint32_t i = 0; i < GL_PIPELINE_LIGHTS; ++i)
    {
        m_lights[i] = D3DLIGHT9{};
        m_lightEnabled[i] = false;
    }
}

// Matrices reach the shader as uniforms and are not part of the key, so changing one between draws
// does not call for another program.
void GLPipeline::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX& matrix)
{
    m_transforms[state] = matrix;
}

// Null means the transform has not been set since the last reset, and callers must handle that.
// The pointer refers into m_transforms, so it must not be kept across ResetStates.
const D3DMATRIX* GLPipeline::GetTransform(D3DTRANSFORMSTATETYPE state) const
{
    auto found = m_transforms.find(state);
    return found == m_transforms.end() ? nullptr : &found->second;
}

// An index beyond the supported lights is ignored without an error. Apart from the light's type,
// its values travel as uniforms; a changed type of an enabled light alters the key and with it the
// program.
void GLPipeline::SetLight(uint32_t index, const D3DLIGHT9& light)
{
    if (index < GL_PIPELINE_LIGHTS)
        m_lights[index] = light;
}

// A light's place in the shader arrays is its rank among the enabled lights, not its index: with
// lights 2 and 5 enabled they occupy entries 0 and 1. Enabling another light therefore changes the
// key and may move the others.
void GLPipeline::LightEnable(uint32_t index, bool enable)
{
    if (index < GL_PIPELINE_LIGHTS)
        m_lightEnabled[index] = enable;
}

// Collects the state that the generated text depends on; draws with equal keys share a program.
// The words are cleared first so that those left unset compare equal. Values that are only
// uploaded, such as the alpha reference or the fog colour, stay out, since each new value would
// otherwise compile another program.
void GLPipeline::MakeKey(const GLStageTexture* textures, bool fogless, GLPipelineKey& key) const
{
    const uint32_t* rs = m_renderStates;
    uint32_t* w = key.words;
    std::memset(w, 0, sizeof(key.words));
    const uint32_t fvf = FixedFVF();
    w[0] = fvf;
    w[1] = rs[D3DRS_LIGHTING];
    w[2] = rs[D3DRS_COLORVERTEX];
    w[3] = rs[D3DRS_DIFFUSEMATERIALSOURCE];
    w[4] = rs[D3DRS_AMBIENTMATERIALSOURCE];
    w[5] = rs[D3DRS_SPECULARMATERIALSOURCE];
    w[6] = rs[D3DRS_EMISSIVEMATERIALSOURCE];
    w[7] = rs[D3DRS_SPECULARENABLE];
    // The caller sets fogless when fog would change no pixel of this draw. Zeroing the enable word
    // then leaves the fog step out of the fragment shader, although the fog state is on.
    w[8] = fogless ? 0 : rs[D3DRS_FOGENABLE];
    w[9] = rs[D3DRS_FOGVERTEXMODE];
    w[10] = rs[D3DRS_RANGEFOGENABLE];
    // An alpha test that passes every alpha (a rounded alpha is 0 to 255) is no test.
    const uint32_t reference = rs[D3DRS_ALPHAREF] & 0xFF;
    const uint32_t function = rs[D3DRS_ALPHAFUNC];
    const bool always = function == D3DCMP_ALWAYS || (function == D3DCMP_GREATEREQUAL && reference == 0) ||
                        (function == D3DCMP_LESSEQUAL && reference == 255);
    if (rs[D3DRS_ALPHATESTENABLE] && !always)
    {
        // Only the comparison enters the key, as the reference is a uniform. GREATEREQUAL with
        // reference 0 counts as no test and leaves both words zero, while reference 1 stores the
        // function; going from 1 to 2 then keeps the key unchanged.
        w[11] = 1;
        w[12] = function;
    }
    // The lights the vertex stage runs: their count and each one's kind, in order.
    if (!m_shader && rs[D3DRS_LIGHTING] && (fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW)
    {
        // Word 13 holds the count in bits 0 to 3 and two bits of kind per light from bit 4 up: 3
        // directional, 2 spot, 1 point. A directional light followed by a point light gives 3 << 4
        // | 1 << 6 | 2 = 0x72. Pre-transformed, unlit and vertex-shader draws leave the word 0.
        uint32_t count = 0;
        for (uint32_t i = 0; i < GL_PIPELINE_LIGHTS; ++i)
            if (m_lightEnabled[i])
            {
                // Any kind but spot and directional lights as a point light.
                uint32_t kind = m_lights[i].Type == 3 ? 3u : m_lights[i].Type == 2 ? 2u : 1u;
                w[13] |= kind << (4 + 2 * count++);
            }
        w[13] |= count;
    }
    for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
    {
        const uint32_t* ts = m_stageStates[stage];
        // Stage blocks follow the 14 general words. FragmentSource finds the texture target and
        // tap limit through the same formula, at offsets 8 and 9, so both places must change
        // together.
        uint32_t* out = w + 14 + stage * GLPipelineKey::STAGE_WORDS;
        out[0] = ts[D3DTSS_COLOROP];
        out[1] = ts[D3DTSS_COLORARG1];
        out[2] = ts[D3DTSS_COLORARG2];
        out[3] = ts[D3DTSS_ALPHAOP];
        out[4] = ts[D3DTSS_ALPHAARG1];
        out[5] = ts[D3DTSS_ALPHAARG2];
        out[6] = ts[D3DTSS_TEXCOORDINDEX];
        out[7] = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The kind of texture matters and not its name: swapping one 2D texture for another keeps
        // the program unless the tap limit differs, while a cube map or no texture at all needs
        // other sampling code.
        out[8] = textures[stage].target;
        out[9] = AnisotropicTaps(m_samplerStates[stage], textures[stage]);
        // Stages after the first disabled one cannot affect the result, so their words stay zero
        // and leftover settings there do not multiply programs. The disabled stage's own words are
        // already stored at this point.
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
    }
}

namespace
{

// Where the lit colour's diffuse (word 3), ambient (4) or emissive (6) material colour comes from for
// a program's key: 0 the material, else the attribute slot of the vertex colour standing for it.
uint32_t MaterialSource(const GLPipelineKey& key, uint32_t word)
{
    // MakeProgram and SetUniforms both ask this function, so that exactly one of them multiplies
    // by the colour: the shader for a vertex colour, the upload for the material. A vertex colour
    // the format does not contain falls back to the material, for example COLOR1 without
    // D3DFVF_DIFFUSE. Any value other than material and COLOR1 is treated as the second colour.
    const uint32_t value = key.words[word];
    if (!key.words[2] || value == D3DMCS_MATERIAL)
        return 0;
    if (value == D3DMCS_COLOR1)
        return key.words[0] & D3DFVF_DIFFUSE ? 2 : 0;
    return key.words[0] & D3DFVF_SPECULAR ? 3 : 0;
}

// Expects 2 or 3 from MaterialSource. Callers test for 0 first, since 0 means the material and
// would be named aSpecular here.
std::string VertexColour(uint32_t slot)
{
    return slot == 2 ? "aDiffuse" : "aSpecular";
}

// The fixed pipeline's attribute slot for a declaration element, -1 for one it does not read.
GLint DeclarationAttribute(const D3DVERTEXELEMENT9& element)
{
    // Floats and colour bytes only; the other types are for vertex shaders.
    if (element.Type > D3DDECLTYPE_D3DCOLOR)
        return -1;
    // The returned slots are the layout locations written in MakeProgram: 0 position, 1 normal, 2
    // and 3 the colours, 4 to 7 the texture coordinates. Position and normal are accepted only as
    // three floats with usage index 0.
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

// Keeps the elements and derives a flexible vertex format that describes what the fixed pipeline
// can read from them. The position is entered as untransformed whatever the elements say, so such
// a format does not describe pre-transformed vertices.
void GLPipeline::SetDeclaration(std::vector<D3DVERTEXELEMENT9> elements)
{
    m_declaration = std::move(elements);
    uint32_t fvf = D3DFVF_XYZ;
    // This is the highest coordinate set plus one, not the number of elements: TEXCOORD2 alone
    // lands in slot 6 and gives 6 - 3 = 3 sets, so that set index 2 lies within the count.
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

// The vertex array and the GL_ARRAY_BUFFER holding the vertices must be bound beforehand, because
// each attribute pointer records the buffer bound at that moment. Slots no element fills stay
// disabled and supply GL's constant attribute value to the shader.
void GLPipeline::BindDeclarationInputs(uint32_t stride, uintptr_t base)
{
    for (GLuint i = 0; i < VS_INPUT_COUNT; ++i) // a vertex shader may have used any of them
        glDisableVertexAttribArray(i);
    for (const D3DVERTEXELEMENT9& element : m_declaration)
    {
        GLint index = DeclarationAttribute(element);
        if (index < 0)
            continue;
        glEnableVertexAttribArray(GLuint(index));
        // With a buffer bound, GL takes the pointer argument as a byte offset into it, hence the
        // cast from an integer.
        const void* at = reinterpret_cast<const void*>(base + uintptr_t(element.Offset));
        // A D3DCOLOR element reaches the shader as (byte 2, byte 1, byte 0, byte 3).
        if (element.Type == D3DDECLTYPE_D3DCOLOR)
            glVertexAttribPointer(GLuint(index), GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), at);
        else
            glVertexAttribPointer(GLuint(index), GLint(DeclarationTypeSize(element.Type) / 4), GL_FLOAT,
                                  GL_FALSE, GLsizei(stride), at);
    }
}

// Writes the vertex shader for the current state, takes the fragment shader from FragmentSource
// and links the two; the result is 0 on failure. It reads both the key and the live states, so it
// must run before any state changes after MakeKey.
GLuint GLPipeline::MakeProgram(const GLPipelineKey& key)
{
    const uint32_t* rs = m_renderStates;
    const uint32_t fvf = FixedFVF();
    bool pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    bool hasNormal = (fvf & D3DFVF_NORMAL) != 0;
    bool hasDiffuse = (fvf & D3DFVF_DIFFUSE) != 0;
    bool hasSpecular = (fvf & D3DFVF_SPECULAR) != 0;
    uint32_t texSets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Pre-transformed vertices are not lit even with D3DRS_LIGHTING on. MakeKey applies the same
    // condition when it packs the lights.
    bool lighting = rs[D3DRS_LIGHTING] && !pretransformed;

    // Which stages run, and what they read.
    uint32_t stages = 0;
    while (stages < GL_PIPELINE_STAGES && m_stageStates[stages][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        ++stages;

    // The locations must match the Bind functions and the uniform names must match Locate. The
    // array sizes 4 and 8 have to cover GL_PIPELINE_STAGES and GL_PIPELINE_LIGHTS. Declaring
    // uniforms that a variant does not use is harmless: the linker may drop them and their
    // location is then -1.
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
                     "uniform vec4 uMatDiffuse;\n"
                     "uniform vec3 uLitBase, uAmbientSum;\n"
                     "uniform vec3 uLightPosition[8], uLightDirection[8];\n"
                     "uniform vec3 uLightDiffuse[8], uLightAmbient[8];\n"
                     "uniform vec4 uLightRange[8];\n" // range, att0, att1, att2
                     "uniform vec3 uLightCone[8];\n"  // cos(theta/2), cos(phi/2), falloff
                     "uniform vec2 uFogRange;\n"
                     "out vec4 vDiffuse;\nout vec4 vSpecular;\nout vec4 vTex[4];\nout float vFog;\n"
                     "void main()\n{\n";
    // Positions here are pixels with the reciprocal of w in the fourth part. The normalised
    // position is multiplied by w, which GL's division undoes again, so interpolation stays
    // perspective-correct. For x = 0 in a viewport at 0 and 256 wide, the result is 0.49609375 /
    // 256 * 2 - 1, about -0.9961.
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
        // The pixel shift is scaled by clip.w so that it is the same size on screen after the
        // perspective division. Its factor 1 - 2/256 is twice the 0.5 - 1/256 of the other branch,
        // because normalised coordinates span two units across the viewport. For y it is
        // subtracted, as y points up there.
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
    // A vertex without a diffuse colour counts as opaque white and one without a specular colour
    // as zero, so modulating or adding them changes nothing.
    vs += std::string("    vec4 vertexDiffuse = ") + (hasDiffuse ? "aDiffuse" : "vec4(1.0)") + ";\n" +
          "    vec4 vertexSpecular = " + (hasSpecular ? "aSpecular" : "vec4(0.0)") + ";\n";
    if (lighting)
    {
        // What stays constant over the draw comes summed and multiplied by the material (SetUniforms):
        // only a vertex colour standing for a material colour is multiplied here.
        const uint32_t diffuseFrom = MaterialSource(key, 3), ambientFrom = MaterialSource(key, 4),
                       emissiveFrom = MaterialSource(key, 6);
        // Yields " * aDiffuse.rgb" for slot 2 and an empty text for the material, whose factor
        // SetUniforms has already multiplied into the light's colour.
        auto times = [](uint32_t from) { return from ? " * " + VertexColour(from) + ".rgb" : std::string(); };
        vs += "    vec3 lit = uLitBase";
        if (emissiveFrom)
            vs += " + " + VertexColour(emissiveFrom) + ".rgb";
        if (ambientFrom)
            vs += " + uAmbientSum" + times(ambientFrom);
        // Without a normal N is zero, so the dot products with L vanish and only emissive and
        // ambient light remain.
        vs += std::string(";\n    vec3 N = ") + (hasNormal ? "viewNormal" : "vec3(0.0)") + ";\n";
        // One block per enabled light, for its kind only.
        const uint32_t lights = key.words[13] & 0xF;
        for (uint32_t light = 0; light < lights; ++light)
        {
            // Unpacks the kind stored by MakeKey: with 0x72, light 0 yields 7 & 3 = 3,
            // directional, and light 1 yields 1, a point light.
            const uint32_t kind = (key.words[13] >> (4 + 2 * light)) & 3;
            const std::string i = "[" + std::to_string(light) + "]";
            const std::string diffuse = "max(dot(N, L), 0.0) * uLightDiffuse" + i + times(diffuseFrom);
            if (kind == 3)
            {
                // A directional light's ambient is in uLitBase or uAmbientSum; L points to the light.
                vs += "    {\n        vec3 L = uLightDirection" + i + ";\n        lit += " + diffuse +
                      ";\n    }\n";
                continue;
            }
            // Beyond its range a light adds neither diffuse nor ambient. Within it, attenuation
            // factors 1, 0 and 0.25 at distance 2 give a divisor of 1 + 0 + 0.25 * 4 = 2, so half
            // the light arrives. A divisor of zero or less counts as no attenuation, and a vertex
            // exactly at the light gets a fixed direction to avoid dividing by zero.
            vs += "    {\n        vec3 toLight = uLightPosition" + i + " - viewPosition;\n"
                  "        float d = length(toLight);\n"
                  "        if (!(d > uLightRange" + i + ".x))\n        {\n"
                  "            vec3 L = d > 0.0 ? toLight / d : vec3(0.0, 0.0, -1.0);\n"
                  "            float divisor = uLightRange" + i + ".y + uLightRange" + i + ".z * d + uLightRange" + i +
                  ".w * d * d;\n"
                  "            float attenuation = divisor > 0.0 ? 1.0 / divisor : 1.0;\n";
            // The value rho is the cosine of the angle off the light's axis, since uLightDirection
            // points towards the light as L does. It is full light inside the inner cone and none
            // outside the outer one. With cosines 0.9 and 0.7, rho 0.8 and a falloff of 1, the
            // factor is 0.1 / 0.2 = 0.5.
            if (kind == 2)
                vs += "            float rho = dot(uLightDirection" + i + ", L);\n"
                      "            if (rho <= uLightCone" + i + ".y) attenuation = 0.0;\n"
                      "            else if (rho <= uLightCone" + i + ".x)\n"
                      "                attenuation *= pow(clamp((rho - uLightCone" + i + ".y) / max(uLightCone" + i +
                      ".x - uLightCone" + i + ".y, 1e-6), 0.0, 1.0), uLightCone" + i + ".z);\n";
            vs += "            lit += attenuation * (uLightAmbient" + i + times(ambientFrom) + " + " +
                  diffuse + ");\n        }\n    }\n";
        }
        // Lights affect rgb only; the alpha is that of the diffuse source, either the vertex
        // colour or the material. The clamp comes after the sum, so many lights saturate at white
        // instead of overflowing into the texture stages.
        vs += "    vDiffuse = vec4(clamp(lit, 0.0, 1.0), " +
              (diffuseFrom ? VertexColour(diffuseFrom) : std::string("uMatDiffuse")) + ".a);\n"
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
        // The low half of the state is the coordinate set and the high half says whether the
        // coordinate is generated, so the two must be separated before the set is compared with
        // the format.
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
        // With a texture transform a vertex coordinate is passed as (u, v, 1, 0), which makes the
        // third matrix row the translation: the new u is u * m[0][0] + v * m[1][0] + m[2][0]. With
        // 1 in the fourth place instead, the fourth row would be added.
        if (flags != D3DTTFF_DISABLE)
        {
            // A generated three-part coordinate keeps its w of 1; two-part ones put 1 in their third place.
            if ((index & 0xFFFF0000u) == 0)
                coordinate = "vec4(aTex" + std::to_string(set < texSets ? set : 0) + ", 1.0, 0.0)";
            coordinate = "(uTexMatrix[" + std::to_string(stage) + "] * " + coordinate + ")";
        }
        // Outputs are numbered by stage and not by coordinate set, so two stages can read one set
        // through different matrices.
        vs += "    vTex[" + std::to_string(stage) + "] = " + coordinate + ";\n";
    }
    vs += "}\n";

    return Link(vs, FragmentSource(key));
}

// Builds the stage chain in Direct3D's order: each stage samples its texture and replaces current,
// then come the specular sum, fog and the alpha test. Target, taps and the final steps are taken
// from the key and the stage operations from the live states, so both must belong to the same
// draw.
std::string GLPipeline::FragmentSource(const GLPipelineKey& key) const
{
    uint32_t stages = 0;
    while (stages < GL_PIPELINE_STAGES && m_stageStates[stages][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        ++stages;
    std::string fs =
        "#version 330 core\n"
        "in vec4 vDiffuse;\nin vec4 vSpecular;\nin vec4 vTex[4];\nin float vFog;\n"
        "uniform sampler2D uTex2D[4];\nuniform samplerCube uTexCube[4];\n"
        "uniform vec4 uTextureFactor;\nuniform vec4 uFogColor;\nuniform float uAlphaRef;\n"
        "out vec4 fragColor;\n";
    for (uint32_t stage = 0; stage < stages; ++stage)
        if (key.words[14 + stage * GLPipelineKey::STAGE_WORDS + 9] != 0)
        {
            // One copy serves all stages, as defining the GLSL function twice would not compile. A
            // footprint of 8 by 2 texels with a limit of at least 4 takes ceil(4 - 0.01) = 4 taps,
            // at -1.5, -0.5, 0.5 and 1.5 steps of two texels around the centre.
            fs += ANISOTROPIC_SAMPLE_SOURCE;
            break;
        }
    fs += "void main()\n{\n"
          "    vec4 diffuse = vDiffuse;\n    vec4 specular = vSpecular;\n    vec4 current = diffuse;\n";
    for (uint32_t stage = 0; stage < stages; ++stage)
    {
        const uint32_t* ts = m_stageStates[stage];
        std::string s = std::to_string(stage);
        // The texture bound when the key was made decides the sampler kind; an unbound one reads white.
        const uint32_t* stageKey = key.words + 14 + stage * GLPipelineKey::STAGE_WORDS;
        const GLenum target = GLenum(stageKey[8]);
        // The tap limit is written out as a float literal, so a limit of 8 at stage 0 becomes
        // anisotropic(uTex2D[0], vTex[0].xy, 8.0).
        if (target == GL_TEXTURE_2D && stageKey[9] != 0)
            fs += "    vec4 tex" + s + " = anisotropic(uTex2D[" + s + "], vTex[" + s + "].xy, " +
                  std::to_string(stageKey[9]) + ".0);\n";
        else if (target == GL_TEXTURE_2D)
            fs += "    vec4 tex" + s + " = texture(uTex2D[" + s + "], vTex[" + s + "].xy);\n";
        else if (target == GL_TEXTURE_CUBE_MAP)
            fs += "    vec4 tex" + s + " = texture(uTexCube[" + s + "], vTex[" + s + "].xyz);\n";
        else
            fs += "    vec4 tex" + s + " = vec4(1.0);\n";
        std::string c1 = ArgText(ts[D3DTSS_COLORARG1], stage, false),
                    c2 = ArgText(ts[D3DTSS_COLORARG2], stage, false);
        std::string a1 = ArgText(ts[D3DTSS_ALPHAARG1], stage, true),
                    a2 = ArgText(ts[D3DTSS_ALPHAARG2], stage, true);
        // A disabled alpha operation hands on the alpha from before the stage. It is expressed as
        // selecting the second argument, which is then overwritten with diffuse or current
        // whatever the state names.
        uint32_t alphaOp = ts[D3DTSS_ALPHAOP] == D3DTOP_DISABLE ? D3DTOP_SELECTARG2 : ts[D3DTSS_ALPHAOP];
        if (ts[D3DTSS_ALPHAOP] == D3DTOP_DISABLE)
            a2 = stage == 0 ? "diffuse" : "current";
        // Colour and alpha are both computed before current is assigned, so the alpha half still
        // sees the previous stage's result. Under the default states stage 0 becomes rgb =
        // tex0.rgb * diffuse.rgb and a = tex0.a.
        fs += "    {\n        vec3 rgb = " + OpText(ts[D3DTSS_COLOROP], c1, c2, ".rgb", stage) + ";\n" +
              "        float a = " + OpText(alphaOp, a1, a2, ".a", stage) + ";\n" +
              "        current = clamp(vec4(rgb, a), 0.0, 1.0);\n    }\n";
    }
    // The specular colour is added after the last texture stage so that textures do not darken it,
    // and before fog so that highlights fade too. The alpha stays untouched.
    if (key.words[7])
        fs += "    current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
    // A factor of 1 keeps the pixel and 0 replaces it with the fog colour. With linear fog from 10
    // to 50, depth 20 gives (50 - 20) / 40 = 0.75, so three quarters of the pixel's colour remain.
    if (key.words[8])
        fs += "    current.rgb = mix(uFogColor.rgb, current.rgb, clamp(vFog, 0.0, 1.0));\n";
    // Alpha is rounded to a whole 0..255 value before comparing, as the reference is one too: 0.5
    // becomes floor(127.5 + 0.5) = 128. Without the rounding, an equality test would fail on tiny
    // interpolation errors.
    if (key.words[11])
        fs += std::string(
                  "    {\n        float a = floor(current.a * 255.0 + 0.5);\n        float r = uAlphaRef;\n"
                  "        if (!(") +
              CompareText(key.words[12]) + ")) discard;\n    }\n";
    fs += "    fragColor = current;\n}\n";
    return fs;
}

// A shader that fails to compile is logged and still attached, and the link then fails as well, so
// the link status is the single check that decides the result. The caller owns the returned
// program; 0 means failure.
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
    // Deleting an attached shader only marks it; GL frees it once the program lets go of it, so
    // nothing but the program needs tracking.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        // The log has to be read before the program is deleted, since its text goes with it.
        CompileLog(program, true);
        glDeleteProgram(program);
        program = 0;
    }
    return program;
}

// Sends GL the blend, cull, fill and colour-mask states that differ from m_applied, or sends them
// without comparing while it is not valid. Depth states are not set here.
void GLPipeline::ApplyRasterStates()
{
    const uint32_t* rs = m_renderStates;
    Applied& a = m_applied;
    const bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    if (!a.valid || blend != a.blend)
    {
        if (blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        a.blend = blend;
    }
    if (blend)
    {
        const GLenum source = BlendFactor(rs[D3DRS_SRCBLEND]), destination = BlendFactor(rs[D3DRS_DESTBLEND]);
        if (!a.valid || source != a.source || destination != a.destination)
        {
            glBlendFunc(source, destination);
            glBlendEquation(GL_FUNC_ADD);
            a.source = source;
            a.destination = destination;
        }
    }
    // With the upper-left origin GL measures the winding as seen on screen: Direct3D's clockwise
    // triangles are GL's clockwise ones.
    const GLenum cull = rs[D3DRS_CULLMODE] == D3DCULL_CW    ? GL_FRONT
                        : rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_BACK
                                                            : 0;
    // Clockwise is made the front face, so D3DCULL_CCW, which drops counter-clockwise triangles,
    // culls GL's back faces. A cull value of 0 stands for no culling.
    if (!a.valid || cull != a.cull)
    {
        glFrontFace(GL_CW);
        if (cull)
        {
            glEnable(GL_CULL_FACE);
            glCullFace(cull);
        }
        else
        {
            glDisable(GL_CULL_FACE);
        }
        a.cull = cull;
    }
    const GLenum polygon = rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                           : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                   : GL_FILL;
    if (!a.valid || polygon != a.polygon)
    {
        glPolygonMode(GL_FRONT_AND_BACK, polygon);
        a.polygon = polygon;
    }
    const uint32_t mask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
    if (!a.valid || mask != a.colorMask)
    {
        // Bits 0 to 3 are red, green, blue and alpha; 0x7 writes colour and keeps the target's
        // alpha. glClear obeys this mask too, so code that clears after a draw must take it into
        // account.
        glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
        a.colorMask = mask;
    }
}

// Stage n owns two texture units, 2n for 2D and 2n + 1 for cube maps, so stage 3 uses 6 and 7.
// This keeps samplers of different types off one unit, which GL rejects when drawing. One sampler
// object serves both units of a stage.
void GLPipeline::ApplySamplers(const GLStageTexture* textures)
{
    for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
    {
        const uint32_t* ss = m_samplerStates[stage];
        const GLuint sampler = m_samplers[stage];
        // Sampler objects keep their parameters, so the whole state block is compared with what
        // was last sent and the calls are made only after a change.
        if (!m_samplerValid[stage] || std::memcmp(ss, m_samplerApplied[stage], sizeof(m_samplerApplied[stage])) != 0)
        {
            // The anisotropic filter has a higher number than linear and counts as linear here;
            // spreading the taps is left to the shader.
            bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
            bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
            GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
            // Without a mip filter the plain GL_LINEAR or GL_NEAREST stays, which reads the base
            // level only however many levels the texture has.
            if (ss[D3DSAMP_MIPFILTER] == D3DTEXF_POINT)
                minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
            else if (ss[D3DSAMP_MIPFILTER] >= D3DTEXF_LINEAR)
                minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(ss[D3DSAMP_ADDRESSU])));
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(ss[D3DSAMP_ADDRESSV])));
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressMode(ss[D3DSAMP_ADDRESSV])));
            glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
            glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
            glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, AsFloat(ss[D3DSAMP_MIPMAPLODBIAS]));
            std::memcpy(m_samplerApplied[stage], ss, sizeof(m_samplerApplied[stage]));
            m_samplerValid[stage] = true;
        }
        // Unit 0 is where the device's other texture work binds and unbinds: always set again.
        const GLStageTexture& texture = textures[stage];
        const GLStageTexture& bound = m_applied.textures[stage];
        if (m_applied.valid && stage > 0 && texture.name == bound.name && texture.target == bound.target)
            continue;
        glActiveTexture(GL_TEXTURE0 + stage * 2);
        // The unit of the kind that is not bound receives texture 0, so it does not hold on to a
        // texture from an earlier draw.
        glBindTexture(GL_TEXTURE_2D, texture.target == GL_TEXTURE_2D ? texture.name : 0);
        glBindSampler(stage * 2, sampler);
        glActiveTexture(GL_TEXTURE0 + stage * 2 + 1);
        glBindTexture(GL_TEXTURE_CUBE_MAP, texture.target == GL_TEXTURE_CUBE_MAP ? texture.name : 0);
        glBindSampler(stage * 2 + 1, sampler);
        m_applied.textures[stage] = texture;
    }
    // Leaves unit 0 active, since texture work elsewhere in the device binds there.
    glActiveTexture(GL_TEXTURE0);
}

// Runs once per linked program and records its uniform locations, since looking them up by name on
// each draw would be slow. Setting the sampler units requires the program to be in use, so it is
// made current here and m_applied is told.
void GLPipeline::Locate(Program& program)
{
    const GLuint name = program.name;
    // A uniform that the linker dropped yields -1. SetUniforms tests for that to skip work, and
    // the glUniform1i calls below are ignored by GL for it.
    auto location = [name](const std::string& uniform) { return glGetUniformLocation(name, uniform.c_str()); };
    program.world = location("uWorld");
    program.view = location("uView");
    program.projection = location("uProjection");
    program.viewport = location("uViewport");
    program.textureFactor = location("uTextureFactor");
    program.fogColor = location("uFogColor");
    program.alphaRef = location("uAlphaRef");
    program.fogRange = location("uFogRange");
    program.matDiffuse = location("uMatDiffuse");
    program.litBase = location("uLitBase");
    program.ambientSum = location("uAmbientSum");
    program.constants = location("c");
    glUseProgram(name);
    for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
    {
        const std::string n = "[" + std::to_string(stage) + "]";
        program.texMatrix[stage] = location("uTexMatrix" + n);
        // The samplers read the units of their stage, for good.
        glUniform1i(location("uTex2D" + n), GLint(stage * 2));
        glUniform1i(location("uTexCube" + n), GLint(stage * 2 + 1));
    }
    for (uint32_t i = 0; i < GL_PIPELINE_LIGHTS; ++i)
    {
        const std::string n = "[" + std::to_string(i) + "]";
        program.lightPosition[i] = location("uLightPosition" + n);
        program.lightDirection[i] = location("uLightDirection" + n);
        program.lightDiffuse[i] = location("uLightDiffuse" + n);
        program.lightAmbient[i] = location("uLightAmbient" + n);
        program.lightRange[i] = location("uLightRange" + n);
        program.lightCone[i] = location("uLightCone" + n);
    }
    m_applied.program = name;
}

// Uploads the values that the key leaves out. The program must already be in use, and m_currentKey
// must be the key it was built from, since the light order and the material sources are read from
// it.
void GLPipeline::SetUniforms(const Program& program, const D3DVIEWPORT9& viewport)
{
    auto matrix = [&](GLint at, D3DTRANSFORMSTATETYPE state)
    {
        if (at < 0)
            return;
        const D3DMATRIX* m = GetTransform(state);
        D3DMATRIX identity;
        // The matrix goes up untransposed: Direct3D's rows become GLSL's columns, so matrix *
        // vector in the shader equals Direct3D's row vector * matrix.
        glUniformMatrix4fv(at, 1, GL_FALSE, &(m ? m : &identity)->m[0][0]);
    };
    auto color = [](GLint at, uint32_t argb)
    {
        // Splits a 0xAARRGGBB colour into the shader's r, g, b, a order: 0x80FF0000 becomes (1, 0,
        // 0, 0.502).
        if (at >= 0)
            glUniform4f(at, float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                        float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
    };
    auto value = [](GLint at, const D3DCOLORVALUE& c)
    {
        if (at >= 0)
            glUniform4f(at, c.r, c.g, c.b, c.a);
    };
    matrix(program.world, D3DTS_WORLD);
    matrix(program.view, D3DTS_VIEW);
    matrix(program.projection, D3DTS_PROJECTION);
    for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
        matrix(program.texMatrix[stage], D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage));
    // The shader divides by width and height, so an empty viewport is passed as one pixel wide or
    // high.
    if (program.viewport >= 0)
        glUniform4f(program.viewport, float(viewport.X), float(viewport.Y), float(std::max(viewport.Width, 1u)),
                    float(std::max(viewport.Height, 1u)));
    color(program.textureFactor, m_renderStates[D3DRS_TEXTUREFACTOR]);
    color(program.fogColor, m_renderStates[D3DRS_FOGCOLOR]);
    if (program.alphaRef >= 0)
        glUniform1f(program.alphaRef, float(m_renderStates[D3DRS_ALPHAREF] & 0xFF));
    if (program.fogRange >= 0)
        glUniform2f(program.fogRange, AsFloat(m_renderStates[D3DRS_FOGSTART]), AsFloat(m_renderStates[D3DRS_FOGEND]));
    value(program.matDiffuse, m_material.Diffuse);
    // An unlit program does not read uLitBase, so its location is -1 and the work for the lights
    // can be skipped.
    if (program.shader || program.litBase < 0)
        return;

    // Lights go to view space here, in the order the program's blocks read them.
    const D3DMATRIX* view = GetTransform(D3DTS_VIEW);
    D3DMATRIX identity;
    const D3DMATRIX& v = view ? *view : identity;
    // Multiplies a row vector by the view matrix. With w 1 the translation in the fourth row
    // applies, as positions need; with w 0 it drops out, as directions need.
    auto point = [&](const D3DVECTOR& p, float w)
    {
        return std::array<float, 3>{p.x * v.m[0][0] + p.y * v.m[1][0] + p.z * v.m[2][0] + w * v.m[3][0],
                                    p.x * v.m[0][1] + p.y * v.m[1][1] + p.z * v.m[2][1] + w * v.m[3][1],
                                    p.x * v.m[0][2] + p.y * v.m[1][2] + p.z * v.m[2][2] + w * v.m[3][2]};
    };
    // The lit colour's per-draw parts, as the program adds them: emissive plus the global and the
    // directional lights' ambient times the material's, and each light's colours times the
    // material's, wherever the material (not a vertex colour) is their source.
    const uint32_t diffuseFrom = MaterialSource(m_currentKey, 3),
                   ambientFrom = MaterialSource(m_currentKey, 4),
                   emissiveFrom = MaterialSource(m_currentKey, 6);
    const uint32_t globalAmbient = m_renderStates[D3DRS_AMBIENT];
    std::array<float, 3> ambientSum = {float((globalAmbient >> 16) & 0xFF) / 255.0f,
                                       float((globalAmbient >> 8) & 0xFF) / 255.0f,
                                       float(globalAmbient & 0xFF) / 255.0f};
    // Where a vertex colour is the source, the light's colour is uploaded as it is, because the
    // shader multiplies it per vertex.
    auto times = [](const D3DCOLORVALUE& c, const D3DCOLORVALUE& material, bool byMaterial)
    {
        return byMaterial ? std::array<float, 3>{c.r * material.r, c.g * material.g, c.b * material.b}
                          : std::array<float, 3>{c.r, c.g, c.b};
    };
    // The enabled lights are packed in the order MakeKey walked them, so count selects both the
    // kind bits and the array entry that the shader block uses.
    const uint32_t lights = m_currentKey.words[13] & 0xF;
    uint32_t count = 0;
    for (uint32_t i = 0; i < GL_PIPELINE_LIGHTS && count < lights; ++i)
    {
        if (!m_lightEnabled[i])
            continue;
        const D3DLIGHT9& light = m_lights[i];
        const uint32_t kind = (m_currentKey.words[13] >> (4 + 2 * count)) & 3;
        // A directional light's ambient does not depend on the vertex, so it joins the global
        // ambient once per draw. Point and spot lights attenuate theirs and keep it in their own
        // block.
        if (kind == 3)
        {
            ambientSum[0] += light.Ambient.r;
            ambientSum[1] += light.Ambient.g;
            ambientSum[2] += light.Ambient.b;
        }
        if (program.lightPosition[count] >= 0)
            glUniform3fv(program.lightPosition[count], 1, point(light.Position, 1.0f).data());
        if (program.lightDirection[count] >= 0)
        {
            // Towards the light, of unit length.
            std::array<float, 3> d = point(light.Direction, 0.0f);
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // The negative scale turns the direction round to point at the light. A zero-length
            // direction stays zero, so such a light adds no diffuse part instead of dividing by
            // zero.
            const float scale = length > 0.0f ? -1.0f / length : 0.0f;
            d = {d[0] * scale, d[1] * scale, d[2] * scale};
            glUniform3fv(program.lightDirection[count], 1, d.data());
        }
        if (program.lightDiffuse[count] >= 0)
            glUniform3fv(program.lightDiffuse[count], 1,
                         times(light.Diffuse, m_material.Diffuse, !diffuseFrom).data());
        if (program.lightAmbient[count] >= 0)
            glUniform3fv(program.lightAmbient[count], 1,
                         times(light.Ambient, m_material.Ambient, !ambientFrom).data());
        // A range of zero or less is treated as unlimited, by passing a distance close to the
        // largest float.
        if (program.lightRange[count] >= 0)
            glUniform4f(program.lightRange[count], light.Range > 0.0f ? light.Range : 3.0e38f, light.Attenuation0,
                        light.Attenuation1, light.Attenuation2);
        // The cones are passed as cosines of half their angles, so the shader compares them
        // directly with a dot product. An inner cone of 60 degrees becomes cos(30 degrees), about
        // 0.866.
        if (program.lightCone[count] >= 0)
            glUniform3f(program.lightCone[count], std::cos(light.Theta * 0.5f), std::cos(light.Phi * 0.5f),
                        light.Falloff);
        ++count;
    }
    std::array<float, 3> base = {0.0f, 0.0f, 0.0f};
    if (!emissiveFrom)
        base = {m_material.Emissive.r, m_material.Emissive.g, m_material.Emissive.b};
    // With the material as source, the ambient sum is folded into the base colour: emissive 0.1,
    // ambient sum 0.5 and material ambient 0.4 give 0.1 + 0.2 = 0.3. With a vertex colour as
    // source, it is uploaded separately for the shader to multiply.
    if (!ambientFrom)
    {
        base[0] += ambientSum[0] * m_material.Ambient.r;
        base[1] += ambientSum[1] * m_material.Ambient.g;
        base[2] += ambientSum[2] * m_material.Ambient.b;
    }
    glUniform3fv(program.litBase, 1, base.data());
    if (program.ambientSum >= 0)
        glUniform3fv(program.ambientSum, 1, ambientSum.data());
}

// Tells whether fog would leave every pixel of a pre-transformed draw unchanged, by checking that
// all fog factors are full. For such vertices the factor is the specular alpha, where 0xFF means
// no fog; without a specular colour the shader uses 1. Any draw it cannot judge returns false,
// which keeps fog on.
bool GLPipeline::FogMissesAll(const uint8_t* vertices, uint32_t bytes, uint32_t stride) const
{
    const uint32_t fvf = m_fvf;
    if (!m_renderStates[D3DRS_FOGENABLE] || m_shader || !m_declaration.empty() ||
        (fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW)
        return false;
    if (!(fvf & D3DFVF_SPECULAR))
        return true;
    // The specular colour's alpha byte, after the position, normal and diffuse colour.
    const uint32_t alpha = 16 + (fvf & D3DFVF_NORMAL ? 12 : 0) + (fvf & D3DFVF_DIFFUSE ? 4 : 0) + 3;
    // With a position and both colours the alpha sits at 16 + 4 + 3 = 23, so a stride of 32 checks
    // bytes 23, 55, 87 and so on. If the stride is too short to contain it, the answer is false
    // and fog stays.
    if (alpha >= stride)
        return false;
    for (uint32_t at = alpha; at < bytes; at += stride)
        if (vertices[at] != 0xFF)
            return false;
    return true;
}

// Lays out the attributes one after another as the vertex format defines them: position, normal
// and one coordinate set lie at 0, 12 and 24. The vertex buffer must be bound, and base is the
// byte where its first vertex starts.
void GLPipeline::BindFixedInputs(uint32_t stride, uintptr_t base)
{
    for (GLuint i = 0; i < VS_INPUT_COUNT; ++i) // a vertex shader may have used any of them
        glDisableVertexAttribArray(i);
    // Attributes in the order of the flexible vertex format.
    uintptr_t offset = base;
    // The lambda advances offset with each call, so the calls below must stay in the format's
    // order and a part that is absent must not be called for.
    auto attribute = [&](GLuint index, GLint size, GLenum kind, GLboolean normalized, uint32_t bytes)
    {
        glEnableVertexAttribArray(index);
        glVertexAttribPointer(index, size, kind, normalized, GLsizei(stride), reinterpret_cast<const void*>(offset));
        offset += bytes;
    };
    if ((m_fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW)
        attribute(0, 4, GL_FLOAT, GL_FALSE, 16);
    else
        attribute(0, 3, GL_FLOAT, GL_FALSE, 12);
    if (m_fvf & D3DFVF_NORMAL)
        attribute(1, 3, GL_FLOAT, GL_FALSE, 12);
    // A colour word 0xAARRGGBB lies in little-endian memory as blue, green, red, alpha. GL_BGRA
    // puts the parts in shader order, and normalising maps 255 to 1.0.
    if (m_fvf & D3DFVF_DIFFUSE)
        attribute(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
    if (m_fvf & D3DFVF_SPECULAR)
        attribute(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
    // The shader has four coordinate inputs. Further sets can be left out without moving anything,
    // because they come last in the vertex.
    uint32_t sets = std::min<uint32_t>((m_fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 4);
    for (uint32_t set = 0; set < sets; ++set)
        attribute(4 + set, 2, GL_FLOAT, GL_FALSE, 8);
}

// Draws from memory or from GL buffers and returns false if the arguments are unusable or the
// program could not be built. An indexCount of 0 draws the vertices in sequence. The program must
// be chosen and in use before uniforms are sent, and the inputs set before the draw call.
bool GLPipeline::Draw(D3DPRIMITIVETYPE type, const GLDrawData& vertices, uint32_t vertexBytes, uint32_t stride,
                      const GLDrawData& indices, uint32_t indexCount, uint32_t vertexCount,
                      const D3DVIEWPORT9& viewport, const GLStageTexture* textures)
{
    if ((!vertices.bytes && !vertices.buffer) || stride == 0 || vertexCount == 0 ||
        (m_shader && !ShaderInputsFit(stride)))
        return false;
    if (!m_created)
    {
        // The objects are created here because this is the first point where a current context is
        // needed. m_applied starts afresh, so the first draw sends its state in full.
        glGenVertexArrays(1, &m_vertexArray);
        glGenBuffers(1, &m_vertexBuffer);
        glGenBuffers(1, &m_indexBuffer);
        glGenSamplers(GLsizei(GL_PIPELINE_STAGES), m_samplers);
        m_created = true;
        m_applied = Applied{};
        for (bool& valid : m_samplerValid)
            valid = false;
    }
    GLPipelineKey key;
    // The fog scan needs vertices in memory. For those in a GL buffer fog stays as set, since
    // looking at them would mean reading the buffer back.
    MakeKey(textures, vertices.bytes && FogMissesAll(vertices.bytes, vertexBytes, stride), key);
    // While shader and key are the same as in the last draw, the map lookup is skipped. The shader
    // is compared by address in addition to the key.
    if (!m_current || m_currentShader != m_shader.get() || !(key == m_currentKey))
    {
        const Program* program = nullptr;
        if (m_shader)
        {
            program = ShaderProgram(key);
        }
        else
        {
            auto found = m_programs.find(key);
            if (found == m_programs.end())
            {
                // A program that failed is stored too, under name 0, so the same state fails at
                // once next time instead of compiling and logging on each draw.
                Program made;
                made.name = MakeProgram(key);
                if (made.name)
                    Locate(made);
                found = m_programs.emplace(key, made).first;
            }
            // m_current keeps pointing at the map's entry after this draw, so the container must
            // not move its elements when others are added.
            program = &found->second;
        }
        m_current = program;
        m_currentKey = key;
        m_currentShader = m_shader.get();
    }
    const Program& program = *m_current;
    if (!program.name)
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
    // A program made just now was already put in use by Locate, which the comparison with
    // m_applied detects.
    if (!m_applied.valid || m_applied.program != program.name)
        glUseProgram(program.name);
    m_applied.program = program.name;
    SetUniforms(program, viewport);
    if (m_shader)
        SetShaderConstants(program);
    ApplyRasterStates();
    ApplySamplers(textures);
    // The vertex array stays bound between draws, so code that binds another must clear
    // m_applied.valid. It has to come before the index buffer, because that binding is stored in
    // the vertex array.
    if (!m_applied.valid)
        glBindVertexArray(m_vertexArray);

    // Vertices from memory go through the pipeline's own buffer; the inputs then read from its start.
    GLuint vertexBuffer = vertices.buffer;
    uintptr_t base = vertices.offset;
    if (!vertexBuffer)
    {
        vertexBuffer = m_vertexBuffer;
        base = 0;
        glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
        // Handing over new contents with glBufferData lets the driver give the buffer fresh
        // storage, so an earlier draw still reading the old data need not be waited for.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexBytes), vertices.bytes, GL_STREAM_DRAW);
    }
    // The vertex array keeps the inputs of the last draw: set again only when they change.
    Applied& a = m_applied;
    // The top bit marks a layout that came from a declaration, so it does not compare equal to the
    // same plain vertex format.
    const uint32_t layout = m_declaration.empty() ? m_fvf : m_declarationFVF | 0x80000000u;
    // With a declaration the inputs are set on every draw, because two declarations can share a
    // derived format and stride yet place their elements at different offsets.
    if (!a.valid || !a.inputsValid || a.inputFVF != layout || a.inputStride != stride || a.inputBuffer != vertexBuffer ||
        a.inputOffset != base || a.inputShader != m_shader.get() || !m_declaration.empty())
    {
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        // A vertex shader has its own input mapping and takes precedence even when a declaration
        // is set.
        if (m_shader)
            BindShaderInputs(stride, base);
        else if (!m_declaration.empty())
            BindDeclarationInputs(stride, base);
        else
            BindFixedInputs(stride, base);
        a.inputsValid = true;
        a.inputFVF = layout;
        a.inputStride = stride;
        a.inputBuffer = vertexBuffer;
        a.inputOffset = base;
        a.inputShader = m_shader.get();
    }
    if (indexCount > 0)
    {
        GLuint indexBuffer = indices.buffer;
        uintptr_t first = indices.offset;
        if (!indexBuffer)
        {
            indexBuffer = m_indexBuffer;
            first = 0;
        }
        // The pipeline's own index buffer is bound for each use, as the upload below writes to
        // whichever buffer is bound.
        if (!a.valid || a.indexBuffer != indexBuffer || !indices.buffer)
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
        a.indexBuffer = indexBuffer;
        if (!indices.buffer)
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexCount) * 2, indices.bytes, GL_STREAM_DRAW);
        // The indices are 16 bits wide, which the upload size of two bytes each reflects. The last
        // argument is a byte offset into the bound index buffer.
        glDrawElements(mode, GLsizei(indexCount), GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(first));
    }
    else
    {
        // The first vertex is 0 because the inputs already start at the base offset.
        glDrawArrays(mode, 0, GLsizei(vertexCount));
    }
    // Set only after all state has been sent. A draw that returned early leaves the flag as it
    // was, so the next one still sends whatever is due.
    a.valid = true;
#ifndef NDEBUG
    // Debug builds ask GL for an error, which can stall the driver. glGetError may also report one
    // recorded before this draw, so false does not prove that this call failed. Release builds
    // return true without asking.
    return glGetError() == GL_NO_ERROR;
#else
    return true;
#endif
}

} // namespace platform
