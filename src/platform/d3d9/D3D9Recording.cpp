/*
 * Answers Direct3D 9 calls without drawing: it writes calls to a text log and takes their results
 * from a configuration. A factory function makes the Direct3D object, whose CreateDevice makes a
 * device, which in turn makes buffers, textures and surfaces that hold their bytes in vectors.
 * Locks, clears and surface copies work on those bytes, while an accepted draw only keeps its
 * vertices and indices for reading back. The configuration, log and last draw are globals shared
 * by all devices and have no lock around them, so use from several threads needs outside care.
 */
#include "platform/d3d9/D3D9Recording.h"

#include "platform/d3d9/D3D9Common.h"
#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3d9/D3D9Object.h"
#include "platform/d3d9/D3D9Validate.h"
#include "platform/d3d9/D3D9VertexShader.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform
{

namespace
{

// Read at the time of a call, so a change affects devices that already exist. Its queues of
// answers get shorter as calls take from them.
RecordingConfig g_config;
std::vector<std::string> g_log;
// The vertices and indices of the last accepted draw; a refused draw leaves both as they were.
std::vector<uint8_t> g_lastVertices;
std::vector<uint16_t> g_lastIndices;

// The attribute lets the compiler check arguments against the format: parameter 1 is the format,
// and the values start at parameter 2.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    // A longer line is cut to 511 characters and the terminator.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_log.emplace_back(text);
}

// Takes answers in the order they were queued, one a call. With a lost-device and a not-reset code
// waiting, two calls get those and the third gets D3D_OK.
HRESULT TakeAnswer(std::deque<HRESULT>& answers)
{
    if (answers.empty())
        return D3D_OK;
    HRESULT result = answers.front();
    answers.pop_front();
    return result;
}

// The injected answer of a call, D3D_OK when none is waiting.
HRESULT Injected(const char* call)
{
    // Searched with find, so that asking about a call with no answers adds no empty queue to the
    // configuration.
    auto found = g_config.answers.find(call);
    return found == g_config.answers.end() ? D3D_OK : TakeAnswer(found->second);
}

// Live default-pool resources of one device; the device's Reset refuses while any is left.
struct PoolCount
{
    // Raised and lowered by the constructors and destructors of the surfaces and textures that are
    // given this count.
    uint32_t live = 0;
};

// A surface kept as rows of bytes, m_pitch apart. One with a pool count holds back the device's
// Reset for as long as it lives; a texture's levels get no count, because the texture counts once
// for all of them.
class RecordingSurface : public ContainedObject<IDirect3DSurface9>
{
public:
    // A surface of a texture level shares the texture's reference count (container).
    RecordingSurface(const D3DSURFACE_DESC& desc, std::shared_ptr<PoolCount> pool,
                     IUnknown9* container = nullptr)
        : ContainedObject(container), m_desc(desc), m_pool(pool)
    {
        // Where SurfacePitch has no answer (0), a row gets one byte a pixel, so that the surface
        // still has memory to lock.
        m_pitch = SurfacePitch(desc.Format, desc.Width);
        if (m_pitch == 0)
            m_pitch = desc.Width;
        // Room for at least one row. The product is taken in size_t, so a big surface doesn't
        // overflow 32 bits.
        m_pixels.assign(size_t(m_pitch) * std::max<uint32_t>(SurfaceRows(desc.Format, desc.Height), 1), 0);
        if (m_pool)
            ++m_pool->live;
    }
    ~RecordingSurface() override
    {
        // The test for 0 keeps the unsigned count from wrapping, which would block Reset for good.
        if (m_pool && m_pool->live > 0)
            --m_pool->live;
    }

    HRESULT GetDesc(D3DSURFACE_DESC& desc) override
    {
        desc = m_desc;
        return D3D_OK;
    }
    // Logged before any check, so refused locks show in the log too. Only the rectangle's left and
    // top are used: the pointer starts there, and the caller steps through rows by the pitch. The
    // flags are logged and have no other effect.
    HRESULT LockRect(D3DLOCKED_RECT& locked, const RECT* rect, uint32_t flags) override
    {
        Log("LockRect %ux%u flags=%x", m_desc.Width, m_desc.Height, flags);
        if (HRESULT injected = Injected("LockRect"); FAILED(injected))
            return injected;
        // One lock at a time: a second is refused until UnlockRect. An injected failure has
        // returned before this, leaving the surface unlocked.
        if (m_locked)
            return D3DERR_INVALIDCALL;
        // A negative left or top counts as 0, since the conversion to unsigned would turn it into
        // a huge coordinate.
        uint32_t x = rect ? uint32_t(std::max(rect->left, 0)) : 0;
        uint32_t y = rect ? uint32_t(std::max(rect->top, 0)) : 0;
        // Also refuses a surface of width 0, since x is at least 0, which keeps the division by
        // the width below from dividing by zero.
        if (x >= m_desc.Width || y >= m_desc.Height)
            return D3DERR_INVALIDCALL;
        m_locked = true;
        locked.Pitch = int32_t(m_pitch);
        // The pitch over the width is the bytes of a pixel: 256 bytes over 64 pixels give 4.
        locked.pBits = LockedPixel(m_pixels.data(), m_desc.Format, m_pitch, m_pitch / m_desc.Width, x, y);
        return D3D_OK;
    }
    HRESULT UnlockRect() override
    {
        Log("UnlockRect %ux%u", m_desc.Width, m_desc.Height);
        return EndLock(m_locked);
    }

    // Fills the part of the rectangle inside the surface.
    void Fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t value)
    {
        // Bytes of a pixel, from the pitch; the width is taken as at least 1 to avoid dividing by
        // zero.
        uint32_t bytes = m_pitch / std::max<uint32_t>(m_desc.Width, 1);
        x1 = std::min(x1, m_desc.Width);
        y1 = std::min(y1, m_desc.Height);
        // The far edges are exclusive and already cut to the surface. A start at or past them runs
        // no pass, so a rectangle wholly outside writes nothing.
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                StorePixel(&m_pixels[size_t(y) * m_pitch + size_t(x) * bytes], bytes, value);
    }
    const D3DSURFACE_DESC& Desc() const { return m_desc; }
    std::vector<uint8_t>& Pixels() { return m_pixels; }
    uint32_t Pitch() const { return m_pitch; }

private:
    D3DSURFACE_DESC m_desc;
    std::shared_ptr<PoolCount> m_pool;
    std::vector<uint8_t> m_pixels;
    // Bytes from the start of one row to the next.
    uint32_t m_pitch = 0;
    bool m_locked = false;
};

