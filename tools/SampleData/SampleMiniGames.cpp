#include "SampleMiniGames.h"
#include "SampleData.h"
#include "SampleText.h"

#include "image/Material.h"
#include "ui/UIMeshBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace
{

constexpr int32_t PUZZLE_SIDE = 4;
constexpr int32_t TILE_SIZE = SAMPLE_PUZZLE_PICTURE_SIZE / PUZZLE_SIDE;
constexpr int32_t CASE_TEXTURE_SIZE = 128;
constexpr int32_t MEMORY_PICTURES = 26;

// A picture in 0xAARRGGBB, row 0 at the top, with the few shapes the pictures are made of.
class CCanvas
{
public:
    CCanvas(int32_t width, int32_t height, uint32_t color)
        : m_width(width), m_height(height), m_pixels(size_t(width * height), color)
    {
    }
    CCanvas(int32_t width, int32_t height, std::vector<uint32_t> pixels)
        : m_width(width), m_height(height), m_pixels(std::move(pixels))
    {
        m_pixels.resize(size_t(width * height));
    }

    void Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color)
    {
        for (int32_t y = std::max(y0, 0); y < std::min(y1, m_height); ++y)
            for (int32_t x = std::max(x0, 0); x < std::min(x1, m_width); ++x)
                m_pixels[size_t(y * m_width + x)] = color;
    }
    // Points within radius of the centre, or between the inner radius and the radius.
    void Disc(float cx, float cy, float radius, uint32_t color, float inner = -1.0f)
    {
        for (int32_t y = 0; y < m_height; ++y)
            for (int32_t x = 0; x < m_width; ++x)
            {
                const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
                if (d <= radius && d >= inner)
                    m_pixels[size_t(y * m_width + x)] = color;
            }
    }
    // A triangle by its corners, either winding.
    void Triangle(float ax, float ay, float bx, float by, float cx, float cy, uint32_t color)
    {
        auto edge = [](float px, float py, float qx, float qy, float x, float y) {
            return (qx - px) * (y - py) - (qy - py) * (x - px);
        };
        for (int32_t y = 0; y < m_height; ++y)
            for (int32_t x = 0; x < m_width; ++x)
            {
                const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
                const float e0 = edge(ax, ay, bx, by, fx, fy), e1 = edge(bx, by, cx, cy, fx, fy),
                            e2 = edge(cx, cy, ax, ay, fx, fy);
                if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))
                    m_pixels[size_t(y * m_width + x)] = color;
            }
    }
    // The text centred on (cx, cy) in DejaVu Sans Bold of that pixel size, as the game's own
    // TrueType drawing writes it.
    void Text(const char* text, int32_t cx, int32_t cy, int32_t size, uint32_t color)
    {
        SampleTextStyle style;
        style.m_size = size;
        style.m_argb = color;
        style.m_align = SampleTextAlign::Point;
        style.m_x = cx;
        style.m_y = cy;
        style.m_bGameFont = true;
        PaintSampleText(m_pixels, m_width, m_height, text, style);
    }

    // A material of the picture, or of the square block of it at (left, top).
    CMaterial* Material(const std::string& name, int32_t left = 0, int32_t top = 0, int32_t size = 0) const
    {
        if (size <= 0)
            size = m_width;
        std::vector<uint32_t> block(size_t(size * size));
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x)
                block[size_t(y * size + x)] = m_pixels[size_t((top + y) * m_width + left + x)];
        auto* material = new CMaterial();
        material->CreateFromPixels(block.data(), 4, uint32_t(size), uint32_t(size), 0xFF0000, 0xFF00, 0xFF,
                                   0xFF000000u, 0, name.c_str(), true);
        material->m_opacity = 1.0f;
        return material;
    }

    const std::vector<uint32_t>& Pixels() const { return m_pixels; }

private:
    int32_t m_width;
    int32_t m_height;
    std::vector<uint32_t> m_pixels;
};

// The shell game's case: all five alike, so that only the shuffle tells them apart.
CCanvas PaintBriefcase()
{
    constexpr int32_t S = CASE_TEXTURE_SIZE;
    CCanvas canvas(S, S, 0xFF202020u);
    canvas.Rect(16, 8, 112, 40, 0xFF8A8A8Au);  // handle
    canvas.Rect(32, 20, 96, 40, 0xFF202020u);
    canvas.Rect(4, 34, 124, 124, 0xFF9C6B2Eu); // body
    canvas.Rect(4, 34, 124, 42, 0xFFB98545u);
    canvas.Rect(24, 56, 36, 70, 0xFFD8D8D8u);  // clasps
    canvas.Rect(92, 56, 104, 70, 0xFFD8D8D8u);
    canvas.Text("?", S / 2, 90, 40, 0xFFFFE070u);
    return canvas;
}

