/*
 * Implements the basic parameter types: how a value in a raw block of memory is initialised,
 * turned into text and back, shown to the user, compared and streamed. The definition objects hold
 * no values; each call gets the instance's address as data and goes through typed loads and stores
 * or memcpy. Numbers and vectors share the float reader and the layout reader, and text-like types
 * share SerializeParamText. String instances own a heap buffer and need InitInstance before use
 * and DestroyInstance after it. Paths and sounds are held as a pointer or a number but written by
 * name, through a source that must be set before names can be resolved.
 */
#include "params/BasicParamDefs.h"

#include "core/Box.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "core/StringTable.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"
#include "core/XForm.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

namespace
{

// Lets the readers treat a null text as an empty one, which yields 0, false or an empty string.
const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// The leading decimal integer (optional blanks and sign, then digits); 0 when there is none.
int64_t ReadLeadingInteger(const char* text)
{
    return std::strtoll(OrEmpty(text), nullptr, 10);
}

// Out-of-range values stop at the nearest limit and don't wrap: "3000000000" gives 2147483647.
int32_t ReadInt32(const char* text)
{
    return int32_t(std::clamp<int64_t>(ReadLeadingInteger(text), INT32_MIN, INT32_MAX));
}

// The leading decimal number (optional white space and sign, digits with an optional point and
// fraction, an optional exponent); 0 when there is none. Hexadecimal, "inf" and "nan" are not
// numbers here, and the process locale plays no part. Beyond the float range: the largest float,
// below it: zero, signed either way.
float ReadFloat(const char* text)
{
    const char* p = OrEmpty(text);
    while (IsTextSpace(*p))
        ++p;
    const bool bNegative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // The sign is left out of the range handed to from_chars, which doesn't accept a leading '+'.
    // It is applied to the result at the end.
    const char* const first = p;
    // The decimal exponent of the leading significant digit, to tell overflow from underflow.
    int64_t magnitude = 0;
    // Set at the first non-zero digit. With magnitude, the value is 0.d... times ten to that
    // power: "123" gives 3 and "0.05" gives -1.
    bool bSignificant = false;
    // Up to 19 significant digits as an integer and the power of ten that scales it.
    uint64_t mantissa = 0;
    int32_t mantissaDigits = 0;
    int64_t scale = 0;
    bool bWhole = true;
    // Adds one digit to the mantissa. Leading zeros don't count towards the 19, and 19 digits
    // always fit in 64 bits. Once a digit has to be dropped, bWhole goes false and the short route
    // below is closed.
    auto take = [&](char c, bool bFraction)
    {
        if (mantissaDigits >= 19)
        {
            bWhole = false;
            return;
        }
        mantissa = mantissa * 10 + uint64_t(c - '0');
        mantissaDigits += mantissa != 0 ? 1 : 0;
        // Each digit after the point makes the integer ten times too large, which scale records:
        // "0.05" becomes mantissa 5 with scale -2.
        scale -= bFraction ? 1 : 0;
    };
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        bSignificant = bSignificant || *p != '0';
        magnitude += bSignificant ? 1 : 0;
        take(*p, false);
    }
    size_t digits = size_t(p - first);
    if (*p == '.')
    {
        for (++p; *p >= '0' && *p <= '9'; ++p, ++digits)
        {
            if (!bSignificant && *p == '0')
                --magnitude;
            bSignificant = bSignificant || *p != '0';
            take(*p, true);
        }
    }
    // A lone sign or point is no number and gives plain 0, whatever the sign.
    if (digits == 0)
        return 0.0f;
    if (*p == 'e' || *p == 'E')
    {
        const char* e = p + 1;
        const bool bNegativeExponent = *e == '-';
        if (*e == '+' || *e == '-')
            ++e;
        // The exponent counts only if a digit follows. For "2e" or "2e+", p stays on the 'e' and
        // the text reads as 2.
        if (*e >= '0' && *e <= '9')
        {
            int64_t exponent = 0;
            // The cap keeps a very long exponent from overflowing the integer, and is still far
            // beyond what a float can hold.
            for (; *e >= '0' && *e <= '9'; ++e)
                exponent = std::min<int64_t>(exponent * 10 + (*e - '0'), 1000000);
            magnitude += bNegativeExponent ? -exponent : exponent;
            scale += bNegativeExponent ? -exponent : exponent;
            p = e;
        }
    }