// The last number given to a texture. The first texture gets 1, which leaves 0 to stand for no
// texture in the log. ResetRecording doesn't restart it, so numbers depend on the textures made
// before.
uint32_t g_textureSerial = 0;

// 2-D and cube textures: one recording surface per face and level.
template <class Interface> class RecordingTexture : public CountedObject<Interface>
{
public:
    // Makes the surfaces face by face, with each face's levels together: with 3 levels, face 2's
    // level 1 is at index 2 * 3 + 1 = 7.
    RecordingTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t faces, uint32_t usage,
                     D3DFORMAT format, D3DPOOL pool, std::shared_ptr<PoolCount> count,
                     std::shared_ptr<uint64_t> memory)
        : m_levels(levels), m_faces(faces), m_memory(std::move(memory)), m_serial(++g_textureSerial)
    {
        for (uint32_t face = 0; face < faces; ++face)
            for (uint32_t level = 0; level < levels; ++level)
            {
                D3DSURFACE_DESC desc = LevelDesc(format, pool, usage, width, height, level);
                m_bytes += TextureBytes(format, desc.Width, desc.Height);
                // No pool count goes to the level, and the texture is its container: references
                // taken on the level are held by the texture.
                m_surfaces.push_back(new RecordingSurface(desc, nullptr, this));
            }
        // Only default-pool textures count against Reset and the memory budget. They add the bytes
        // of all faces and levels: six faces with levels of 4096 and 1024 bytes add 30720.
        if (pool == D3DPOOL_DEFAULT)
        {
            m_count = std::move(count);
            ++m_count->live;
            *m_memory += m_bytes;
        }
    }
    ~RecordingTexture() override
    {
        // A level's Release goes to the texture and can't free the surface, so the texture deletes
        // its surfaces itself.
        for (RecordingSurface* surface : m_surfaces)
            delete surface;
        // m_count is set only for the default pool, so this undoes just what the constructor
        // added. Both counters are held by shared pointers, so a texture that outlives its device
        // can still lower them.
        if (m_count)
        {
            --m_count->live;
            *m_memory -= m_bytes;
        }
    }
    // Told by the face count. TextureSerial picks its cast by this answer, so it must stay in step
    // with the class that was made.
    D3DRESOURCETYPE GetType() override { return m_faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE; }
    uint32_t GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC& desc) override
    {
        // Face 0 speaks for all faces, since the constructor describes a level the same way on
        // each.
        return DescribeLevel(Surface(0, level), desc);
    }
    RecordingSurface* Surface(uint32_t face, uint32_t level) const
    {
        return FaceLevel(m_surfaces, m_faces, m_levels, face, level);
    }
    uint32_t Serial() const { return m_serial; }

protected:
    uint32_t m_levels;
    uint32_t m_faces;
    std::vector<RecordingSurface*> m_surfaces;
    // Null for a texture outside the default pool; the destructor goes by this.
    std::shared_ptr<PoolCount> m_count;
    // The device's total of default-pool texture bytes, shared by its textures.
    std::shared_ptr<uint64_t> m_memory;
    // Summed while the surfaces are made and unchanged after, so the destructor takes off the same
    // amount that was added.
    uint64_t m_bytes = 0;
    uint32_t m_serial;
};

using RecordingTexture2D = FlatTexture<RecordingTexture<IDirect3DTexture9>>;
using RecordingCubeTexture = CubeTexture<RecordingTexture<IDirect3DCubeTexture9>>;

// The number that stands for a texture in the log, 0 for none. The casts are unchecked: the
// texture must have been made by a recording device.
uint32_t TextureSerial(IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return 0;
    if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
        return static_cast<RecordingCubeTexture*>(texture)->Serial();
    return static_cast<RecordingTexture2D*>(texture)->Serial();
}

// The caller owns the one reference the surface starts with. A null count makes a surface that
// doesn't hold back Reset, as the swap chain's must not.
RecordingSurface* MakeSurface(uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool, uint32_t usage,
                              std::shared_ptr<PoolCount> count)
{
    return new RecordingSurface(SurfaceDesc(format, pool, usage, width, height), count);
}

