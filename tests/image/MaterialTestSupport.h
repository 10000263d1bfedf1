// Helpers of the material and texture-record tests: records built byte by byte, materials made from
// solid or patterned pixels, the world's data set and the process switches set for one test.
#pragma once

#include "app/Settings.h"
#include "core/IOStream.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace materialtest
{

// Little-endian bytes appended field by field.
struct Bytes
{
    std::vector<uint8_t> data;

    Bytes& U8(uint32_t v)
    {
        data.push_back(uint8_t(v));
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Bytes& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    Bytes& F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Bytes& Raw(const void* bytes, size_t count)
    {
        const auto* p = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
        return *this;
    }
    Bytes& Raw(const std::vector<uint8_t>& bytes) { return Raw(bytes.data(), bytes.size()); }
    Bytes& Text(const std::string& text, size_t width)
    {
        std::vector<uint8_t> field(width, 0);
        std::memcpy(field.data(), text.data(), std::min(text.size(), width));
        return Raw(field);
    }
    std::string String() const { return std::string(data.begin(), data.end()); }
};

// Everything written to a memory stream, as bytes.
inline std::vector<uint8_t> Written(const std::function<bool(CIOStream&)>& write, bool* ok = nullptr)
{
    CMemoryIOStream stream;
    const bool result = write(stream);
    if (ok)
        *ok = result;
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// A read stream over a copy of the bytes.
inline std::unique_ptr<CMemoryIOStream> Reader(const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_unique<CMemoryIOStream>();
    stream->SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return stream;
}

inline uint32_t Pattern(uint32_t x, uint32_t y)
{
    return 0xFF000000u | (x * 37 % 256) << 16 | (y * 53 % 256) << 8 | ((x * 11 + y * 7) % 256);
}

// A material over a standard 32-bit ARGB bitmap filled from the function (creation flags as given).
inline std::unique_ptr<CMaterial> MakeMaterial(uint32_t width, uint32_t height, uint32_t creationFlags,
                                               const std::function<uint32_t(uint32_t, uint32_t)>& color,
                                               const char* name = "test")
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = color(x, y);
    auto material = std::make_unique<CMaterial>();
    material->CreateFromPixels(pixels.data(), 4, width, height, ARGB_RED_MASK, ARGB_GREEN_MASK,
                               ARGB_BLUE_MASK, ARGB_ALPHA_MASK, creationFlags, name, true);
    return material;
}

inline std::unique_ptr<CMaterial> SolidMaterial(uint32_t width, uint32_t height, uint32_t color)
{
    return MakeMaterial(width, height, 0, [color](uint32_t, uint32_t) { return color; });
}

inline uint32_t Texel(const CTextureBitmap& bitmap, uint32_t level, uint32_t x, uint32_t y)
{
    const uint8_t* at = bitmap.GetMipData(level) + (size_t(y) * bitmap.GetMipWidth(level) + x) * 4;
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// The world's data set with the image asset types registered, for one test.
class ScopedDataSet
{
public:
    ScopedDataSet()
    {
        RegisterImageAssetTypes();
        m_previous = GetWorldDataSet();
        SetWorldDataSet(&m_dataSet);
    }
    // Assets unload while the set is still the world's, so materials hand their bitmaps back to it.
    ~ScopedDataSet()
    {
        m_dataSet.UnloadUnreferenced(nullptr, nullptr, nullptr);
        SetWorldDataSet(m_previous);
    }
    CSourceDataSet& operator*() { return m_dataSet; }
    CSourceDataSet* operator->() { return &m_dataSet; }

private:
    CSourceDataSet m_dataSet;
    CSourceDataSet* m_previous = nullptr;
};

class ScopedReducedTextures
{
public:
    explicit ScopedReducedTextures(bool on) : m_previous(IsReducedTextureSwitchOn())
    {
        SetReducedTextureSwitch(on);
    }
    ~ScopedReducedTextures() { SetReducedTextureSwitch(m_previous); }

private:
    bool m_previous;
};

// The first Python that can import the module (the one on the path, else the system's), or empty.
inline std::string PythonWith(const char* module)
{
    for (const char* python : {"python3", "/usr/bin/python3"})
    {
        std::string command = std::string(python) + " -c 'import " + module + "' > /dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            return python;
    }
    return {};
}

} // namespace materialtest