    float value = 0.0f;
    // Dropping trailing zeros lets more numbers take the short route: "100000000" becomes mantissa
    // 1 with scale 8, and "2.50" becomes 25 with scale -1.
    while (bWhole && mantissa != 0 && mantissa % 10 == 0)
    {
        mantissa /= 10;
        ++scale;
    }
    // Common short numbers: an integer and a power of ten that are both exact floats make one
    // correctly rounded operation, the same value the general conversion gives.
    static constexpr float POWERS_OF_TEN[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                              1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    if (bWhole && mantissa == 0)
        value = 0.0f;
    else if (bWhole && mantissa <= (uint64_t(1) << 24) && scale >= -10 && scale <= 10)
        value = scale < 0 ? float(mantissa) / POWERS_OF_TEN[-scale] : float(mantissa) * POWERS_OF_TEN[scale];
    else
    {
        const std::from_chars_result result = std::from_chars(first, p, value, std::chars_format::general);
        // from_chars reports too large and too small with the same error, and magnitude tells them
        // apart: "1e39" has 40 and gives FLT_MAX, "1e-50" has -49 and gives 0.
        if (result.ec == std::errc::result_out_of_range)
            value = bSignificant && magnitude > 0 ? FLT_MAX : 0.0f;
        else if (result.ec != std::errc())
            value = 0.0f;
    }
    return bNegative ? -value : value;
}

// Moves any four-byte field as a raw 32-bit word. Integers, booleans, colours and, by their bit
// pattern, single floats share it.
bool SerializeInt32(void* data, CIOStream& stream, bool bWrite)
{
    uint32_t value = LoadParamField<uint32_t>(data);
    const bool bOk = SerializeUInt32(value, stream, bWrite);
    if (!bWrite)
        StoreParamField(data, value);
    return bOk;
}

// count may be 12 at most, the size of the local array and of an orientation. Copying through that
// array means data need not be aligned for float.
bool SerializeFloats(void* data, uint32_t count, CIOStream& stream, bool bWrite)
{
    float values[12];
    std::memcpy(values, data, count * sizeof(float));
    const bool bOk = SerializeFloatArray(values, count, stream, bWrite);
    if (!bWrite)
        std::memcpy(data, values, count * sizeof(float));
    return bOk;
}

// Vector-like readers take the tokens of the text strictly in the order of the written layout:
// at each 'n' of the layout a number is converted, at any other character a token is skipped.
// Missing tokens read as 0.
void ReadFloatsByLayout(const char* text, const char* layout, void* data)
{
    float values[12] = {};
    int count = 0;
    CTextTokenizer tokenizer(OrEmpty(text), "(,)", "//", 256);
    // Punctuation takes up tokens of its own, so "(1,2)" matches "(n,n)" as five tokens. For "1,2"
    // the 1 would be skipped in place of the bracket and both values would read as 0. A layout
    // must therefore hold no blanks and no more than 12 numbers.
    for (const char* position = layout; *position; ++position)
    {
        const char* token = tokenizer.NextToken();
        if (*position == 'n')
            values[count++] = ReadFloat(token);
    }
    std::memcpy(data, values, count * sizeof(float));
}

// Display forms that equal the text form; scalar writers never change the value.
void WriteScalarText(const CParamDef& def, const void* data, std::string& out)
{
    // The cast is needed because WriteText takes a non-const pointer. The call is dispatched to
    // the definition's own WriteText, so a type that uses this helper shows just what it writes.
    def.WriteText(const_cast<void*>(data), out, 0);
}

void StoreFloats(void* data, std::initializer_list<float> values)
{
    // The number of values listed must match the instance's size, as nothing here checks it.
    std::memcpy(data, values.begin(), values.size() * sizeof(float));
}

} // namespace

// Boolean

void CBoolParamDef::InitInstance(void* data) const
{
    StoreParamField<int32_t>(data, 0);
}

void CBoolParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    out += LoadParamField<int32_t>(data) ? "true" : "false";
}

void CBoolParamDef::ReadText(void* data, const char* text) const
{
    // Tests only the start, ignoring case: "TRUE" and "true, 1" are true, while "1" and "yes" are
    // false.
    StoreParamField<int32_t>(data, StartsWithNoCase(OrEmpty(text), "true") ? 1 : 0);
}

void CBoolParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    WriteScalarText(*this, data, out);
}

bool CBoolParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeInt32(data, stream, bWrite);
}

// Integer

void CIntegerParamDef::InitInstance(void* data) const
{
    StoreParamField<int32_t>(data, 0);
}

void CIntegerParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    AppendFormat(out, "%d", LoadParamField<int32_t>(data));
}

void CIntegerParamDef::ReadText(void* data, const char* text) const
{
    StoreParamField<int32_t>(data, ReadInt32(text));
}

void CIntegerParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    WriteScalarText(*this, data, out);
}

int32_t CIntegerParamDef::CompareValues(const void* a, const void* b) const
{
    return CompareThreeWay(LoadParamField<int32_t>(a), LoadParamField<int32_t>(b));
}

bool CIntegerParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeInt32(data, stream, bWrite);
}

// Number

void CNumberParamDef::InitInstance(void* data) const
{
    StoreParamField<float>(data, 0.0f);
}

void CNumberParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    // Text keeps eight decimals, so a value as small as 0.000000001 is written as zero. The stream
    // keeps the exact bits.
    AppendFormat(out, "%.8f", double(LoadParamField<float>(data)));
}

void CNumberParamDef::ReadText(void* data, const char* text) const
{
    StoreParamField<float>(data, ReadFloat(text));
}

void CNumberParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    AppendFormat(out, "%.3f", double(LoadParamField<float>(data)));
}

int32_t CNumberParamDef::CompareValues(const void* a, const void* b) const
{
    // If either value is NaN, both tests fail and the two count as equal.
    const float difference = LoadParamField<float>(a) - LoadParamField<float>(b);
    return difference > 0.0f ? 1 : difference < 0.0f ? -1 : 0;
}

bool CNumberParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeInt32(data, stream, bWrite);
}

void CLimitNumberParamDef::InitInstance(void* data) const
{
    // Starts at the allowed value nearest to 0: a range of 2 to 5 starts at 2, -5 to -2 starts at
    // -2, and -1 to 1 starts at 0.
    const float value = m_minimum > 0.0f ? m_minimum : m_maximum < 0.0f ? m_maximum : 0.0f;
    StoreParamField<float>(data, value);
}

void CLimitNumberParamDef::ReadText(void* data, const char* text) const
{
    CNumberParamDef::ReadText(data, text);
    float value = LoadParamField<float>(data);
    if (!(value >= m_minimum)) // NaN too
        value = m_minimum;
    else if (value > m_maximum)
        value = m_maximum;
    StoreParamField<float>(data, value);
}

// String

const char* CStringParamDef::GetText(const void* data)
{
    return OrEmpty(LoadParamField<const char*>(data));
}

// Frees the old buffer before copying, so the field must already hold null or a buffer of its own,
// and text must not point into that buffer.
void CStringParamDef::SetText(void* data, const char* text)
{
    std::free(LoadParamField<char*>(data));
    StoreParamField<char*>(data, DuplicateString(OrEmpty(text)));
}

void CStringParamDef::InitInstance(void* data) const
{
    // Even an empty string gets its own heap buffer, so SetText and DestroyInstance can free the
    // field without a special case.
    StoreParamField<char*>(data, DuplicateString(""));
}

void CStringParamDef::DestroyInstance(void* data) const
{
    std::free(LoadParamField<char*>(data));
    // With the field cleared, a second DestroyInstance does nothing and GetText gives an empty
    // string.
    StoreParamField<char*>(data, nullptr);
}

void CStringParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    // The quotes are added here, but ReadText stores its text unchanged, so it expects the text
    // without them.
    out += '"';
    out += GetText(data);
    out += '"';
}

void CStringParamDef::ReadText(void* data, const char* text) const
{
    SetText(data, text);
}

void CStringParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    out += GetText(data);
}

int32_t CStringParamDef::CompareValues(const void* a, const void* b) const
{
    const int result = strcasecmp(GetText(a), GetText(b));
    // strcasecmp promises only the sign of its result, so that sign is compared with 0 to get the
    // usual three-way value.
    return CompareThreeWay(result, 0);
}

bool CStringParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    std::string text;
    if (bWrite)
        text = GetText(data);
    const bool bOk = SerializeParamText(text, stream, bWrite);
    if (!bWrite)
        SetText(data, text.c_str()); // also after a failure, so the instance holds a real buffer
    return bOk;
}