CCanvas PaintMillion()
{
    constexpr int32_t S = CASE_TEXTURE_SIZE;
    CCanvas canvas(S, S, 0xFF1C7A33u);
    canvas.Rect(6, 6, S - 6, S - 6, 0xFF2FA34Bu);
    canvas.Disc(S / 2.0f, 46, 26, 0xFFF2C230u);
    canvas.Text("$", S / 2, 46, 40, 0xFF1C7A33u);
    canvas.Text("$1,000,000", S / 2, 98, 19, 0xFFFFFFFFu);
    return canvas;
}

CCanvas PaintEmptyCase()
{
    constexpr int32_t S = CASE_TEXTURE_SIZE;
    CCanvas canvas(S, S, 0xFF505560u);
    canvas.Text("EMPTY", S / 2, S / 2, 26, 0xFFC8C8C8u);
    return canvas;
}

// Model picture n (0 to 25): its letter, large, on a colour of its own.
CCanvas PaintModel(int32_t n)
{
    constexpr int32_t S = 64;
    CCanvas canvas(S, S, GetSamplePortraitColor(n * 2 + 1));
    canvas.Rect(4, 4, S - 4, S - 4, 0xFFF4F0E0u);
    const char letter[2] = {char('A' + n), 0};
    canvas.Text(letter, S / 2, S / 2, 40, GetSamplePortraitColor(n * 2 + 1) & 0xFF7F7F7Fu);
    return canvas;
}

// How far the puzzle's pictures lean toward the light across them.
constexpr float PUZZLE_LIGHT_WEIGHT = 0.4f;

// A player solves the puzzle by eye, so no two tiles may look alike: the picture is lit by a light
// whose colour changes across it (red to the right, green downward, blue with both), so that even
// tiles of one plain sky or sea show a tone of their own.
std::vector<uint32_t> LightAcross(std::vector<uint32_t> pixels)
{
    constexpr int32_t S = SAMPLE_PUZZLE_PICTURE_SIZE;
    for (int32_t y = 0; y < S; ++y)
        for (int32_t x = 0; x < S; ++x)
        {
            const float u = (float(x) + 0.5f) / float(S), v = (float(y) + 0.5f) / float(S);
            const float light[3] = {255.0f * (u + v) * 0.5f, 255.0f * v, 255.0f * u}; // blue, green, red
            uint32_t& pixel = pixels[size_t(y * S + x)];
            uint32_t lit = pixel & 0xFF000000u;
            for (int32_t channel = 0; channel < 3; ++channel)
            {
                const float own = float((pixel >> (8 * channel)) & 0xFFu);
                const float mixed = own + (light[channel] - own) * PUZZLE_LIGHT_WEIGHT;
                lit |= uint32_t(std::clamp(int32_t(mixed + 0.5f), 0, 255)) << (8 * channel);
            }
            pixel = lit;
        }
    return pixels;
}

