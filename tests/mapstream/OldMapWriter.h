// The tests' own writer of old map streams (versions 0 to 5): the quadtree of old patches, or the
// compact height grid, made from a regular source surface so that a reader can be checked against it.
#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace mapstream_test
{

struct Bytes
{
    std::vector<uint8_t> data;

    void U8(uint8_t v) { data.push_back(v); }
    void U16(uint16_t v) { U8(uint8_t(v)), U8(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Var(uint32_t v)
    {
        do
        {
            uint8_t b = v & 0x7F;
            v >>= 7;
            U8(v ? uint8_t(b | 0x80) : b);
        } while (v);
    }
    void Tag(const char* text)
    {
        U32(uint32_t(std::strlen(text)));
        for (const char* c = text; *c; ++c)
            U8(uint8_t(*c));
    }
    void Append(const std::vector<uint8_t>& more) { data.insert(data.end(), more.begin(), more.end()); }
};

// A regular surface: w x h cells of size cell at (ox, oy), net heights z(column, row).
struct Surface
{
    uint32_t w = 3;
    uint32_t h = 2;
    float ox = 10.0f;
    float oy = -4.0f;
    float cell = 2.0f;
    std::function<float(uint32_t, uint32_t)> z;

    C3DVector Point(uint32_t nc, uint32_t nr) const
    {
        return C3DVector(ox + cell * float(nc) / 3.0f, oy + cell * float(nr) / 3.0f, z(nc, nr));
    }
};

// How one leaf record is written: renderable version, the square's version byte and its mode byte
// (square versions 2 and 3 only).
struct LeafFormat
{
    uint8_t renderVersion = 6;
    uint8_t squareByte = 4;
    uint8_t mode = 0;
};

inline uint32_t SquareVersion(uint8_t b)
{
    return (b & 0x7F) <= 1 ? (b & 0x7F) : b;
}

inline uint8_t SquareMode(const LeafFormat& f)
{
    if ((f.squareByte & 0x7F) <= 1)
        return (f.squareByte & 0x80) ? 255 : 0;
    return f.squareByte == 2 || f.squareByte == 3 ? f.mode : 0;
}

inline void WriteChild(Bytes& b, bool regular)
{
    b.U8(0);
    b.U8(0x80);
    if (!regular)
        b.U16(7), b.U16(9);
}

// Ground types t1, t2 and no decorations.
inline void WriteLeaf(Bytes& b, const LeafFormat& f, const C3DVector* p, uint16_t column, uint16_t row,
                      const uint16_t neighbours[4], bool regular, uint32_t t1, uint32_t t2)
{
    const uint32_t sv = SquareVersion(f.squareByte);
    const uint8_t mode = SquareMode(f);
    b.U8(f.renderVersion);
    b.U8(f.squareByte);
    if (sv == 2 || sv == 3)
        b.U8(f.mode);
    WriteChild(b, regular);
    if (sv == 0)
        for (int k = 0; k < 16; ++k)
            b.F32(p[k].x), b.F32(p[k].y), b.F32(p[k].z), b.F32(0.25f), b.F32(0.75f);
    if (sv >= 1 && !regular)
        for (int k = 0; k < 16; ++k)
            b.F32(p[k].x), b.F32(p[k].y), b.F32(p[k].z);
    if (!regular && sv >= 3)
        b.U16(column), b.U16(row);
    if (sv >= 1 && sv <= 3)
    {
        const int floats = mode == 254 ? 6 : mode == 255 ? (sv == 1 ? 80 : 32) : 0;
        for (int k = 0; k < floats; ++k)
            b.F32(-1.5f);
    }
    if (!regular)
        for (int k = 0; k < 4; ++k)
            b.U16(neighbours[k]);
    b.U32(0x1234u);
    const uint8_t rv = f.renderVersion;
    if (rv < 6)
    {
        if (rv == 5)
            b.Var(t1), b.Var(t2);
        else
            b.U32(t1), b.U32(t2);
    }
    if (rv >= 5)
        b.Var(0);
    else
        b.U32(0);
    if (rv >= 1 && rv <= 3)
        for (int k = 0; k < 9 * 4; ++k)
            b.U8(0x55);
    if (rv == 3)
        for (int k = 0; k < 4 * 4; ++k)
            b.U8(0x66);
    if (rv == 4 || rv == 5)
        for (int k = 0; k < 12; ++k)
            b.U8(0x77);
}

// The foliage record of an empty reader.
inline void WriteEmptyFoliage(Bytes& b)
{
    b.U8(1);
    b.U32(0);
    b.U8(0x80);
    b.U32(0);
}

struct OldStream
{
    uint32_t version = 5;
    bool hasFoliage = true;
    bool hasTree = true;
    uint8_t lit = 1;
    // Versions 4 and 5: the type grid record (engine-written by the test).
    std::vector<uint8_t> typeGrid;
    // Version 5: the mapping.
    float mapping[6] = {1.0f, 2.0f, 0.5f, 0.0f, 0.0f, 0.5f};
};

// The header up to the old tree.
inline void WriteHeader(Bytes& b, const OldStream& s, bool regular)
{
    b.U8(uint8_t(s.version));
    b.U8(0x80);
    if (s.version >= 3)
        b.U8(s.hasFoliage ? 1 : 0);
    if (s.version < 3 || s.hasFoliage)
        WriteEmptyFoliage(b);
    if (s.version >= 2)
        b.U8(regular ? 1 : 0);
    b.U8(s.hasTree ? 1 : 0);
    if (s.hasTree && s.version >= 4)
        b.Append(s.typeGrid);
}

inline void WriteTrailer(Bytes& b, const OldStream& s)
{
    if (s.version == 5)
        for (float f : s.mapping)
            b.F32(f);
    if (s.version >= 1)
        b.U8(s.lit);
}

// The old tree of a surface: leaves in reverse cell order (so the layout must come from the links),
// nodes splitting each rectangle in four. Leaf formats cycle through the list; t1 = (column + row) % 3,
// t2 = 2.
inline std::vector<uint8_t> WriteTreeStream(const OldStream& s, const Surface& surface,
                                            const std::vector<LeafFormat>& formats)
{
    Bytes b;
    WriteHeader(b, s, false);
    if (!s.hasTree)
    {
        WriteTrailer(b, s);
        return b.data;
    }
    const uint32_t n = surface.w * surface.h;
    const auto index = [&](int32_t column, int32_t row) -> uint16_t {
        if (column < 0 || row < 0 || uint32_t(column) >= surface.w || uint32_t(row) >= surface.h)
            return 0xFFFF;
        return uint16_t(n - 1 - (uint32_t(row) * surface.w + uint32_t(column)));
    };
    b.U8(0);
    WriteChild(b, false);
    b.U32(n);
    b.Tag("[LEAFS]");
    for (uint32_t k = 0; k < n; ++k)
    {
        const uint32_t cell = n - 1 - k;
        const int32_t column = int32_t(cell % surface.w), row = int32_t(cell / surface.w);
        C3DVector p[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                p[4 * r + c] = surface.Point(3 * uint32_t(column) + uint32_t(c), 3 * uint32_t(row) + uint32_t(r));
        const uint16_t neighbours[4] = {index(column, row - 1), index(column + 1, row), index(column, row + 1),
                                        index(column - 1, row)};
        WriteLeaf(b, formats[k % formats.size()], p, uint16_t(column), uint16_t(row), neighbours, false,
                  uint32_t(column + row) % 3, 2);
    }
    b.Tag("{LEAFS}");
    // Children of a rectangle: single cells as leaf codes, larger parts as nested nodes.
    std::function<void(int32_t, int32_t, int32_t, int32_t)> codes = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        const int32_t hw = (w + 1) / 2, hh = (h + 1) / 2;
        const int32_t parts[4][4] = {{x, y, hw, hh}, {x + hw, y, w - hw, hh}, {x, y + hh, hw, h - hh},
                                     {x + hw, y + hh, w - hw, h - hh}};
        for (const auto& part : parts)
        {
            const int32_t cells = part[2] > 0 && part[3] > 0 ? part[2] * part[3] : 0;
            if (cells == 0)
                b.U16(0xFFFF);
            else if (cells == 1)
                b.U16(index(part[0], part[1]));
            else
            {
                b.U16(0xFFFE);
                b.U8(0);
                WriteChild(b, false);
                b.U32(uint32_t(cells));
                codes(part[0], part[1], part[2], part[3]);
            }
        }
    };
    codes(0, 0, int32_t(surface.w), int32_t(surface.h));
    WriteTrailer(b, s);
    return b.data;
}

// A compact grid record of version 1: orientation, origin, axes, scale, the heights of a
// (3 columns + 1) x (3 rows + 1) net row by row, and the square records.
struct Compact
{
    uint8_t version = 1;
    uint16_t columns = 3;
    uint16_t rows = 2;
    uint8_t orientation = 4;
    float origin[3] = {5.0f, 6.0f, 1.0f};
    float u[2] = {6.0f, 0.0f};
    float v[2] = {0.0f, 4.0f};
    float scale = 65535.0f;
    // Version 0: minimum and maximum.
    float bounds[6] = {0, 0, 0, 100, 50, 10};
    std::function<uint16_t(uint32_t, uint32_t)> height;
    std::vector<LeafFormat> formats{LeafFormat{}};
};

inline std::vector<uint8_t> WriteCompactStream(const OldStream& s, const Compact& grid)
{
    Bytes b;
    WriteHeader(b, s, true);
    b.U8(0);
    WriteChild(b, true);
    b.U8(grid.version);
    b.U16(grid.columns);
    b.U16(grid.rows);
    if (grid.version == 0)
        for (float f : grid.bounds)
            b.F32(f);
    else
    {
        b.U8(grid.orientation);
        for (float f : grid.origin)
            b.F32(f);
        b.F32(grid.u[0]), b.F32(grid.u[1]), b.F32(grid.v[0]), b.F32(grid.v[1]);
        b.F32(grid.scale);
    }
    for (uint32_t nr = 0; nr <= 3u * grid.rows; ++nr)
        for (uint32_t nc = 0; nc <= 3u * grid.columns; ++nc)
            b.U16(grid.height(nc, nr));
    const uint16_t none[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    C3DVector p[16];
    uint32_t k = 0;
    for (uint32_t j = 0; j < grid.columns; ++j)
        for (uint32_t i = 0; i < grid.rows; ++i)
            WriteLeaf(b, grid.formats[k++ % grid.formats.size()], p, 0, 0, none, true, 0, 0);
    WriteTrailer(b, s);
    return b.data;
}

} // namespace mapstream_test