// The format is a length word that includes the terminating zero, followed by that many bytes:
// "abc" is stored as 4 and four bytes. Writing stops at the first zero byte inside the string. A
// read that fails on the length word leaves text as it was.
bool SerializeParamText(std::string& text, CIOStream& stream, bool bWrite)
{
    uint32_t length = bWrite ? uint32_t(std::strlen(text.c_str()) + 1) : 0;
    if (!SerializeUInt32(length, stream, bWrite))
        return false;
    if (bWrite)
        return SerializeByteArray(reinterpret_cast<uint8_t*>(text.data()), length, stream, true);

    text.clear();
    // A length of 0 is accepted as empty text, although writing an empty string stores 1 and its
    // terminator.
    if (length == 0)
        return true;
    // Both limits are checked before the buffer is allocated, so a damaged length can't ask for a
    // huge block.
    if (length > stream.GetBytesLeft())
    {
        DebugPrintf("SerializeParamText -- text of %u bytes runs past the end of the stream\n", length);
        return false;
    }
    if (length > MAX_PARAM_TEXT_BYTES)
    {
        DebugPrintf("SerializeParamText -- text of %u bytes is longer than the limit of %u\n", length,
                    MAX_PARAM_TEXT_BYTES);
        return false;
    }
    // The extra byte holds a terminator of our own, so bytes that lack one still end properly.
    // Text after an embedded zero is dropped.
    std::unique_ptr<char[]> buffer(new char[length + 1]);
    const bool bOk = SerializeByteArray(reinterpret_cast<uint8_t*>(buffer.get()), length, stream, false);
    buffer[length] = '\0';
    text = buffer.get();
    return bOk;
}

// File names

CFileParamDef::CFileParamDef(const char* filter, const char* typeName)
    : CStringParamDef(PARAM_TYPE_FILE, typeName), m_filter(OrEmpty(filter))
{
}

void CFileParamDef::AddToCRC(uint32_t& crc) const
{
    AddTextToCRC(crc, GetClassNameText());
    // The filter is part of the definition, so two file parameters that differ only in their
    // filter add different data to the checksum.
    AddTextToCRC(crc, m_filter.c_str());
}

// StringTableID

static constexpr const char* STRING_TABLE_ID_NOT_SET = "TableIDNotSet";

void CTranslatedStringParamDef::InitInstance(void* data) const
{
    // A visible marker in place of an empty string, so a parameter that was never assigned can be
    // recognised in its text.
    StoreParamField<char*>(data, DuplicateString(STRING_TABLE_ID_NOT_SET));
}

void CTranslatedStringParamDef::ReadText(void* data, const char* text) const
{
    // The table returns the key itself when it has no entry, which keeps the value readable.
    CStringTable* table = CStringTable::GetCurrent();
    // Checked first because there may be no current table; the text is then stored as it came.
    // With an entry, the instance holds the table's text and not the key.
    const bool bFound = table && table->FindEntry(OrEmpty(text));
    SetText(data, bFound ? table->GetText(OrEmpty(text)) : OrEmpty(text));
}

void CTranslatedStringParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    CStringTable* table = CStringTable::GetCurrent();
    // Uses the stored text as the key. Without a current table the result is "Not Found!" as well.
    if (table && table->FindEntry(GetText(data)))
        out += table->GetText(GetText(data));
    else
        out += "Not Found!";
}

// 2DVector, 3DVector, 4DVector

void C2DVectorParamDef::InitInstance(void* data) const
{
    StoreFloats(data, {0.0f, 0.0f});
}

void C2DVectorParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    // The second argument of LoadParamField is a byte offset, so 4 is the second float. Text
    // rounds to two decimals, 1.239 to 1.24, so only the stream keeps a vector exactly.
    AppendFormat(out, "(%.2f,%.2f)", double(LoadParamField<float>(data, 0)), double(LoadParamField<float>(data, 4)));
}

void C2DVectorParamDef::ReadText(void* data, const char* text) const
{
    ReadFloatsByLayout(text, "(n,n)", data);
}

void C2DVectorParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    WriteScalarText(*this, data, out);
}

bool C2DVectorParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeFloats(data, 2, stream, bWrite);
}

void C3DVectorParamDef::InitInstance(void* data) const
{
    StoreFloats(data, {0.0f, 0.0f, 0.0f});
}

void C3DVectorParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    const C3DVector v = LoadParamField<C3DVector>(data);
    AppendFormat(out, "(%.2f,%.2f,%.2f)", double(v.x), double(v.y), double(v.z));
}

void C3DVectorParamDef::ReadText(void* data, const char* text) const
{
    ReadFloatsByLayout(text, "(n,n,n)", data);
}