// A vertex or index buffer over a byte vector that starts as zeros. The kind opens its log lines
// and is kept as a pointer, so the text must outlive the buffer; the device passes literals.
template <class Interface> class RecordingBuffer : public CountedObject<Interface>
{
public:
    RecordingBuffer(const char* kind, uint32_t length) : m_kind(kind), m_bytes(length) {}
    // The pointer given out leads straight into the vector, whose length never changes, so it
    // stays valid for the buffer's life. The size is used for the check and the log only.
    HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override
    {
        Log("%s Lock %u %u flags=%x", m_kind, offset, size, flags);
        if (HRESULT checked = CheckBufferLock(data, m_locked, offset, size, m_bytes.size()); FAILED(checked))
            return checked;
        // Set only once the check has passed, so a refused lock leaves the buffer as it was.
        m_locked = true;
        *data = m_bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override
    {
        Log("%s Unlock", m_kind);
        return EndLock(m_locked);
    }
    uint32_t GetLength() override { return uint32_t(m_bytes.size()); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    const char* m_kind;
    std::vector<uint8_t> m_bytes;
    bool m_locked = false;
};

using RecordingVertexBuffer = RecordingBuffer<IDirect3DVertexBuffer9>;
using RecordingIndexBuffer = RecordingBuffer<IDirect3DIndexBuffer9>;

// The device. States, constants, transforms and bindings that can be read back or that later calls
// need are stored; materials, lights, palettes, textures and shaders are only logged. Setting a
// texture or shader therefore takes no reference to it.
class RecordingDevice : public DeviceBindings<RecordingSurface, RecordingVertexBuffer, RecordingIndexBuffer>
{
public:
    RecordingDevice(const D3DCAPS9& caps, const D3DPRESENT_PARAMETERS& parameters)
    {
        m_caps = caps;
        m_pool = std::make_shared<PoolCount>();
        // The bytes of default-pool textures alive, checked against the configured budget when a
        // texture is created.
        m_textureBytes = std::make_shared<uint64_t>(0);
        MakeSwapChain(parameters);
    }
    ~RecordingDevice() override { ReleaseBindings(); }

    // Logs only the first three values of the last row, which hold the translation in Direct3D's
    // row-vector matrices; the whole matrix is stored.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX& matrix) override
    {
        Log("SetTransform %u %g %g %g", unsigned(state), double(matrix.m[3][0]), double(matrix.m[3][1]),
            double(matrix.m[3][2]));
        m_transforms[state] = matrix;
        return D3D_OK;
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX& matrix) override
    {
        // A transform that was never set reads as a default D3DMATRIX, and the search adds no
        // entry for it.
        auto found = m_transforms.find(state);
        matrix = found == m_transforms.end() ? D3DMATRIX{} : found->second;
        return D3D_OK;
    }
    HRESULT SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override
    {
        Log("SetTextureStageState %u %u %u", stage, type, value);
        // Must come before the write: stage and type index the fixed array directly. The value
        // itself isn't checked.
        if (HRESULT checked = CheckStageState(stage, type); FAILED(checked))
            return checked;
        m_stageStates[stage][type] = value;
        return D3D_OK;
    }
    HRESULT GetTextureStageState(uint32_t stage, uint32_t type, uint32_t& value) override
    {
        if (HRESULT checked = CheckStageState(stage, type); FAILED(checked))
            return checked;
        value = m_stageStates[stage][type];
        return D3D_OK;
    }
    HRESULT SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override
    {
        Log("SetSamplerState %u %u %u", sampler, type, value);
        // As for stage states, the check guards the indexing of the 16 by 14 array; a refused call
        // is in the log already.
        if (HRESULT checked = CheckSamplerState(sampler, type); FAILED(checked))
            return checked;
        m_samplerStates[sampler][type] = value;
        return D3D_OK;
    }
    HRESULT GetSamplerState(uint32_t sampler, uint32_t type, uint32_t& value) override
    {
        if (HRESULT checked = CheckSamplerState(sampler, type); FAILED(checked))
            return checked;
        value = m_samplerStates[sampler][type];
        return D3D_OK;
    }
    HRESULT SetMaterial(const D3DMATERIAL9& material) override
    {
        // Only the diffuse colour is recorded, so a change in another part of the material doesn't
        // show in the log.
        Log("SetMaterial %g %g %g %g", double(material.Diffuse.r), double(material.Diffuse.g),
            double(material.Diffuse.b), double(material.Diffuse.a));
        return D3D_OK;
    }
    HRESULT SetLight(uint32_t index, const D3DLIGHT9& light) override
    {
        Log("SetLight %u type=%u att=%g,%g,%g range=%g diffuse=%g,%g,%g", index, unsigned(light.Type),
            double(light.Attenuation0), double(light.Attenuation1), double(light.Attenuation2),
            double(light.Range), double(light.Diffuse.r), double(light.Diffuse.g), double(light.Diffuse.b));
        return D3D_OK;
    }
    HRESULT LightEnable(uint32_t index, bool enable) override
    {
        Log("LightEnable %u %d", index, enable ? 1 : 0);
        return D3D_OK;
    }
    HRESULT SetFVF(uint32_t fvf) override
    {
        Log("SetFVF %x", fvf);
        m_fvf = fvf;
        return D3D_OK;
    }
    // The log tells two failures apart: "failed" is an injected answer, given before the bytecode
    // is looked at, and "refused" is the bytecode being turned down by VertexShaderObject.
    HRESULT CreateVertexShader(const uint32_t* function, uint32_t size,
                               IDirect3DVertexShader9** shader) override
    {
        if (HRESULT injected = Injected("CreateVertexShader"); FAILED(injected))
        {
            Log("CreateVertexShader %u bytes: failed", size);
            return injected;
        }
        HRESULT result = VertexShaderObject::Create(function, size, shader);
        if (FAILED(result))
        {
            Log("CreateVertexShader %u bytes: refused", size);
            return result;
        }
        // Create succeeded, so the pointer holds a VertexShaderObject. The serial logged here is
        // the one SetVertexShader logs, which ties a use of the shader to its creation.
        const auto* created = static_cast<VertexShaderObject*>(*shader);
        Log("CreateVertexShader #%u %u bytes, %u instructions", created->Serial(), size,
            unsigned(created->Program()->program.instructions.size()));
        return D3D_OK;
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override
    {
        if (shader)
            Log("SetVertexShader #%u", static_cast<VertexShaderObject*>(shader)->Serial());
        else
            Log("SetVertexShader none");
        return D3D_OK;
    }
    // Checked before the data is read, so a refused range writes nothing. An accepted one logs a
    // line for each register: start 4 and count 2 give lines for c4 and c5.
    HRESULT SetVertexShaderConstantF(uint32_t startRegister, const float* data, uint32_t count) override
    {
        if (FAILED(CheckShaderConstants(data, startRegister, count)))
        {
            Log("SetVertexShaderConstantF %u %u: refused", startRegister, count);
            return D3DERR_INVALIDCALL;
        }
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* v = data + i * 4;
            Log("SetVertexShaderConstantF c%u %g %g %g %g", startRegister + i, double(v[0]), double(v[1]),
                double(v[2]), double(v[3]));
        }
        // A register is four floats, 16 bytes: start 4 and count 2 copy 32 bytes to float 16
        // onwards.
        std::memcpy(m_shaderConstants + startRegister * 4, data, size_t(count) * 16);
        return D3D_OK;
    }
    HRESULT GetVertexShaderConstantF(uint32_t startRegister, float* data, uint32_t count) override
    {
        return ReadShaderConstants(m_shaderConstants, startRegister, data, count);
    }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override
    {
        // An injected answer comes first and leaves the elements unread; only then are they
        // checked and copied into a line of the log.
        if (HRESULT injected = Injected("CreateVertexDeclaration"); FAILED(injected))
        {
            Log("CreateVertexDeclaration: failed");
            return injected;
        }
        HRESULT result = VertexDeclarationObject::Create(elements, declaration);
        if (FAILED(result))
        {
            Log("CreateVertexDeclaration: refused");
            return result;
        }
        std::string text = "CreateVertexDeclaration";
        // Each element becomes offset:type:usage.index, so a FLOAT3 position at the vertex's start
        // adds " 0:2:0.0".
        for (const D3DVERTEXELEMENT9& element :
             static_cast<VertexDeclarationObject*>(*declaration)->Elements())
        {
            char item[48];
            std::snprintf(item, sizeof(item), " %u:%u:%u.%u", element.Offset, element.Type, element.Usage,
                          element.UsageIndex);
            text += item;
        }
        // Passed as an argument, not as the format. A long declaration is cut at Log's limit.
        Log("%s", text.c_str());
        return D3D_OK;
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override
    {
        Log("SetVertexDeclaration %s", declaration ? "declaration" : "none");
        m_fvf = 0;
        return D3D_OK;
    }
    HRESULT SetPixelShader(const void* shader) override
    {
        Log("SetPixelShader %s", shader ? "shader" : "none");
        // Pixel shaders are not supported: anything but null is refused, and null succeeds as a
        // return to the fixed-function stages.
        return shader ? D3DERR_INVALIDCALL : D3D_OK;
    }
    HRESULT SetSoftwareVertexProcessing(bool software) override
    {
        Log("SetSoftwareVertexProcessing %d", software ? 1 : 0);
        return D3D_OK;
    }
    HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer) override
    {
        Log("CreateVertexBuffer %u usage=%x fvf=%x pool=%u", length, usage, fvf, unsigned(pool));
        // The injected answer comes before the argument checks, so a queued failure is used up
        // even by a call that would be refused anyway.
        if (HRESULT injected = Injected("CreateVertexBuffer"); FAILED(injected))
            return injected;
        if (!buffer || FAILED(CheckVertexBuffer(length)))
            return D3DERR_INVALIDCALL;
        *buffer = new RecordingVertexBuffer("VertexBuffer", length);
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer) override
    {
        Log("CreateIndexBuffer %u usage=%x format=%u pool=%u", length, usage, format, unsigned(pool));
        if (HRESULT injected = Injected("CreateIndexBuffer"); FAILED(injected))
            return injected;
        // The length and format are checked before the buffer is made, so on failure the caller's
        // pointer isn't written.
        if (!buffer || FAILED(CheckIndexBuffer(length, format)))
            return D3DERR_INVALIDCALL;
        *buffer = new RecordingIndexBuffer("IndexBuffer", length);
        return D3D_OK;
    }
    HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset,
                            uint32_t stride) override
    {
        Log("SetStreamSource %u %s offset=%u stride=%u", stream, buffer ? "buffer" : "none", offset, stride);
        return BindStream(stream, buffer, offset, stride);
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override
    {
        Log("SetIndices %s", buffer ? "buffer" : "none");
        return BindIndices(buffer);
    }
    // Needs a stream and an open scene. The bytes kept run from the first vertex drawn: with start
    // 4, stride 24, no stream offset and two triangles of a list, that is 6 * 24 = 144 bytes from
    // byte 96.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex, uint32_t primitiveCount) override
    {
        Log("DrawPrimitive %u %u %u", unsigned(type), startVertex, primitiveCount);
        if (!m_stream || !m_inScene)
            return D3DERR_INVALIDCALL;
        KeepVertices(m_stream->Bytes(), m_streamOffset + startVertex * m_stride,
                     PrimitiveVertexCount(type, primitiveCount) * m_stride);
        // Emptied so that the indices of an earlier indexed draw aren't taken for this one's.
        g_lastIndices.clear();
        return D3D_OK;
    }
    // Needs a stream, indices and an open scene.
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, uint32_t minIndex,
                                 uint32_t vertexCount, uint32_t startIndex, uint32_t primitiveCount) override
    {
        Log("DrawIndexedPrimitive %u %d %u %u %u %u", unsigned(type), baseVertex, minIndex, vertexCount,
            startIndex, primitiveCount);
        if (!m_stream || !m_indices || !m_inScene)
            return D3DERR_INVALIDCALL;
        // Starts at the base vertex and not at minIndex, so an index finds its vertex in the kept
        // bytes directly: index 5 lies at 5 * stride. The count adds minIndex for that reason.
        KeepVertices(m_stream->Bytes(), m_streamOffset + uint32_t(baseVertex) * m_stride,
                     (minIndex + vertexCount) * m_stride);
        uint32_t count = PrimitiveVertexCount(type, primitiveCount);
        const std::vector<uint8_t>& bytes = m_indices->Bytes();
        g_lastIndices.clear();
        // Stops at the last whole index in the buffer, so a draw that runs past the end keeps
        // fewer indices than it asked for. Indices are 16-bit, low byte first: bytes 34 12 (hex)
        // make 0x1234.
        for (uint32_t i = 0; i < count && (startIndex + i) * 2 + 1 < bytes.size(); ++i)
            g_lastIndices.push_back(
                uint16_t(bytes[(startIndex + i) * 2] | bytes[(startIndex + i) * 2 + 1] << 8));
        return D3D_OK;
    }
    // Takes vertices from the caller's memory, so no stream is needed. The length can't be checked
    // here: the caller must supply a full stride for every vertex of the primitives.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* vertices,
                            uint32_t stride) override
    {
        Log("DrawPrimitiveUP %u %u stride=%u", unsigned(type), primitiveCount, stride);
        if (!vertices || !m_inScene)
            return D3DERR_INVALIDCALL;
        const auto* bytes = static_cast<const uint8_t*>(vertices);
        g_lastVertices.assign(bytes, bytes + size_t(PrimitiveVertexCount(type, primitiveCount)) * stride);
        g_lastIndices.clear();
        return D3D_OK;
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t minIndex, uint32_t vertexCount,
                                   uint32_t primitiveCount, const void* indices, uint32_t indexFormat,
                                   const void* vertices, uint32_t stride) override
    {
        Log("DrawIndexedPrimitiveUP %u %u %u %u stride=%u", unsigned(type), minIndex, vertexCount,
            primitiveCount, stride);
        // Only 16-bit indices are taken, since the copy below reads them as such.
        if (!vertices || !indices || indexFormat != D3DFMT_INDEX16 || !m_inScene)
            return D3DERR_INVALIDCALL;
        const auto* bytes = static_cast<const uint8_t*>(vertices);
        // The vertices before minIndex are copied too, so the indices can be used on the kept
        // bytes unchanged. The caller's memory must hold minIndex + vertexCount vertices.
        g_lastVertices.assign(bytes, bytes + size_t(minIndex + vertexCount) * stride);
        const auto* index = static_cast<const uint16_t*>(indices);
        g_lastIndices.assign(index, index + PrimitiveVertexCount(type, primitiveCount));
        return D3D_OK;
    }

    HRESULT TestCooperativeLevel() override
    {
        // Taken before logging, so that the line holds the answer. Each call uses up one queued
        // level, which lets a test play a device that is lost and comes back.
        HRESULT result = TakeAnswer(g_config.cooperativeLevels);
        Log("TestCooperativeLevel %08x", uint32_t(result));
        return result;
    }
    uint32_t GetAvailableTextureMem() override
    {
        // The test comes first because the subtraction is unsigned: with more in use than a
        // lowered budget allows, it would wrap to a huge number.
        return *m_textureBytes >= g_config.textureMemory ? 0
                                                         : uint32_t(g_config.textureMemory - *m_textureBytes);
    }
    HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** texture) override
    {
        Log("CreateTexture %ux%u levels=%u usage=%x format=%u pool=%u", width, height, levels, usage,
            unsigned(format), unsigned(pool));
        // Injected failures come ahead of the real checks, so a test can make a valid request
        // fail.
        if (HRESULT injected = Injected("CreateTexture"); FAILED(injected))
            return injected;
        HRESULT checked = CheckTexture(width, height, format, pool);
        if (FAILED(checked) || !texture)
            return FAILED(checked) ? checked : D3DERR_INVALIDCALL;
        // The log has the level count the caller asked for; the texture is made with the one
        // ChainLength works out from the size.
        levels = ChainLength(width, height, levels);
        *texture =
            new RecordingTexture2D(width, height, levels, 1, usage, format, pool, m_pool, m_textureBytes);
        return D3D_OK;
    }
    // Like CreateTexture, with a square size and six faces; the 6 is what makes GetType answer a
    // cube.
    HRESULT CreateCubeTexture(uint32_t edgeLength, uint32_t levels, uint32_t usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DCubeTexture9** texture) override
    {
        Log("CreateCubeTexture %u levels=%u usage=%x format=%u pool=%u", edgeLength, levels, usage,
            unsigned(format), unsigned(pool));
        if (HRESULT injected = Injected("CreateCubeTexture"); FAILED(injected))
            return injected;
        HRESULT checked = CheckTexture(edgeLength, edgeLength, format, pool);
        if (FAILED(checked) || !texture)
            return FAILED(checked) ? checked : D3DERR_INVALIDCALL;
        levels = ChainLength(edgeLength, edgeLength, levels);
        *texture = new RecordingCubeTexture(edgeLength, edgeLength, levels, 6, usage, format, pool, m_pool,
                                            m_textureBytes);
        return D3D_OK;
    }
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* target,
                          const POINT* targetPoint) override
    {
        auto* from = static_cast<RecordingSurface*>(source);
        auto* to = static_cast<RecordingSurface*>(target);
        // Logged before the checks, so a null surface has to be allowed for here and shows as 0x0.
        Log("UpdateSurface %ux%u -> %ux%u", from ? from->Desc().Width : 0, from ? from->Desc().Height : 0,
            to ? to->Desc().Width : 0, to ? to->Desc().Height : 0);
        if (HRESULT injected = Injected("UpdateSurface"); FAILED(injected))
            return injected;
        if (HRESULT checked = CheckUpdateSurface(from, to); FAILED(checked))
            return checked;
        return CopyRows(from, sourceRect, to, targetPoint);
    }
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* target) override
    {
        auto* from = static_cast<RecordingSurface*>(renderTarget);
        auto* to = static_cast<RecordingSurface*>(target);
        Log("GetRenderTargetData");
        if (HRESULT injected = Injected("GetRenderTargetData"); FAILED(injected))
            return injected;
        if (HRESULT checked = CheckRenderTargetData(from, to); FAILED(checked))
            return checked;
        // No rectangle and no point are passed, and CheckCopyArea settles what area that means.
        return CopyRows(from, nullptr, to, nullptr);
    }
    // Only the texture's serial is recorded, 0 for none. The stage is checked after logging, so a
    // refused one is still in the log.
    HRESULT SetTexture(uint32_t stage, IDirect3DBaseTexture9* texture) override
    {
        Log("SetTexture %u #%u", stage, TextureSerial(texture));
        return stage < 16 ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT SetPaletteEntries(uint32_t paletteNumber, const PALETTEENTRY* entries) override
    {
        // The first colour stands for the palette in the log. Null entries print as 000000, and
        // the call is then refused.
        Log("SetPaletteEntries %u first=%02x%02x%02x", paletteNumber, entries ? entries[0].peRed : 0,
            entries ? entries[0].peGreen : 0, entries ? entries[0].peBlue : 0);
        return entries ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT SetCurrentTexturePalette(uint32_t paletteNumber) override
    {
        Log("SetCurrentTexturePalette %u", paletteNumber);
        return D3D_OK;
    }
    // Takes a queued answer first. Even a success turns into D3DERR_INVALIDCALL while default-pool
    // resources are alive, as in Direct3D, and the log line gives their number to help find what
    // wasn't released.
    HRESULT Reset(D3DPRESENT_PARAMETERS& parameters) override
    {
        HRESULT result = TakeAnswer(g_config.resetResults);
        if (SUCCEEDED(result) && m_pool->live > 0)
            result = D3DERR_INVALIDCALL;
        Log("Reset %08x live=%u", uint32_t(result), m_pool->live);
        if (FAILED(result))
            return result;
        // The old chain goes before the new one is made, because MakeSwapChain overwrites the
        // pointers to its surfaces. A failed Reset has returned above and keeps the old chain.
        DropSwapChain();
        MakeSwapChain(parameters);
        return D3D_OK;
    }
    HRESULT Present() override
    {
        Log("Present");
        return Injected("Present");
    }
    // Only target 0 exists, and it can't be set to none. A refused or injected failure leaves the
    // old target and viewport in place.
    HRESULT SetRenderTarget(uint32_t index, IDirect3DSurface9* surface) override
    {
        auto* target = static_cast<RecordingSurface*>(surface);
        Log("SetRenderTarget %u %ux%u", index, target ? target->Desc().Width : 0,
            target ? target->Desc().Height : 0);
        if (HRESULT injected = Injected("SetRenderTarget"); FAILED(injected))
            return injected;
        if (index != 0 || !target)
            return D3DERR_INVALIDCALL;
        Rebind(m_target, target);
        // As in Direct3D, a new target sets the viewport to its full size, so a caller's own
        // viewport has to be set after it.
        m_viewport = D3DVIEWPORT9{0, 0, target->Desc().Width, target->Desc().Height, 0.0f, 1.0f};
        return D3D_OK;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override
    {
        Log("SetDepthStencilSurface %s", surface ? "surface" : "none");
        if (HRESULT injected = Injected("SetDepthStencilSurface"); FAILED(injected))
            return injected;
        // Null is allowed and leaves the device without a depth surface; Clear then skips the
        // depth part.
        Rebind(m_depth, static_cast<RecordingSurface*>(surface));
        return D3D_OK;
    }
    // The unnamed multisampling and lockable arguments are ignored. The surface counts in m_pool,
    // so it must be released before Reset can succeed.
    HRESULT CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t, uint32_t, bool,
                               IDirect3DSurface9** surface) override
    {
        Log("CreateRenderTarget %ux%u format=%u", width, height, unsigned(format));
        if (!surface || width == 0 || height == 0 || FormatBytes(format) == 0)
            return D3DERR_INVALIDCALL;
        *surface = MakeSurface(width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, m_pool);
        return D3D_OK;
    }
    HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t, uint32_t,
                                      bool, IDirect3DSurface9** surface) override
    {
        Log("CreateDepthStencilSurface %ux%u format=%u", width, height, unsigned(format));
        // Same size checks as for a render target, but the format must be a depth format.
        if (!surface || width == 0 || height == 0 || !IsDepthFormat(format))
            return D3DERR_INVALIDCALL;
        *surface = MakeSurface(width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, m_pool);
        return D3D_OK;
    }
    HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface) override
    {
        Log("CreateOffscreenPlainSurface %ux%u format=%u pool=%u", width, height, unsigned(format),
            unsigned(pool));
        if (!surface || width == 0 || height == 0 || !IsPlainSurfaceFormat(format))
            return D3DERR_INVALIDCALL;
        *surface = MakeSurface(width, height, format, pool, 0, pool == D3DPOOL_DEFAULT ? m_pool : nullptr);
        return D3D_OK;
    }
    HRESULT SetViewport(const D3DVIEWPORT9& viewport) override
    {
        Log("SetViewport %u %u %u %u", viewport.X, viewport.Y, viewport.Width, viewport.Height);
        if (HRESULT injected = Injected("SetViewport"); FAILED(injected))
            return injected;
        // As Direct3D: the viewport must lie inside the render target.
        if (m_target && !ViewportInside(viewport, m_target->Desc()))
            return D3DERR_INVALIDCALL;
        // Stored only when accepted: Clear fills this rectangle, so a refused viewport leaves the
        // cleared area as it was.
        m_viewport = viewport;
        return D3D_OK;
    }
    HRESULT BeginScene() override
    {
        Log("BeginScene");
        if (HRESULT injected = Injected("BeginScene"); FAILED(injected))
            return injected;
        return EnterScene();
    }
    HRESULT EndScene() override
    {
        Log("EndScene");
        return LeaveScene();
    }
    // Clears the viewport's area of the bound target and depth surface. A list of rectangles is
    // refused, and the stencil value is not used.
    HRESULT Clear(uint32_t count, const RECT* rects, uint32_t flags, uint32_t color, float z,
                  uint32_t stencil) override
    {
        Log("Clear %u %u %u %u flags=%x color=%08x z=%g", m_viewport.X, m_viewport.Y, m_viewport.Width,
            m_viewport.Height, flags, color, double(z));
        (void)stencil;
        if (count != 0 || rects)
            return D3DERR_INVALIDCALL;
        // The far corner is exclusive: a viewport at 10 and 100 wide covers columns 10 to 109.
        // Fill cuts what lies outside the surface.
        uint32_t x0 = m_viewport.X, y0 = m_viewport.Y;
        uint32_t x1 = x0 + m_viewport.Width, y1 = y0 + m_viewport.Height;
        if ((flags & D3DCLEAR_TARGET) && m_target)
            m_target->Fill(x0, y0, x1, y1, PackColor(m_target->Desc().Format, color));
        if ((flags & D3DCLEAR_ZBUFFER) && m_depth)
        {
            uint32_t bytes = FormatBytes(m_depth->Desc().Format);
            // A 2-byte format takes the depth over 16 bits, so 1.0 is 0xFFFF and 0.5 rounds to
            // 0x8000. Others hold 24 bits above a low byte of 0: 1.0 becomes 0xFFFFFF00.
            uint32_t depth = bytes == 2 ? uint32_t(std::lround(double(z) * 0xFFFF))
                                        : uint32_t(std::lround(double(z) * 0xFFFFFF)) << 8;
            m_depth->Fill(x0, y0, x1, y1, depth);
        }
        return D3D_OK;
    }
    HRESULT SetRenderState(uint32_t state, uint32_t value) override
    {
        Log("SetRenderState %u %u", state, value);
        // A state past the array is logged and dropped, and the call still succeeds.
        if (state < 256)
            m_states[state] = value;
        return D3D_OK;
    }
    HRESULT GetRenderState(uint32_t state, uint32_t& value) override
    {
        return ReadRenderState(m_states, state, value);
    }
    void SetGammaRamp(uint32_t, uint32_t flags, const D3DGAMMARAMP& ramp) override
    {
        // The two ends of the red ramp stand for the whole in the log; the full ramp is stored.
        Log("SetGammaRamp flags=%u first=%u last=%u", flags, ramp.red[0], ramp.red[255]);
        m_ramp = ramp;
    }
    HRESULT SetCursorProperties(uint32_t hotSpotX, uint32_t hotSpotY, IDirect3DSurface9* surface) override
    {
        D3DSURFACE_DESC desc;
        if (surface)
            surface->GetDesc(desc);
        Log("SetCursorProperties %u %u %ux%u", hotSpotX, hotSpotY, desc.Width, desc.Height);
        return Injected("SetCursorProperties");
    }
    void SetCursorPosition(int32_t x, int32_t y, uint32_t flags) override
    {
        Log("SetCursorPosition %d %d flags=%u", x, y, flags);
    }
    // Returns the visibility before the call, as Direct3D does. A new device's cursor starts
    // hidden.
    bool ShowCursor(bool show) override
    {
        Log("ShowCursor %d", show ? 1 : 0);
        bool was = m_cursorShown;
        m_cursorShown = show;
        return was;
    }

