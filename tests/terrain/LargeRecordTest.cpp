// Records whose one array is past what a compressed stream may make a reader allocate at once
// (64 MiB), as the engine writes them: a height net and a type grid of a ground cache, and a
// 4096 x 4096 texture in an asset database. Each reads back whole from a plain and from a bzip2 file;
// the head of each, compressed, claims the same array and fails at its end without allocating near it.
#include "core/AssetRecord.h"
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "support/AllocationWatch.h"
#include "support/TempDir.h"
#include "terrain/PatchGroup.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace
{

// (3 x 1366 + 1)^2 heights of 4 bytes.
constexpr uint32_t NET_SIDE = 1366;
// Two type bytes a cell and three colour bytes for each of (2 x 2189 + 1)^2 corners.
constexpr int32_t TYPE_GRID_SIDE = 2189;
constexpr uint32_t TEXTURE_SIDE = 4096;
constexpr uint64_t ONE_ARRAY_LIMIT = 64ull << 20;

std::unique_ptr<CFileIOStream> OpenStream(const std::string& path, bool bCompressed, bool bWrite)
{
    std::unique_ptr<CFileIOStream> stream(bCompressed ? new CBZ2IOStream : new CFileIOStream);
    stream->Open(path.c_str(), bWrite);
    return stream;
}

// Mostly zero, so that the bzip2 files are quick to make, with values that differ by place.
float NetHeight(uint32_t column, uint32_t row)
{
    return column % 97 == 0 ? float(row + 1) : 0.0f;
}

uint32_t TexturePixel(uint32_t x, uint32_t y, uint32_t seed)
{
    return x % 509 == 0 ? 0xFF000000u | (x * 31 + y * 7 + seed) : 0;
}

void Compress(const std::string& path, const std::string& bytes)
{
    CBZ2IOStream writer;
    writer.Open(path.c_str(), true);
    EXPECT_TRUE(writer.Write(bytes.data(), 1, uint32_t(bytes.size())));
    EXPECT_TRUE(writer.Close());
}

struct Kind
{
    const char* name;
    std::function<bool(CIOStream&)> write;
    // Reads the file into a fresh record; true when it read and equals what was written.
    std::function<bool(const std::string& path, bool bCompressed)> readBack;
    // What a failed read logs.
    const char* failure;
};

} // namespace