void C3DVectorParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    WriteScalarText(*this, data, out);
}

bool C3DVectorParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeFloats(data, 3, stream, bWrite);
}

void C4DVectorParamDef::InitInstance(void* data) const
{
    StoreFloats(data, {0.0f, 0.0f, 0.0f, 0.0f});
}

void C4DVectorParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    const C4DVector v = LoadParamField<C4DVector>(data);
    AppendFormat(out, "(%.2f,%.2f,%.2f,%.2f)", double(v.x), double(v.y), double(v.z), double(v.w));
}

void C4DVectorParamDef::ReadText(void* data, const char* text) const
{
    ReadFloatsByLayout(text, "(n,n,n,n)", data);
}

void C4DVectorParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    WriteScalarText(*this, data, out);
}

bool C4DVectorParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeFloats(data, 4, stream, bWrite);
}

// Orientation

static_assert(sizeof(CXForm) == 12 * sizeof(float), "an Orientation instance is a CXForm");
// Floats are copied straight into these objects, so any additional member would break both text
// reading and streaming.
static_assert(sizeof(CBox) == 6 * sizeof(float), "a Box instance is a CBox");

void COrientationParamDef::InitInstance(void* data) const
{
    StoreParamField(data, CXForm());
}

void COrientationParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    const CXForm xform = LoadParamField<CXForm>(data);
    // The rows get six decimals and the position two, as rounding hurts a rotation far more than
    // an offset. The order, three rows and then the position, must match both the layout in
    // ReadText and the memory order of CXForm.
    for (const C3DVector& row : xform.m_orientation.m_rows)
        AppendFormat(out, "(%.6f,%.6f,%.6f), ", double(row.x), double(row.y), double(row.z));
    const C3DVector& p = xform.m_position;
    AppendFormat(out, "(%.2f,%.2f,%.2f)", double(p.x), double(p.y), double(p.z));
}

void COrientationParamDef::ReadText(void* data, const char* text) const
{
    ReadFloatsByLayout(text, "(n,n,n),(n,n,n),(n,n,n),(n,n,n)", data);
}

void COrientationParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    const CXForm xform = LoadParamField<CXForm>(data);
    const C3DVector& p = xform.m_position;
    // The display shows only the first row of the rotation, so ReadText can't restore an
    // orientation from it.
    const C3DVector& f = xform.m_orientation.m_rows[0];
    AppendFormat(out, "P(%.2f,%.2f,%.2f), F(%.2f,%.2f,%.2f)", double(p.x), double(p.y), double(p.z), double(f.x),
                 double(f.y), double(f.z));
}

bool COrientationParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeFloats(data, 12, stream, bWrite);
}

// Box

void CBoxParamDef::InitInstance(void* data) const
{
    // Minimum corner first, then maximum: a cube of size 1 around the origin.
    StoreFloats(data, {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f});
}

void CBoxParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    const CBox box = LoadParamField<CBox>(data);
    AppendFormat(out, "(%.2f,%.2f,%.2f), (%.2f,%.2f,%.2f)", double(box.m_min.x), double(box.m_min.y),
                 double(box.m_min.z), double(box.m_max.x), double(box.m_max.y), double(box.m_max.z));
}

void CBoxParamDef::ReadText(void* data, const char* text) const
{
    ReadFloatsByLayout(text, "(n,n,n),(n,n,n)", data);
}

void CBoxParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    const CBox box = LoadParamField<CBox>(data);
    // Shown as centre and size, unlike the two corners in the text form. The initial box appears
    // as "(0.00,0.00,0.00), Dims(1.00,1.00,1.00)".
    const C3DVector centre = box.GetCenter();
    const C3DVector size = box.GetSize();
    AppendFormat(out, "(%.2f,%.2f,%.2f), Dims(%.2f,%.2f,%.2f)", double(centre.x), double(centre.y),
                 double(centre.z), double(size.x), double(size.y), double(size.z));
}

bool CBoxParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeFloats(data, 6, stream, bWrite);
}

// Color

void CColorParamDef::InitInstance(void* data) const
{
    // All bits set, which the text form writes as -1 and the display form as "#FFFFFF a=255".
    StoreParamField<uint32_t>(data, 0xFFFFFFFFu);
}

void CColorParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    AppendFormat(out, "%d", LoadParamField<int32_t>(data));
}