private:
    // Keeps the part of a range that lies inside the buffer: 48 bytes from 80 in a buffer of 100
    // keep 20. The offset is cut first so that the subtraction for the size can't wrap; one past
    // the end keeps nothing.
    static void KeepVertices(const std::vector<uint8_t>& bytes, size_t offset, size_t size)
    {
        offset = std::min(offset, bytes.size());
        size = std::min(size, bytes.size() - offset);
        g_lastVertices.assign(bytes.begin() + long(offset), bytes.begin() + long(offset + size));
    }

    // The size is held against the caps the device was made with, but the formats and the memory
    // budget are read from the configuration at each call, so a test can change those while the
    // device lives.
    HRESULT CheckTexture(uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool)
    {
        const auto& formats = g_config.textureFormats;
        if (FAILED(CheckTextureSize(width, height, m_caps)) ||
            std::find(formats.begin(), formats.end(), format) == formats.end())
            return D3DERR_INVALIDCALL;
        return CheckTextureMemory(pool, *m_textureBytes, g_config.textureMemory, format, width, height);
    }
    // Same-format copy of a rectangle (whole blocks for the DXT formats).
    static HRESULT CopyRows(RecordingSurface* from, const RECT* sourceRect, RecordingSurface* to,
                            const POINT* at)
    {
        const D3DSURFACE_DESC& s = from->Desc();
        const D3DSURFACE_DESC& d = to->Desc();
        RECT area;
        int32_t x = 0, y = 0;
        // Checks the areas and fills in the source area and the target position, which the copy
        // below relies on.
        if (HRESULT checked = CheckCopyArea(s, sourceRect, d, at, area, x, y); FAILED(checked))
            return checked;
        RowCopy copy(s.Format, area, FormatBytes(s.Format));
        for (uint32_t row = 0; row < copy.rows; ++row)
        {
            // Source and target rows are found with their own pitches, since the two surfaces may
            // differ in width.
            size_t src = copy.Offset(area.left, area.top, row, from->Pitch());
            size_t dst = copy.Offset(x, y, row, to->Pitch());
            // A last guard on the vectors' ends. It is tested row by row, so rows copied before a
            // failure stay copied.
            if (src + copy.bytes > from->Pixels().size() || dst + copy.bytes > to->Pixels().size())
                return D3DERR_INVALIDCALL;
            std::memcpy(&to->Pixels()[dst], &from->Pixels()[src], copy.bytes);
        }
        return D3D_OK;
    }

    // Makes the back buffer and, when asked for, the depth surface, and binds them. They get no
    // pool count; otherwise the device's own surfaces would make every Reset fail.
    void MakeSwapChain(const D3DPRESENT_PARAMETERS& parameters)
    {
        uint32_t width = parameters.BackBufferWidth;
        uint32_t height = parameters.BackBufferHeight;
        // A windowed chain may leave its size at 0, which means the window's client area. If that
        // can't be had or is empty, the configured window size is used. A full-screen size is
        // taken as given.
        if (parameters.Windowed && (width == 0 || height == 0))
        {
            RECT client;
            if (GetClientRect(parameters.hDeviceWindow, client) && client.right > 0 && client.bottom > 0)
            {
                width = uint32_t(client.right);
                height = uint32_t(client.bottom);
            }
            else
            {
                width = g_config.windowWidth;
                height = g_config.windowHeight;
            }
        }
        // An unknown format stands for the desktop's, taken here as X8R8G8B8.
        D3DFORMAT format =
            parameters.BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : parameters.BackBufferFormat;
        m_backBuffer = MakeSurface(width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, nullptr);
        // m_backBuffer keeps the creation reference and m_target adds a binding, so the back
        // buffer lives on while another target is set.
        Rebind(m_target, m_backBuffer);
        if (parameters.EnableAutoDepthStencil)
        {
            m_autoDepth = MakeSurface(width, height, parameters.AutoDepthStencilFormat, D3DPOOL_DEFAULT,
                                      D3DUSAGE_DEPTHSTENCIL, nullptr);
            Rebind(m_depth, m_autoDepth);
        }
        // Covers the whole back buffer, so a Reset also drops the viewport the caller had set.
        m_viewport = D3DVIEWPORT9{0, 0, width, height, 0.0f, 1.0f};
    }
    std::shared_ptr<PoolCount> m_pool;
    std::shared_ptr<uint64_t> m_textureBytes;
    uint32_t m_states[256] = {};
    uint32_t m_stageStates[8][33] = {};
    uint32_t m_samplerStates[16][14] = {};
    std::map<uint32_t, D3DMATRIX> m_transforms;
    uint32_t m_fvf = 0;
    float m_shaderConstants[VS_CONSTANT_COUNT * 4] = {};
    bool m_cursorShown = false;
};

