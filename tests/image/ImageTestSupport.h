// Helpers of the image tests: pictures made in memory, and Python's PIL as a real peer run through a
// script written into the test's temporary folder.
#pragma once

#include "image/GenericDib.h"
#include "support/TempDir.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace imagetest
{

struct RGB
{
    uint8_t r, g, b;
    bool operator==(const RGB&) const = default;
};

// A deterministic picture of distinct colours.
inline RGB Pattern(int32_t x, int32_t y)
{
    return RGB{uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 71), uint8_t(x * 19 ^ y * 23)};
}

inline QZGenericDibImpl* Generic(const CImage& image)
{
    return static_cast<QZGenericDibImpl*>(image.GetImpl());
}

// A 24-bit image filled from a function.
inline CImage MakeImage24(int32_t width, int32_t height, const std::function<RGB(int32_t, int32_t)>& color)
{
    CImage image = CreateImage(width, height, 24);
    QZGenericDibImpl* impl = Generic(image);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            RGB c = color(x, y);
            uint8_t* p = impl->PixelAt(x, y);
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    return image;
}

inline RGB Pixel24(const CImage& image, int32_t x, int32_t y)
{
    const uint8_t* p = Generic(image)->PixelAt(x, y);
    return RGB{p[2], p[1], p[0]};
}

inline std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Runs a Python script (written to the folder) with the folder as its argument; its exit code.
inline int RunPython(const test::TempDir& dir, const std::string& script, const std::string& python)
{
    std::string path = dir.WriteFile("peer.py", script);
    std::string command = python + " '" + path + "' '" + dir.Path() + "' > /dev/null 2>&1";
    return std::system(command.c_str());
}

// The first Python that has PIL (the one on the path, else the system's), or empty.
inline std::string PythonWithPil()
{
    for (const char* python : {"python3", "/usr/bin/python3"})
    {
        std::string command = std::string(python) + " -c 'import PIL.Image' > /dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            return python;
    }
    return {};
}

inline bool HasTool(const char* name)
{
    std::string command = std::string("command -v ") + name + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace imagetest