void CColorParamDef::ReadText(void* data, const char* text) const
{
    // Unsigned decimal words (up to 4294967295) read as the same colour as their signed form.
    const int64_t value = std::clamp<int64_t>(ReadLeadingInteger(text), INT32_MIN, UINT32_MAX);
    // The conversion wraps modulo 2^32, so "-1" and "4294967295" both become 0xFFFFFFFF.
    StoreParamField<uint32_t>(data, uint32_t(value));
}

void CColorParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    const uint32_t value = LoadParamField<uint32_t>(data);
    // Alpha is the top byte and is shown apart in decimal; the lower three bytes are shown in
    // hexadecimal.
    AppendFormat(out, "#%06X a=%03i", value & 0xFFFFFFu, int(value >> 24));
}

bool CColorParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    return SerializeInt32(data, stream, bWrite);
}

// Path

static CPathSource* s_pathSource = nullptr;

// The source is only borrowed and is shared by all path parameters, so it must outlive their use
// or be replaced by null.
void CPathParamDef::SetPathSource(CPathSource* source)
{
    s_pathSource = source;
}

static C3DPath* FindPath(const char* name)
{
    // "NULL" in any case is the written form of no path, so a path with that name can't be looked
    // up. With no source set, each name gives null.
    if (!name || !*name || strcasecmp(name, "NULL") == 0 || !s_pathSource)
        return nullptr;
    return s_pathSource->GetPath(name);
}

static const char* GetPathNameText(const C3DPath* path)
{
    const char* name = path && s_pathSource ? s_pathSource->GetPathName(path) : nullptr;
    return name ? name : "NULL";
}

void CPathParamDef::InitInstance(void* data) const
{
    StoreParamField<C3DPath*>(data, nullptr);
}

void CPathParamDef::DestroyInstance(void* data) const
{
    // The path belongs to someone else, so only the reference is cleared.
    StoreParamField<C3DPath*>(data, nullptr);
}

void CPathParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    out += GetPathNameText(GetPath(data));
}

void CPathParamDef::ReadText(void* data, const char* text) const
{
    StoreParamField(data, FindPath(text));
}

void CPathParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    WriteScalarText(*this, data, out);
}

bool CPathParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    std::string name;
    if (bWrite)
        name = GetPathNameText(GetPath(data));
    const bool bOk = SerializeParamText(name, stream, bWrite);
    // The stream holds a name, and the pointer is looked up anew. The source must therefore be set
    // and know the path before parameters are read, or the reference comes back as null.
    if (!bWrite)
        StoreParamField(data, bOk ? FindPath(name.c_str()) : nullptr);
    return bOk;
}

// Sound

static CSoundCueSource* s_cueSource = nullptr;

void CSoundParamDef::SetCueSource(CSoundCueSource* source)
{
    s_cueSource = source;
}

static int32_t FindCue(const char* name)
{
    // Without a source, any name gives NO_CUE. Otherwise the source decides, also for an empty
    // name.
    return s_cueSource ? s_cueSource->FindCue(OrEmpty(name)) : CSoundParamDef::NO_CUE;
}

static const char* GetCueNameText(int32_t cue)
{
    // The source is asked even for NO_CUE and may answer null, which becomes "Invalid Sound".
    const char* name = s_cueSource ? s_cueSource->GetCueName(cue) : nullptr;
    return name ? name : "Invalid Sound";
}

void CSoundParamDef::InitInstance(void* data) const
{
    StoreParamField<int32_t>(data, NO_CUE);
}

void CSoundParamDef::WriteText(void* data, std::string& out, int32_t) const
{
    out += GetCueNameText(LoadParamField<int32_t>(data));
}

void CSoundParamDef::ReadText(void* data, const char* text) const
{
    StoreParamField<int32_t>(data, FindCue(text));
}

void CSoundParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    WriteScalarText(*this, data, out);
}

int32_t CSoundParamDef::CompareValues(const void* a, const void* b) const
{
    // Orders by cue number, not by name, so the result depends on how the source numbers its cues.
    return CompareThreeWay(LoadParamField<int32_t>(a), LoadParamField<int32_t>(b));
}

bool CSoundParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    std::string name;
    if (bWrite)
        name = GetCueNameText(LoadParamField<int32_t>(data));
    const bool bOk = SerializeParamText(name, stream, bWrite);
    if (!bWrite)
        StoreParamField<int32_t>(data, bOk ? FindCue(name.c_str()) : NO_CUE);
    return bOk;
}