std::vector<uint32_t> PaintPicture(int32_t picture)
{
    constexpr int32_t S = SAMPLE_PUZZLE_PICTURE_SIZE;
    constexpr float F = float(S);
    switch (((picture % SAMPLE_PUZZLE_PICTURES) + SAMPLE_PUZZLE_PICTURES) % SAMPLE_PUZZLE_PICTURES)
    {
    case 0:
    {
        // A house in the country: sky, sun, hills, a house and a tree.
        CCanvas canvas(S, S, 0xFF7EC8F0u);
        canvas.Rect(0, 0, S, S / 4, 0xFF5AAEE6u);
        canvas.Disc(F * 0.82f, F * 0.18f, F * 0.11f, 0xFFFFD23Cu);
        canvas.Disc(F * 0.25f, F * 1.25f, F * 0.62f, 0xFF4CA64Cu);
        canvas.Disc(F * 0.85f, F * 1.2f, F * 0.55f, 0xFF3D8F3Du);
        canvas.Rect(int32_t(F * 0.12f), int32_t(F * 0.52f), int32_t(F * 0.52f), int32_t(F * 0.86f), 0xFFD04A3Au);
        canvas.Triangle(F * 0.06f, F * 0.53f, F * 0.58f, F * 0.53f, F * 0.32f, F * 0.3f, 0xFF6B3A2Au);
        canvas.Rect(int32_t(F * 0.27f), int32_t(F * 0.68f), int32_t(F * 0.37f), int32_t(F * 0.86f), 0xFF4A2A1Au);
        canvas.Rect(int32_t(F * 0.16f), int32_t(F * 0.6f), int32_t(F * 0.24f), int32_t(F * 0.68f), 0xFFFFF4B0u);
        canvas.Rect(int32_t(F * 0.73f), int32_t(F * 0.55f), int32_t(F * 0.79f), int32_t(F * 0.8f), 0xFF7A4A22u);
        canvas.Disc(F * 0.76f, F * 0.47f, F * 0.12f, 0xFF2E7D32u);
        return canvas.Pixels();
    }
    case 1:
    {
        // A smiling face with a bow tie and the show's name.
        CCanvas canvas(S, S, 0xFF8E44ADu);
        canvas.Disc(F * 0.5f, F * 0.45f, F * 0.36f, 0xFFFFD54Fu);
        canvas.Disc(F * 0.5f, F * 0.45f, F * 0.36f, 0xFF5D4037u, F * 0.34f);
        canvas.Disc(F * 0.37f, F * 0.36f, F * 0.06f, 0xFFFFFFFFu);
        canvas.Disc(F * 0.63f, F * 0.36f, F * 0.06f, 0xFFFFFFFFu);
        canvas.Disc(F * 0.38f, F * 0.37f, F * 0.03f, 0xFF1A1A1Au);
        canvas.Disc(F * 0.64f, F * 0.37f, F * 0.03f, 0xFF1A1A1Au);
        canvas.Disc(F * 0.5f, F * 0.5f, F * 0.2f, 0xFFC62828u, F * 0.16f);
        canvas.Rect(int32_t(F * 0.25f), int32_t(F * 0.3f), int32_t(F * 0.75f), int32_t(F * 0.52f), 0xFFFFD54Fu);
        canvas.Disc(F * 0.37f, F * 0.36f, F * 0.06f, 0xFFFFFFFFu);
        canvas.Disc(F * 0.63f, F * 0.36f, F * 0.06f, 0xFFFFFFFFu);
        canvas.Disc(F * 0.38f, F * 0.37f, F * 0.03f, 0xFF1A1A1Au);
        canvas.Disc(F * 0.64f, F * 0.37f, F * 0.03f, 0xFF1A1A1Au);
        canvas.Triangle(F * 0.5f, F * 0.84f, F * 0.36f, F * 0.78f, F * 0.36f, F * 0.9f, 0xFF1E88E5u);
        canvas.Triangle(F * 0.5f, F * 0.84f, F * 0.64f, F * 0.78f, F * 0.64f, F * 0.9f, 0xFF1E88E5u);
        canvas.Text("ZENTARO", S / 2, int32_t(F * 0.95f), 22, 0xFFFFFFFFu);
        return canvas.Pixels();
    }
    case 2:
    {
        // A briefcase full of money under the words of the show.
        CCanvas canvas(S, S, 0xFF102A5Cu);
        canvas.Text("DEAL OR", S / 2, int32_t(F * 0.1f), 30, 0xFFFFD23Cu);
        canvas.Text("NO DEAL?", S / 2, int32_t(F * 0.22f), 30, 0xFFFFD23Cu);
        canvas.Rect(int32_t(F * 0.38f), int32_t(F * 0.33f), int32_t(F * 0.62f), int32_t(F * 0.42f), 0xFFB0B0B0u);
        canvas.Rect(int32_t(F * 0.43f), int32_t(F * 0.36f), int32_t(F * 0.57f), int32_t(F * 0.42f), 0xFF102A5Cu);
        canvas.Rect(int32_t(F * 0.1f), int32_t(F * 0.41f), int32_t(F * 0.9f), int32_t(F * 0.92f), 0xFFC0C0C8u);
        canvas.Rect(int32_t(F * 0.14f), int32_t(F * 0.45f), int32_t(F * 0.86f), int32_t(F * 0.88f), 0xFF2E7D32u);
        for (int32_t i = 0; i < 3; ++i)
            canvas.Disc(F * (0.3f + 0.2f * float(i)), F * 0.66f, F * 0.08f, 0xFFFFD23Cu);
        canvas.Text("$", int32_t(F * 0.3f), int32_t(F * 0.66f), 28, 0xFF2E7D32u);
        canvas.Text("$", int32_t(F * 0.5f), int32_t(F * 0.66f), 28, 0xFF2E7D32u);
        canvas.Text("$", int32_t(F * 0.7f), int32_t(F * 0.66f), 28, 0xFF2E7D32u);
        return canvas.Pixels();
    }
    default:
    {
        // A sailing boat on the sea at sunset.
        CCanvas canvas(S, S, 0xFFF39C4Au);
        canvas.Rect(0, 0, S, S / 5, 0xFFE0604Au);
        canvas.Disc(F * 0.25f, F * 0.55f, F * 0.16f, 0xFFFFE08Au);
        canvas.Rect(0, int32_t(F * 0.6f), S, S, 0xFF1F5F8Bu);
        for (int32_t i = 0; i < 5; ++i)
            canvas.Rect(int32_t(F * 0.05f), int32_t(F * (0.66f + 0.07f * float(i))), int32_t(F * 0.95f),
                        int32_t(F * (0.67f + 0.07f * float(i))), 0xFF5FA3CFu);
        canvas.Rect(int32_t(F * 0.62f), int32_t(F * 0.2f), int32_t(F * 0.64f), int32_t(F * 0.62f), 0xFF4A2A1Au);
        canvas.Triangle(F * 0.61f, F * 0.22f, F * 0.61f, F * 0.58f, F * 0.38f, F * 0.58f, 0xFFFFFFFFu);
        canvas.Triangle(F * 0.65f, F * 0.26f, F * 0.65f, F * 0.58f, F * 0.84f, F * 0.58f, 0xFFD84315u);
        canvas.Triangle(F * 0.42f, F * 0.62f, F * 0.88f, F * 0.62f, F * 0.8f, F * 0.7f, 0xFF6D4C41u);
        canvas.Rect(int32_t(F * 0.42f), int32_t(F * 0.6f), int32_t(F * 0.88f), int32_t(F * 0.62f), 0xFF6D4C41u);
        canvas.Rect(int32_t(F * 0.5f), int32_t(F * 0.62f), int32_t(F * 0.8f), int32_t(F * 0.7f), 0xFF6D4C41u);
        return canvas.Pixels();
    }
    }
}

} // namespace