// Holds nothing of its own: each answer comes from the configuration as it is at the call, and an
// adapter number past the list is refused.
class RecordingDirect3D : public AdapterModes
{
public:
    uint32_t GetAdapterCount() override { return uint32_t(g_config.adapters.size()); }
    HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t, D3DADAPTER_IDENTIFIER9& identifier) override
    {
        if (adapter >= g_config.adapters.size())
            return D3DERR_INVALIDCALL;
        // Cleared first so the other fields hold their defaults; a description too long for the
        // field is cut to fit.
        identifier = D3DADAPTER_IDENTIFIER9{};
        std::snprintf(identifier.Description, sizeof(identifier.Description), "%s",
                      g_config.adapters[adapter].description.c_str());
        std::snprintf(identifier.Driver, sizeof(identifier.Driver), "recording");
        return D3D_OK;
    }
    HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE& mode) override
    {
        if (adapter >= g_config.adapters.size())
            return D3DERR_INVALIDCALL;
        mode = g_config.adapters[adapter].desktop;
        return D3D_OK;
    }
    HRESULT CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE, D3DFORMAT adapterFormat, uint32_t usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override
    {
        Log("CheckDeviceFormat %u %u usage=%x type=%u %u", adapter, unsigned(adapterFormat), usage,
            unsigned(resourceType), unsigned(checkFormat));
        if (adapter >= g_config.adapters.size())
            return D3DERR_INVALIDCALL;
        // Picks the list the format must be in; the first match wins. Depth comes first, then
        // render-target textures, then dynamic ones, then plain and cube textures. A render target
        // that is a plain surface matches none, and the list stays null.
        const std::vector<D3DFORMAT>* list = nullptr;
        if (usage & D3DUSAGE_DEPTHSTENCIL)
            list = &g_config.depthFormats;
        else if ((usage & D3DUSAGE_RENDERTARGET) && resourceType == D3DRTYPE_TEXTURE)
            list = &g_config.renderTargetTextureFormats;
        else if ((usage & D3DUSAGE_DYNAMIC) || resourceType == D3DRTYPE_TEXTURE ||
                 resourceType == D3DRTYPE_CUBETEXTURE)
            list = (usage & D3DUSAGE_DYNAMIC) ? &g_config.dynamicTextureFormats : &g_config.textureFormats;
        // With no list to go by, any format that FormatBytes knows is accepted.
        if (!list)
            return FormatBytes(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
        return std::find(list->begin(), list->end(), checkFormat) != list->end() ? D3D_OK
                                                                                 : D3DERR_NOTAVAILABLE;
    }
    // The adapter and render-target formats are ignored: a depth format that is in the list
    // matches them all.
    HRESULT CheckDepthStencilMatch(uint32_t adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                   D3DFORMAT depthStencilFormat) override
    {
        if (adapter >= g_config.adapters.size())
            return D3DERR_INVALIDCALL;
        const auto& list = g_config.depthFormats;
        return std::find(list.begin(), list.end(), depthStencilFormat) != list.end() ? D3D_OK
                                                                                     : D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS9& caps) override
    {
        if (adapter >= g_config.adapters.size())
            return D3DERR_INVALIDCALL;
        // A copy of the configured caps, with the two fields that depend on the request filled in.
        caps = g_config.caps;
        caps.AdapterOrdinal = adapter;
        caps.DeviceType = type;
        return D3D_OK;
    }
    // The configured result wins over the checks on the arguments. The line is logged after the
    // result is known, so it ends with it, and depth reads 0 when no automatic depth surface is
    // asked for.
    HRESULT CreateDevice(uint32_t adapter, D3DDEVTYPE type, void*, uint32_t behaviorFlags,
                         D3DPRESENT_PARAMETERS& p, IDirect3DDevice9** device) override
    {
        HRESULT result = g_config.createDeviceResult;
        if (SUCCEEDED(result) && (adapter >= g_config.adapters.size() || !device))
            result = D3DERR_INVALIDCALL;
        Log("CreateDevice adapter=%u type=%u behavior=%x size=%ux%u format=%u count=%u windowed=%d depth=%u "
            "flags=%x interval=%x swap=%u -> %08x",
            adapter, unsigned(type), behaviorFlags, p.BackBufferWidth, p.BackBufferHeight,
            unsigned(p.BackBufferFormat), p.BackBufferCount, p.Windowed ? 1 : 0,
            p.EnableAutoDepthStencil ? unsigned(p.AutoDepthStencilFormat) : 0u, p.Flags,
            p.PresentationInterval, p.SwapEffect, uint32_t(result));
        if (FAILED(result))
            return result;
        D3DCAPS9 caps;
        // Can't fail here, as the adapter was checked above. The device receives the caps of this
        // moment, so later changes to the configured caps don't reach it.
        GetDeviceCaps(adapter, type, caps);
        *device = new RecordingDevice(caps, p);
        return D3D_OK;
    }

private:
    // The modes of one format in the configured order; an unknown adapter has none.
    std::vector<D3DDISPLAYMODE> Modes(uint32_t adapter, D3DFORMAT format) override
    {
        std::vector<D3DDISPLAYMODE> modes;
        if (adapter < g_config.adapters.size())
            for (const D3DDISPLAYMODE& mode : g_config.adapters[adapter].modes)
                if (mode.Format == format)
                    modes.push_back(mode);
        return modes;
    }
};

} // namespace