TEST(LargeRecords, ReadBackWholeFromPlainAndCompressedFilesAndTheirHeadsFailSmall)
{
    test::TempDir dir;

    CRegularGridStructure net;
    net.m_extent = C3DVector(float(NET_SIDE), float(NET_SIDE), 1.0f);
    net.Resize(NET_SIDE, NET_SIDE);
    for (uint32_t row = 0; row < net.GetNetRows(); ++row)
        for (uint32_t column = 0; column < net.GetNetColumns(); column += 97)
            net.SetControlHeight(column, row, C3DVector(0.0f, 0.0f, NetHeight(column, row)));
    net.SetCellFlagFull(12345);
    ASSERT_GT(uint64_t(net.GetNetColumns()) * net.GetNetRows() * 4, ONE_ARRAY_LIMIT);

    CTerrainTypeGrid types;
    types.Resize(TYPE_GRID_SIDE, TYPE_GRID_SIDE);
    const size_t cells = size_t(TYPE_GRID_SIDE) * TYPE_GRID_SIDE;
    const size_t corners = size_t(2 * TYPE_GRID_SIDE + 1) * (2 * TYPE_GRID_SIDE + 1);
    for (size_t cell = 0; cell < cells; cell += 101)
        types.m_cellTypes[cell] = uint8_t(cell % 251), types.m_secondTypes[cell] = uint8_t(cell % 13);
    for (size_t corner = 0; corner < corners; corner += 89)
        types.m_colors[corner] = CColor(uint8_t(corner), uint8_t(corner >> 8), uint8_t(corner >> 16), 255);
    ASSERT_GT(2 * cells + 3 * corners, ONE_ARRAY_LIMIT);

    // A 4096 x 4096 texture of one level and a small one after it, registered under their names by
    // the records.
    const uint32_t offsets[1] = {0};
    CTextureBitmap textures[2];
    const char* textureNames[2] = {"large.tex", "small.tex"};
    const uint32_t textureSides[2] = {TEXTURE_SIDE, 4};
    for (uint32_t k = 0; k < 2; ++k)
    {
        const uint32_t side = textureSides[k];
        std::vector<uint32_t> pixels(size_t(side) * side);
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
                pixels[size_t(y) * side + x] = TexturePixel(x, y, k);
        textures[k].InitFromLevels(pixels.data(), uint32_t(pixels.size() * 4), offsets, 1, 4, side, side,
                                   ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK, 0);
        textures[k].AddFileRefName(textureNames[k]);
    }
    ASSERT_EQ(textures[0].GetDataSize(), 64u << 20);

    const Kind kinds[] = {
        {"a height net",
         [&](CIOStream& stream) { return net.Serialize(stream, true); },
         [&](const std::string& path, bool bCompressed)
         {
             CRegularGridStructure back;
             const bool ok = back.Serialize(*OpenStream(path, bCompressed, false), false);
             return ok && back.GetWidth() == NET_SIDE && back.GetHeight() == NET_SIDE &&
                    std::memcmp(back.GetHeights(), net.GetHeights(),
                                size_t(net.GetNetColumns()) * net.GetNetRows() * 4) == 0 &&
                    std::memcmp(back.m_cellFlags.get(), net.m_cellFlags.get(), net.GetCellCount()) == 0;
         },
         "CGridStructureBase::Serialize: the control net is cut short\n"},
        {"a type grid",
         [&](CIOStream& stream) { return types.Serialize(stream, true); },
         [&](const std::string& path, bool bCompressed)
         {
             CTerrainTypeGrid back;
             const bool ok = back.Serialize(*OpenStream(path, bCompressed, false), false);
             static_assert(sizeof(CColor) == 4);
             return ok && back.m_width == TYPE_GRID_SIDE && back.m_height == TYPE_GRID_SIDE &&
                    std::memcmp(back.m_cellTypes.get(), types.m_cellTypes.get(), cells) == 0 &&
                    std::memcmp(back.m_secondTypes.get(), types.m_secondTypes.get(), cells) == 0 &&
                    std::memcmp(back.m_colors.get(), types.m_colors.get(), corners * 4) == 0;
         },
         "Terrain type grid: the 2189 x 2189 cells are cut short.\n"},
        {"a database of a 4096 x 4096 texture and a small one",
         [&](CIOStream& stream)
         {
             std::string tag = ASSET_DATABASE_TAG;
             uint32_t word = 0, count = 2;
             return SerializeString(tag, stream, true) && SerializeUInt32(word, stream, true) &&
                    SerializeUInt32(count, stream, true) && textures[0].WriteRecord(stream, true, true) &&
                    textures[1].WriteRecord(stream, true, true);
         },
         [&](const std::string& path, bool)
         {
             RegisterImageAssetTypes();
             CSourceDataSet dataSet;
             SetWorldDataSet(&dataSet);
             bool same = dataSet.LoadObjectSet(path.c_str());
             for (uint32_t k = 0; k < 2; ++k)
             {
                 const auto* back = dynamic_cast<CTextureBitmap*>(dataSet.FindAssetByName(textureNames[k]));
                 same = same && back && back->GetPixelData() && back->GetWidth() == textureSides[k] &&
                        back->GetDataSize() == textures[k].GetDataSize() &&
                        std::memcmp(back->GetPixelData(), textures[k].GetPixelData(), back->GetDataSize()) == 0;
             }
             SetWorldDataSet(nullptr);
             return same;
         },
         "CSourceDataSet::LoadObjectSet -- read 0 of the 2 records in"},
    };

    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        const std::string plain = dir / "record.bin";
        const std::string packed = dir / "record.bz2";
        {
            auto writer = OpenStream(plain, false, true);
            ASSERT_TRUE(kind.write(*writer));
            ASSERT_TRUE(writer->Close());
        }
        // The compressed file holds the same bytes (as the record writer would write them to it).
        std::string bytes(std::filesystem::file_size(plain), '\0');
        std::ifstream(plain, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
        Compress(packed, bytes);
        for (bool bCompressed : {false, true})
        {
            SCOPED_TRACE(bCompressed ? "bzip2 file" : "plain file");
            test::LogCapture log;
            EXPECT_TRUE(kind.readBack(bCompressed ? packed : plain, bCompressed)) << log.Text();
        }

        // The head of the record, compressed: its sizes claim the whole array.
        const std::string headPath = dir / "head.bz2";
        Compress(headPath, bytes.substr(0, 4096));
        test::LogCapture log;
        const bool bWatched = test::WatchAllocations();
        EXPECT_FALSE(kind.readBack(headPath, true));
        const size_t largest = test::StopWatchingAllocations();
        EXPECT_TRUE(log.Contains(kind.failure)) << log.Text();
        if (bWatched)
        {
            EXPECT_LT(largest, size_t(1) << 20);
        }
    }
    for (CTextureBitmap& texture : textures)
        texture.ReleaseFileRefs();
}