std::vector<uint32_t> PaintSamplePuzzlePicture(int32_t picture)
{
    return LightAcross(PaintPicture(picture));
}

CMaterial* MakeSampleMiniGameMaterial(const std::string& name)
{
    int32_t picture = 0, tile = 0, model = 0, position = 0;
    char rest = 0;
    // "puzzle<p>_tile<t>": picture p (1 to 4) under tile t (1 to 15) where the solved board puts it.
    if (std::sscanf(name.c_str(), "puzzle%d_tile%d%c", &picture, &tile, &rest) == 2 && picture >= 1 &&
        picture <= SAMPLE_PUZZLE_PICTURES && tile >= 1 && tile < PUZZLE_SIDE * PUZZLE_SIDE)
    {
        // The puzzle places the cell of column k and row r k steps down and r steps right (the board
        // box's edges), and the solved board holds tile r * 4 + k + 1 there.
        const int32_t down = (tile - 1) % PUZZLE_SIDE, right = (tile - 1) / PUZZLE_SIDE;
        const CCanvas canvas(SAMPLE_PUZZLE_PICTURE_SIZE, SAMPLE_PUZZLE_PICTURE_SIZE,
                             PaintSamplePuzzlePicture(picture - 1));
        return canvas.Material(name, right * TILE_SIZE, down * TILE_SIZE, TILE_SIZE);
    }
    if (std::sscanf(name.c_str(), "model_%d%c", &model, &rest) == 1 && model >= 0 && model < MEMORY_PICTURES)
        return PaintModel(model).Material(name);
    if (std::sscanf(name.c_str(), "element_Case%d%c", &position, &rest) == 1 && position >= 1 && position <= 5)
        return PaintBriefcase().Material(name);
    // The puzzle's board measure lies behind the tiles: in the backdrop's colour, the gap shows empty.
    if (name == "element_attach")
        return CCanvas(4, 4, SAMPLE_PUZZLE_BOARD_COLOR).Material(name);
    if (name == "Million")
        return PaintMillion().Material(name);
    if (name == "EmptyCase")
        return PaintEmptyCase().Material(name);
    return nullptr;
}

void ApplySampleClipPoses(const SampleLayoutRow& row, std::vector<UIMeshClip>& clips)
{
    for (const SampleClipPose& pose : row.m_clipPoses)
        for (UIMeshClip& clip : clips)
            if (clip.m_name == pose.m_clip)
            {
                // Depth, right and down become the node's axes (depth, right, up).
                const C3DVector from(pose.m_from[0], pose.m_from[1], -pose.m_from[2]);
                const C3DVector to(pose.m_to[0], pose.m_to[1], -pose.m_to[2]);
                // A clip holds the pose of its last frame, one frame before its last key: the key lies
                // that much further on, so that the last frame shows the pose asked for.
                const float frames = std::max(2.0f, std::round(clip.m_duration * UI_MESH_CLIP_RATE));
                clip.m_from = from;
                clip.m_to = from + (to - from) * (frames / (frames - 1.0f));
                // A pose that is only held takes no time, so that a clip queued after it starts at once.
                if (pose.m_from[0] == pose.m_to[0] && pose.m_from[1] == pose.m_to[1] && pose.m_from[2] == pose.m_to[2])
                    clip.m_duration = 1.0f / UI_MESH_CLIP_RATE;
            }
}
