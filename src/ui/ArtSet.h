// Art sets: files of named 2-D sprites made of animated frames, each frame of layers that cut
// rectangles out of embedded bitmaps. Drawn in software into a locked surface, or as textured screen
// rectangles from square texture chunks of each bitmap.
//
// File layout (little-endian, offsets from the start of the file): 80 unread bytes; bitmap count
// and sprite count (u32); the sprite offsets; the bitmap offsets. A sprite record is a 64-byte name,
// a frame count and the frame offsets; a frame is bounds (4 x i32), duration (f32), layer count,
// no-bounds flag and the layer offsets; a layer is a source rectangle (inclusive), a draw offset and
// the offset of its bitmap record (64 unread bytes, then an image file).
#pragma once

#include "image/Image.h"
#include "platform/win32/FileMapping.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CArtSet;
class CMaterial;
class CSceneDrawContext;
struct CImageDesc;

// The process-wide 2-D screen format the art sets prepare their data for: 15 (5-5-5) or 16 (5-6-5).
int32_t Get2DPixelFormat();
// Only 15 and 16 are taken; anything else is ignored.
void Set2DPixelFormat(int32_t format);

struct CArtRect
{
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
};

class CArtSprite
{
public:
    CArtSprite(CArtSet* artSet, uint32_t spriteOffset);

    void SetFrame(int32_t frame);
    void Update(float seconds);
    int32_t GetFrameWidth() const;
    int32_t GetFrameHeight() const;
    int32_t GetHotSpotX() const;
    int32_t GetHotSpotY() const;
    bool GetBounds(CArtRect& bounds) const;
    void GetScreenRect(CArtRect& rect) const;
    // Software drawing into the surface (double size: twice as wide and high, 2-byte surfaces only);
    // a surface without pixels draws through the hardware path of an art set that has it.
    bool Draw(const CImageDesc& surface, int32_t x, int32_t y, bool bDoubleSize, uint32_t blitFlags);
    void DrawHardware(CSceneDrawContext* context, int32_t x, int32_t y, uint32_t alpha);

    int32_t GetFrame() const { return m_frame; }
    int32_t GetFrameCount() const { return m_frameCount; }
    float GetFrameDuration() const;
    // Re-reads the record after the art set's data changed; a record that no longer fits loses its frames.
    void Rebind();

    CArtSet* m_artSet;
    uint32_t m_spriteOffset;
    int32_t m_frame = 0;
    float m_frameTime = 0.0f;
    float m_speed = 1.0f;
    float m_positionX = 0.0f;
    float m_positionY = 0.0f;
    float m_velocityX = 0.0f;
    float m_velocityY = 0.0f;
    float m_accelerationX = 0.0f;
    float m_accelerationY = 0.0f;
    int32_t m_frameCount = 0;
    uint32_t m_frameOffset = 0;      // 0: none
    uint32_t m_firstFrameOffset = 0; // 0: none
    int32_t m_looping = 1;
    int32_t m_visible = 1;
    int32_t m_animating = 1;
    CArtRect m_clip{0, 0, 1000000, 1000000};

private:
    int32_t LayerCount() const;
    uint32_t LayerOffset(int32_t layer) const;
};

class CArtSet
{
public:
    struct Chunk
    {
        CMaterial* material = nullptr;
        int32_t x = 0;
        int32_t y = 0;
        int32_t size = 0;
    };

    CArtSet();
    ~CArtSet();
    CArtSet(const CArtSet&) = delete;
    CArtSet& operator=(const CArtSet&) = delete;

    // Maps the file copy-on-write: changes to the bytes never reach the file.
    bool MapFile(const char* path);
    bool LoadFile(const char* path, bool bHardwareTextures);
    // Null without data, without such a sprite, or when its record does not fit the file.
    CArtSprite* CreateSprite(const char* name);
    void Close();
    void ReloadIfFormatChanged();
    void RebuildTextures();
    void UploadTextures();

    const uint8_t* GetData() const { return m_data; }
    uint32_t GetSize() const { return m_size; }
    bool HasHardwareTextures() const { return m_bHardwareTextures; }
    int32_t GetPixelFormat() const { return m_pixelFormat; }
    bool IsMapped() const { return m_mapping.IsOpen(); }
    uint32_t GetBitmapCount() const;
    // Offset of bitmap index's record; 0 when out of range.
    uint32_t GetBitmapOffset(uint32_t index) const;
    // The position of a bitmap record offset in the bitmap table; 0 when absent.
    uint32_t FindBitmapIndex(uint32_t offset) const;
    // One list per bitmap entry. Chunks are built once per record: an entry naming an earlier entry's
    // record keeps an empty list (layers find theirs through the first), and a record that does not
    // load, or whose chunks would pass the texels of the device's largest texture, gets none.
    const std::vector<std::vector<Chunk>>& GetChunkLists() const { return m_chunkLists; }

    // Bounds checks of the record reader: [offset, offset + bytes) lies within the data.
    bool Fits(uint32_t offset, uint64_t bytes) const;
    int32_t ReadInt(uint32_t offset) const;
    uint32_t ReadUInt(uint32_t offset) const;
    float ReadFloat(uint32_t offset) const;
    // Every frame and layer of the sprite record fits the file.
    bool IsSpriteValid(uint32_t spriteOffset) const;

private:
    void BuildTextures();
    void ReleaseChunks();
    void FreeData();

    uint8_t* m_data = nullptr;
    bool m_bHeapData = false;
    uint32_t m_size = 0;
    std::vector<std::unique_ptr<CArtSprite>> m_sprites;
    std::string m_path;
    bool m_bHasPath = false;
    int32_t m_pixelFormat = 15;
    platform::FileMapping m_mapping;
    bool m_bHardwareTextures = false;
    std::vector<std::vector<Chunk>> m_chunkLists;
};

// Writes an art set file. Each bitmap is a 24-bit generic image (an alpha plane or colour key
// marks its transparent pixels), quantised into the palettized format; a layer names its bitmap by
// index. Returns the file bytes; empty when a bitmap cannot be converted or an index is out of range.
struct CArtSetLayerDesc
{
    CArtRect source;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t bitmap = 0;
};
struct CArtSetFrameDesc
{
    CArtRect bounds{-1, 0, 0, 0};
    float duration = 0.1f;
    bool bNoBounds = false;
    std::vector<CArtSetLayerDesc> layers;
};
struct CArtSetSpriteDesc
{
    std::string name;
    std::vector<CArtSetFrameDesc> frames;
};
std::vector<uint8_t> WriteArtSet(const std::vector<CArtSetSpriteDesc>& sprites, const std::vector<CImage>& bitmaps);
bool WriteArtSetFile(const char* path, const std::vector<CArtSetSpriteDesc>& sprites,
                     const std::vector<CImage>& bitmaps);