// The default setup, which a test then changes: one adapter with six modes (three sizes in two
// formats) and the caps of a card with hardware transform and lighting.
RecordingConfig::RecordingConfig()
{
    RecordingAdapter adapter;
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
        for (auto [w, h] : {std::pair{640u, 480u}, {800u, 600u}, {1024u, 768u}})
            adapter.modes.push_back(D3DDISPLAYMODE{w, h, 60, format});
    adapters.push_back(adapter);
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    caps.TextureCaps = D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_ALPHA;
    caps.Caps2 = D3DCAPS2_DYNAMICTEXTURES;
    caps.MaxAnisotropy = 16;
    caps.TextureFilterCaps = caps.CubeTextureFilterCaps =
        D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MIPFLINEAR |
        D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    caps.TextureOpCaps = D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 2048;
    caps.MaxSimultaneousTextures = caps.MaxTextureBlendStages = 4;
    caps.MaxActiveLights = 8;
    caps.MaxUserClipPlanes = 6;
    caps.MaxStreams = 4;
    // Vertex shaders 1.1, encoded as 0xFFFE0101, with the 96 constants that version requires at
    // least.
    caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
    caps.MaxVertexShaderConst = 96;
}

// Call it between tests. The new configuration also drops answers still queued. Devices and
// resources already made are not touched, and texture serials go on from where they were.
void ResetRecording()
{
    g_config = RecordingConfig();
    g_log.clear();
    g_lastVertices.clear();
    g_lastIndices.clear();
}

