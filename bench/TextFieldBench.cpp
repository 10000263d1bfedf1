// The 3-D text field's text work: appending a text that wraps into 200 lines beside one measuring pass
// over the same text, and scrolling a 100-line field by one line (positions only) beside a layout
// that moves every line sideways and so builds every line's glyphs again.
#include "render/SceneDrawContext.h"
#include "ui/TextString.h"
#include "ui/TextureFont.h"
#include "ui/UITextField.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

// Glyph widths from 0.3 to 0.6 line units, like a proportional face.
void FillFont(CTextureFont& font)
{
    for (int code = 0; code < TEXTURE_FONT_GLYPHS; ++code)
    {
        const float width = code < 33 ? 0.0f : 0.3f + 0.01f * float(code % 31);
        font.m_glyphMetrics[code][0] = code < 33 ? 0.0f : 0.02f;
        font.m_glyphMetrics[code][1] = width;
        font.m_glyphMetrics[code][2] = code < 33 ? 0.25f : 0.02f;
        if (code >= 33)
        {
            font.m_glyphRects[code][0] = 0.1f;
            font.m_glyphRects[code][1] = 0.1f;
            font.m_glyphRects[code][2] = 0.2f;
            font.m_glyphRects[code][3] = 0.2f;
        }
    }
}

// A field of the given visible lines in a box 20 wide and one unit per line, without a mesh.
void SetUpField(C3DUITextField& field, CTextureFont& font, int32_t visible, int32_t maximum, bool wrap)
{
    field.m_box[C3DUITextField::BOX_X0] = -0.1f;
    field.m_box[C3DUITextField::BOX_X1] = 0.0f;
    field.m_box[C3DUITextField::BOX_Y0] = -10.0f;
    field.m_box[C3DUITextField::BOX_Y1] = 10.0f;
    field.m_box[C3DUITextField::BOX_Z0] = -float(visible) * 0.5f;
    field.m_box[C3DUITextField::BOX_Z1] = float(visible) * 0.5f;
    field.m_template = std::make_unique<C3DTextString>(&font);
    field.m_template->SetHeight(1.0f);
    field.m_template->SetClipBox(-10.0f, float(visible) * 0.5f, 10.0f, -float(visible) * 0.5f);
    field.m_template->SetClipEnabled(true);
    field.m_visibleLines = visible;
    field.m_maxLines = maximum;
    field.m_wrapText = wrap;
    field.ClearLines();
}

// Words of 3 to 9 letters until the text wraps into about 200 lines of the 20-unit box.
std::string MakeWrappedText()
{
    std::string text;
    for (int i = 0; text.size() < 200 * 40; ++i)
    {
        text.append(size_t(3 + i % 7), char('a' + i % 26));
        text += ' ';
    }
    return text;
}

} // namespace

static void BM_AppendTextWrapped200Lines(benchmark::State& state)
{
    CTextureFont font;
    FillFont(font);
    const std::string text = MakeWrappedText();
    C3DUITextField field;
    SetUpField(field, font, 10, 1000, true);
    for (auto _ : state)
    {
        field.ResetLines(1000);
        field.AppendText(text.c_str(), false);
        benchmark::DoNotOptimize(field.GetLineCount());
    }
    state.counters["lines"] = double(field.GetLineCount());
}
BENCHMARK(BM_AppendTextWrapped200Lines);

// One measuring pass over the same text: what breaking it cannot beat.
static void BM_MeasureTextOverWrappedText(benchmark::State& state)
{
    CTextureFont font;
    FillFont(font);
    const std::string text = MakeWrappedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(font.MeasureText(text.c_str(), -1, true, false));
}
BENCHMARK(BM_MeasureTextOverWrappedText);

static void FillHundredLines(C3DUITextField& field)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "Line " + std::to_string(i) + " of the list, with some words" + (i < 99 ? "\n" : "");
    field.AppendText(text.c_str(), true);
    field.SetScrollOffset(-10.0f);
}

static void BM_ScrollHundredLinesByOne(benchmark::State& state)
{
    CTextureFont font;
    FillFont(font);
    C3DUITextField field;
    SetUpField(field, font, 10, 100, false);
    FillHundredLines(field);
    float offset = -10.0f;
    for (auto _ : state)
    {
        offset = offset == -10.0f ? -11.0f : -10.0f;
        field.SetScrollOffset(offset);
    }
}
BENCHMARK(BM_ScrollHundredLinesByOne);

static void BM_RelayoutHundredLinesFully(benchmark::State& state)
{
    CTextureFont font;
    FillFont(font);
    C3DUITextField field;
    SetUpField(field, font, 10, 100, false);
    FillHundredLines(field);
    for (auto _ : state)
    {
        // Every line moves sideways, so every line's glyphs are built again.
        field.m_justification =
            field.m_justification == TEXT_JUSTIFY_LEFT ? TEXT_JUSTIFY_RIGHT : TEXT_JUSTIFY_LEFT;
        field.RelayoutLines(true);
    }
}
BENCHMARK(BM_RelayoutHundredLinesFully);