// A reference to the global, so the next draw or reset changes what it shows; copy it to compare
// two draws.
const std::vector<uint8_t>& GetLastDrawnVertices()
{
    return g_lastVertices;
}

const std::vector<uint16_t>& GetLastDrawnIndices()
{
    return g_lastIndices;
}

// Changes made through the reference take effect from the next call that reads them.
RecordingConfig& GetRecordingConfig()
{
    return g_config;
}

// Not const, so a test can clear the log alone and keep its configuration.
std::vector<std::string>& GetRecordingLog()
{
    return g_log;
}

// Copies the lines that start with the prefix, in call order. "SetTexture" also finds
// SetTextureStageState, while "SetTexture " with the space doesn't; an empty prefix gives the
// whole log.
std::vector<std::string> GetRecordedCalls(const std::string& prefix)
{
    std::vector<std::string> calls;
    for (const std::string& line : g_log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            calls.push_back(line);
    return calls;
}

// Logged before the configured failure is looked at, so the attempt shows even when null is
// returned. The caller owns the new object.
IDirect3D9* CreateRecordingDirect3D()
{
    Log("Direct3DCreate9");
    return g_config.failDirect3D ? nullptr : new RecordingDirect3D();
}

// Registers the function above as the factory, so Direct3D objects created through it afterwards
// are recording ones; those made earlier stay as they are.
void UseRecordingDirect3D()
{
    SetDirect3DFactory(CreateRecordingDirect3D);
}

} // namespace platform
