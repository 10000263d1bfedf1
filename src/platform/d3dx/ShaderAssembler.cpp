/*
 * Assembles vertex-shader text in one pass into a VertexProgram, which is encoded when no error
 * was recorded. Run cuts the text into lines; Line strips comments and passes the statement to
 * Declaration, Definition or Instruction, which split and parse the operands and add the result to
 * the program. Check tests an instruction against what earlier lines declared and wrote, so line
 * order matters, and an instruction's own writes are recorded after its check. A fault adds a
 * message and work goes on with the next line, until too many errors or instruction slots stop it.
 */
#include "platform/d3dx/ShaderAssembler.h"

#include "platform/d3d9/VertexProgram.h"
#include "platform/d3dx/LoadSurface.h"

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace platform
{

namespace
{

constexpr size_t MAX_ERRORS = 32;
// Keeps even a message with two quotes well inside the 256-byte buffer in Error.
constexpr size_t QUOTE_LIMIT = 40;

struct UsageName
{
    const char* name;
    uint8_t usage;
};

// The names are in lower case because the statement is lowered before the search. They are
// compared whole, so position does not match positiont.
constexpr UsageName USAGES[] = {
    {"position", D3DDECLUSAGE_POSITION},
    {"blendweight", D3DDECLUSAGE_BLENDWEIGHT},
    {"blendindices", D3DDECLUSAGE_BLENDINDICES},
    {"normal", D3DDECLUSAGE_NORMAL},
    {"psize", D3DDECLUSAGE_PSIZE},
    {"texcoord", D3DDECLUSAGE_TEXCOORD},
    {"tangent", D3DDECLUSAGE_TANGENT},
    {"binormal", D3DDECLUSAGE_BINORMAL},
    {"tessfactor", D3DDECLUSAGE_TESSFACTOR},
    {"positiont", D3DDECLUSAGE_POSITIONT},
    {"color", D3DDECLUSAGE_COLOR},
    {"fog", D3DDECLUSAGE_FOG},
    {"depth", D3DDECLUSAGE_DEPTH},
    {"sample", D3DDECLUSAGE_SAMPLE},
};

// Returns a view into the same text, not a copy. A carriage return counts as space, so CR LF line
// ends need no handling of their own.
std::string_view Trim(std::string_view text)
{
    // The cast matters: std::isspace is undefined for negative values other than EOF, and a plain
    // char above 127 can be negative.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A piece of the text for a message: printable, and short however long the text is.
std::string Quote(std::string_view text)
{
    std::string quoted = "'";
    for (size_t i = 0; i < text.size() && i < QUOTE_LIMIT; ++i)
    {
        // A control character becomes '?', so a quote cannot split its message over two lines.
        unsigned char c = static_cast<unsigned char>(text[i]);
        quoted += std::isprint(c) ? char(c) : '?';
    }
    if (text.size() > QUOTE_LIMIT)
        quoted += "...";
    return quoted + "'";
}

// Whole decimal number of at most three digits; false otherwise.
bool ParseIndex(std::string_view text, uint32_t& value)
{
    // Three digits end at 999, so the sum below cannot overflow. Leading zeros count as digits:
    // 007 gives 7 and 0007 is refused.
    if (text.empty() || text.size() > 3)
        return false;
    value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    return true;
}

// Maps xyzw or rgba to 0 to 3, and other characters to -1. Case is handled here because suffixes
// are cut from the text as written.
int ComponentOf(char c)
{
    switch (std::tolower(static_cast<unsigned char>(c)))
    {
    case 'x':
    case 'r':
        return 0;
    case 'y':
    case 'g':
        return 1;
    case 'z':
    case 'b':
        return 2;
    case 'w':
    case 'a':
        return 3;
    default:
        return -1;
    }
}

// An operand together with how it was written; Check needs this because the operand alone does not
// say whether a mask or swizzle was spelled out.
struct ParsedOperand
{
    VsOperand operand;
    bool maskGiven = false;
    // 1 to 4 for a written source swizzle; 0 without one, and for destinations.
    uint32_t swizzleLetters = 0;
    std::string name; // as written, for messages
};

// Holds the state of one assembly. Nothing resets the fields, so a new text needs a new object.
class Assembler
{
public:
    HRESULT Run(std::string_view text, std::vector<uint32_t>& out, std::string& errors)
    {
        size_t start = 0;
        // With <=, an empty text still reaches Line once, as does the empty piece after a final
        // line break. Without a final break, start ends at size() + 1.
        while (start <= text.size() && !m_stopped)
        {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            ++m_line;
            Line(text.substr(start, end - start));
            start = end + 1;
        }
        // These checks need the whole text, so they are skipped after an early stop. Their
        // messages carry the last line's number.
        if (!m_stopped)
        {
            // Line sets m_versionSeen at the first statement, whatever it is. This case is left
            // for text of blanks, comments and lines refused for a NUL byte.
            if (!m_versionSeen)
                Error("the text has no vs.1.1 line");
            else if (m_positionWritten != VS_MASK_ALL)
                Error("oPos is not written (all of x, y, z and w)");
        }
        errors = m_errors;
        out.clear();
        if (m_errorCount)
            return D3DXERR_INVALIDDATA;
        out = EncodeVertexProgram(m_program);
        return D3D_OK;
    }

private:
    // Records a printf-style message under the current line number. It does not end the line's
    // handling; the caller decides that.
    void Error(const char* format, ...)
    {
        if (m_stopped)
            return;
        // The 33rd error lands here: the closing line takes its place and m_errorCount stays at
        // 32.
        if (m_errorCount == MAX_ERRORS)
        {
            m_errors += "too many errors, assembly stopped\n";
            m_stopped = true;
            return;
        }
        char message[256];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message, sizeof(message), format, arguments);
        va_end(arguments);
        char prefix[32];
        std::snprintf(prefix, sizeof(prefix), "line %u: ", m_line);
        m_errors += prefix;
        m_errors += message;
        m_errors += '\n';
        ++m_errorCount;
    }

    void Line(std::string_view line)
    {
        // Tested before the comment is cut, so a NUL byte inside a comment is refused too.
        if (line.find('\0') != std::string_view::npos)
        {
            Error("the text holds a NUL byte");
            return;
        }
        // npos is the largest size_t, so the minimum is whichever comment mark comes first, and
        // npos when there is neither.
        size_t comment = std::min(line.find("//"), line.find(';'));
        if (comment != std::string_view::npos)
            line = line.substr(0, comment);
        line = Trim(line);
        if (line.empty())
            return;
        size_t split = 0;
        while (split < line.size() && !std::isspace(static_cast<unsigned char>(line[split])))
            ++split;
        std::string head = Lower(line.substr(0, split));
        std::string_view rest = Trim(line.substr(split));
        bool isVersion = head == "vs.1.1" || head == "vs_1_1" || head == "vs.1.0" || head == "vs_1_0";
        if (!m_versionSeen)
        {
            // Set even when the line is something else, so a missing version is reported once.
            // Such a line then goes on below as an ordinary statement.
            m_versionSeen = true;
            if (!isVersion)
            {
                Error("the text does not begin with vs.1.1");
            }
            else
            {
                // Four spellings get here, so the last character is enough to tell 1.0 from 1.1.
                m_program.version = head.back() == '0' ? 0xFFFE0100u : 0xFFFE0101u;
                if (!rest.empty())
                    Error("unexpected text after the version: %s", Quote(rest).c_str());
                return;
            }
        }
        else if (isVersion)
        {
            Error("a second version line");
            return;
        }
        if (head.starts_with("dcl_"))
            Declaration(head, rest);
        else if (head == "def")
            Definition(rest);
        else
            Instruction(head, rest);
    }

    // Splits at commas and returns views into the line. Empty pieces are kept, so "r0,,r1" gives
    // three operands and the gap is reported rather than skipped.
    std::vector<std::string_view> Operands(std::string_view rest)
    {
        std::vector<std::string_view> operands;
        // Without this the loop would return one empty piece, and a plain nop would fail its
        // operand count.
        if (rest.empty())
            return operands;
        size_t start = 0;
        while (true)
        {
            size_t comma = rest.find(',', start);
            operands.push_back(
                Trim(rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start)));
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        return operands;
    }

    // Binds an input register to a usage and index. Neither the register nor the usage pair may be
    // taken already, and nothing is recorded until all tests pass.
    void Declaration(const std::string& head, std::string_view rest)
    {
        if (m_instructionsSeen)
        {
            Error("%s comes after the first instruction", Quote(head).c_str());
            return;
        }
        std::string_view usageText = std::string_view(head).substr(4);
        // Splits the index off the end: texcoord3 gives texcoord and 3. Without digits the index
        // stays 0, so dcl_color and dcl_color0 are the same declaration.
        size_t digits = usageText.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(usageText[digits - 1])))
            --digits;
        std::string_view name = usageText.substr(0, digits);
        uint32_t index = 0;
        if (digits < usageText.size() && (!ParseIndex(usageText.substr(digits), index) || index > 15))
        {
            Error("usage index out of range in %s", Quote(head).c_str());
            return;
        }
        const UsageName* usage = nullptr;
        for (const UsageName& row : USAGES)
            if (name == row.name)
                usage = &row;
        if (!usage)
        {
            Error("unknown declaration %s", Quote(head).c_str());
            return;
        }
        std::vector<std::string_view> operands = Operands(rest);
        if (operands.size() != 1)
        {
            Error("%s takes one input register", Quote(head).c_str());
            return;
        }
        ParsedOperand parsed;
        // Parsed as a destination so that the suffix is read as a write mask: v0.xyz gives mask
        // 0x7.
        if (!ParseOperand(operands[0], true, parsed))
            return;
        if (parsed.operand.reg != VsReg::Input)
        {
            Error("%s declares an input register, not %s", Quote(head).c_str(), Quote(parsed.name).c_str());
            return;
        }
        uint8_t reg = parsed.operand.index;
        // Usage above, index in the low byte; the index is at most 15, so the two cannot overlap.
        uint32_t key = uint32_t(usage->usage) << 8 | index;
        if (m_declared[reg])
        {
            Error("v%u is declared twice", unsigned(reg));
            return;
        }
        for (const VsDeclaration& declaration : m_program.declarations)
            if ((uint32_t(declaration.usage) << 8 | declaration.usageIndex) == key)
            {
                Error("%s is declared twice", Quote(head).c_str());
                return;
            }
        m_declared[reg] = true;
        m_program.declarations.push_back({usage->usage, uint8_t(index), reg, parsed.operand.mask});
    }

    // Reads "def cN, x, y, z, w". The definition is built locally and stored after all four
    // numbers parse, so a bad one leaves no half-filled constant.
    void Definition(std::string_view rest)
    {
        if (m_instructionsSeen)
        {
            Error("'def' comes after the first instruction");
            return;
        }
        std::vector<std::string_view> operands = Operands(rest);
        if (operands.size() != 5)
        {
            Error("'def' takes a constant register and four numbers");
            return;
        }
        ParsedOperand parsed;
        if (!ParseOperand(operands[0], true, parsed))
            return;
        if (parsed.operand.reg != VsReg::Const || parsed.operand.relative || parsed.maskGiven)
        {
            Error("'def' defines a constant register, not %s", Quote(parsed.name).c_str());
            return;
        }
        VsConstantDefinition definition;
        definition.reg = parsed.operand.index;
        for (int i = 0; i < 4; ++i)
        {
            std::string_view number = operands[size_t(i) + 1];
            // std::from_chars also accepts words such as inf and nan, so the characters are
            // limited first. This refuses the f of 1.0f as well.
            bool plain = !number.empty();
            for (char c : number)
                if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' &&
                    c != 'e' && c != 'E')
                    plain = false;
            // std::from_chars does not take a leading plus sign, so it is stepped over.
            const char* first = number.data() + (number.starts_with('+') ? 1 : 0);
            auto [end, error] = std::from_chars(first, number.data() + number.size(), definition.value[i]);
            // Parsing must reach the end of the text, or 1.5-2 would pass as 1.5.
            if (!plain || error != std::errc() || end != number.data() + number.size())
            {
                Error("%s is not a number", Quote(number).c_str());
                return;
            }
        }
        if (m_defined[definition.reg])
        {
            Error("c%u is defined twice", unsigned(definition.reg));
            return;
        }
        m_defined[definition.reg] = true;
        m_program.definitions.push_back(definition);
    }

    // Reads one register with its modifiers; false after reporting the fault.
    bool ParseOperand(std::string_view text, bool isDest, ParsedOperand& parsed)
    {
        parsed = ParsedOperand{};
        // Kept for messages from callers; 64 bytes are more than Quote shows.
        parsed.name = std::string(text.substr(0, std::min<size_t>(text.size(), 64)));
        VsOperand& operand = parsed.operand;
        if (text.empty())
        {
            Error("a register is missing");
            return false;
        }
        if (text.front() == '-')
        {
            if (isDest)
            {
                Error("a destination cannot be negated: %s", Quote(text).c_str());
                return false;
            }
            operand.negate = true;
            text = Trim(text.substr(1));
        }
        std::string_view suffix;
        // The bracket form is told apart here because the name scan below would stop after the c.
        // Blanks before the bracket are allowed.
        if (text.size() >= 2 && (text[0] == 'c' || text[0] == 'C') && Trim(text.substr(1)).starts_with('['))
        {
            size_t open = text.find('['), close = text.find(']');
            if (close == std::string_view::npos)
            {
                Error("missing ']' in %s", Quote(text).c_str());
                return false;
            }
            // Blanks are dropped and letters lowered, so c[a0.x], c[a0.x + 5] and c[5 + A0.x]
            // compare plainly. A bare number, as in c[5], names the register directly.
            std::string inside;
            for (char c : text.substr(open + 1, close - open - 1))
                if (!std::isspace(static_cast<unsigned char>(c)))
                    inside += char(std::tolower(static_cast<unsigned char>(c)));
            std::string_view offset;
            if (inside == "a0.x")
                offset = "0";
            else if (inside.starts_with("a0.x+"))
                offset = std::string_view(inside).substr(5);
            else if (inside.ends_with("+a0.x"))
                offset = std::string_view(inside).substr(0, inside.size() - 5);
            else if (inside.starts_with("a0"))
            {
                // What is left beginning with a0 ends here, such as a0.y or a0.x-5.
                Error("relative addressing reads a0.x only: %s", Quote(text).c_str());
                return false;
            }
            else
                offset = inside;
            operand.relative = inside.find("a0") != std::string::npos;
            uint32_t index = 0;
            if (!ParseIndex(offset, index))
            {
                Error("bad constant index in %s", Quote(text).c_str());
                return false;
            }
            // For a relative operand this tests the fixed offset; the value of a0.x is not known
            // here.
            if (index >= VS_CONSTANT_COUNT)
            {
                Error("register out of range: %s", Quote(text).c_str());
                return false;
            }
            operand.reg = VsReg::Const;
            operand.index = uint8_t(index);
            suffix = text.substr(close + 1);
        }
        else
        {
            size_t length = 0;
            while (length < text.size() && std::isalnum(static_cast<unsigned char>(text[length])))
                ++length;
            std::string name = Lower(text.substr(0, length));
            suffix = text.substr(length);
            if (!RegisterByName(name, operand, text))
                return false;
        }
        if (suffix.empty())
            return true;
        // A suffix is a dot and one to four letters, so 2 to 5 characters. This bound also keeps
        // the components array from overrunning.
        if (suffix.front() != '.' || suffix.size() < 2 || suffix.size() > 5)
        {
            Error("bad register suffix in %s", Quote(text).c_str());
            return false;
        }
        suffix.remove_prefix(1);
        int components[4];
        for (size_t i = 0; i < suffix.size(); ++i)
        {
            components[i] = ComponentOf(suffix[i]);
            if (components[i] < 0)
            {
                Error("bad component in %s", Quote(text).c_str());
                return false;
            }
        }
        if (isDest)
        {
            uint8_t mask = 0;
            for (size_t i = 0; i < suffix.size(); ++i)
            {
                // Components must rise, which refuses repeats too: .xz gives mask 0x5, while .zx
                // and .xx fail.
                if (i > 0 && components[i] <= components[i - 1])
                {
                    Error("write mask out of order in %s", Quote(text).c_str());
                    return false;
                }
                mask |= uint8_t(1 << components[i]);
            }
            operand.mask = mask;
            parsed.maskGiven = true;
        }
        else
        {
            uint8_t swizzle = 0;
            // Two bits per position, with the last letter repeated to fill four: .xy becomes x, y,
            // y, y, which is 0x54.
            for (size_t i = 0; i < 4; ++i)
                swizzle |= uint8_t(components[std::min(i, suffix.size() - 1)] << (2 * i));
            operand.swizzle = swizzle;
            parsed.swizzleLetters = uint32_t(suffix.size());
        }
        return true;
    }

    // Sets register and index from a lowered name. This range test, with the one for c[...], lets
    // later code index m_declared, m_defined and m_tempWritten directly.
    bool RegisterByName(const std::string& name, VsOperand& operand, std::string_view text)
    {
        struct Prefix
        {
            const char* prefix;
            VsReg reg;
        };
        static constexpr Prefix NUMBERED[] = {{"r", VsReg::Temp},
                                              {"v", VsReg::Input},
                                              {"c", VsReg::Const},
                                              {"od", VsReg::Color},
                                              {"ot", VsReg::TexCoord}};
        if (name == "opos")
        {
            operand.reg = VsReg::Position;
            return true;
        }
        if (name == "ofog")
        {
            operand.reg = VsReg::Fog;
            return true;
        }
        if (name == "a0")
        {
            operand.reg = VsReg::Address;
            return true;
        }
        for (const Prefix& row : NUMBERED)
        {
            std::string_view prefix = row.prefix;
            if (!name.starts_with(prefix) || name.size() == prefix.size())
                continue;
            uint32_t index = 0;
            // A prefix followed by anything but one to three digits is not a match, so "color" and
            // "r1234" both end as unknown registers, not as out of range.
            if (!ParseIndex(std::string_view(name).substr(prefix.size()), index))
                continue;
            uint32_t limit = row.reg == VsReg::Temp    ? VS_TEMP_COUNT
                             : row.reg == VsReg::Input ? VS_INPUT_COUNT
                             : row.reg == VsReg::Const ? VS_CONSTANT_COUNT
                             : row.reg == VsReg::Color ? VS_COLOR_OUTPUT_COUNT
                                                       : VS_TEXCOORD_OUTPUT_COUNT;
            if (index >= limit)
            {
                Error("register out of range: %s", Quote(text).c_str());
                return false;
            }
            operand.reg = row.reg;
            operand.index = uint8_t(index);
            return true;
        }
        Error("unknown register %s", Quote(text).c_str());
        return false;
    }

    // Components of a source an instruction reads, before the swizzle (bit per position).
    static uint8_t ReadPositions(VsOp op, uint32_t source, uint8_t destMask)
    {
        // The ops listed read fixed positions: a dot product needs its whole input even when it
        // writes one component. Others work per component and read the positions they write.
        switch (op)
        {
        case VsOp::Dp3:
        case VsOp::M3x2:
        case VsOp::M3x3:
        case VsOp::M3x4:
            return 0x7;
        case VsOp::Dp4:
        case VsOp::M4x3:
        case VsOp::M4x4:
            return 0xF;
        case VsOp::Lit:
            return 0xB;
        case VsOp::Dst:
            return source == 0 ? 0x6 : 0xA;
        default:
            // A scalar op is taken to read the fourth position. A one-letter swizzle fills all
            // four, so r1.y puts y there.
            return GetVsOpInfo(op).scalar ? 0x8 : destMask;
        }
    }

    // Follows the positions read through the swizzle to the register components behind them.
    // Positions 0x3 with .yzww (0xF9) give y and z, 0x6.
    static uint8_t Components(uint8_t positions, uint8_t swizzle)
    {
        uint8_t components = 0;
        for (int i = 0; i < 4; ++i)
            if (positions & (1 << i))
                components |= uint8_t(1 << ((swizzle >> (2 * i)) & 3));
        return components;
    }

    // For a matrix op, both the number of consecutive registers read from the second source and
    // the number of components written; 0 marks any other op.
    static uint32_t Rows(VsOp op)
    {
        switch (op)
        {
        case VsOp::M4x4:
        case VsOp::M3x4:
            return 4;
        case VsOp::M4x3:
        case VsOp::M3x3:
            return 3;
        case VsOp::M3x2:
            return 2;
        default:
            return 0;
        }
    }

    // Looks up the op, parses its operands, has Check approve them, then records what is written.
    // An instruction that fails records no writes, so later lines that rely on it may be reported
    // as well.
    void Instruction(const std::string& head, std::string_view rest)
    {
        // Set before the name is looked up, so even an unknown instruction ends the part where
        // dcl_ and def are allowed.
        m_instructionsSeen = true;
        VsOp op = VsOp::Count;
        for (uint32_t i = 0; i < uint32_t(VsOp::Count); ++i)
            if (head == GetVsOpInfo(VsOp(i)).name)
                op = VsOp(i);
        if (op == VsOp::Count)
        {
            Error("unknown instruction %s", Quote(head).c_str());
            return;
        }
        const VsOpInfo& info = GetVsOpInfo(op);
        // Counted before the operands are tested, so an instruction with bad operands still uses
        // its slots.
        m_slots += info.slots;
        if (m_slots > VS_INSTRUCTION_SLOTS)
        {
            Error("more than %u instruction slots", VS_INSTRUCTION_SLOTS);
            // The total stays above the limit, so without a stop every later known instruction
            // would repeat this message.
            m_stopped = true;
            return;
        }
        std::vector<std::string_view> operands = Operands(rest);
        uint32_t expected = op == VsOp::Nop ? 0 : info.sources + 1u;
        if (operands.size() != expected)
        {
            Error("%s takes %u operands, not %u", Quote(head).c_str(), expected, unsigned(operands.size()));
            return;
        }
        VsInstruction instruction;
        instruction.op = op;
        if (op == VsOp::Nop)
        {
            m_program.instructions.push_back(instruction);
            return;
        }
        ParsedOperand dest;
        // Room for three sources; an op table entry with more would need this enlarged.
        ParsedOperand sources[3];
        if (!ParseOperand(operands[0], true, dest))
            return;
        for (uint32_t i = 0; i < info.sources; ++i)
            if (!ParseOperand(operands[i + 1], false, sources[i]))
                return;
        // Must run before the writes below are recorded. Otherwise "add r0, r0, r1" would count
        // its own write of r0 as an earlier one.
        if (!Check(head, op, dest, sources))
            return;
        instruction.dest = dest.operand;
        for (uint32_t i = 0; i < info.sources; ++i)
            instruction.src[i] = sources[i].operand;
        // What the instruction writes.
        uint32_t rows = Rows(op);
        // A matrix op writes one component per row: three rows give (1 << 3) - 1 = 7, so m3x3
        // without a mask leaves w unwritten.
        uint8_t written = rows ? uint8_t(dest.operand.mask & ((1u << rows) - 1)) : dest.operand.mask;
        if (dest.operand.reg == VsReg::Temp)
            m_tempWritten[dest.operand.index] |= written;
        else if (dest.operand.reg == VsReg::Address)
            m_addressWritten = true;
        else if (dest.operand.reg == VsReg::Position)
            m_positionWritten |= written;
        m_program.instructions.push_back(instruction);
    }

    // Applies the rules that need the whole instruction: destination first, then the sources in
    // order. The first fault ends it, and no assembler state but the error list changes.
    bool Check(const std::string& head, VsOp op, ParsedOperand& dest, ParsedOperand* sources)
    {
        const VsOpInfo& info = GetVsOpInfo(op);
        const char* name = info.name;
        VsOperand& d = dest.operand;
        switch (d.reg)
        {
        case VsReg::Input:
        case VsReg::Const:
            Error("cannot write to %s", Quote(dest.name).c_str());
            return false;
        case VsReg::Address:
            // The .x must be spelled out; a bare a0 is refused.
            if (op != VsOp::Mov || !dest.maskGiven || d.mask != 1)
            {
                Error("a0 is written only as a0.x by mov");
                return false;
            }
            break;
        case VsReg::Fog:
            if (dest.maskGiven && d.mask != 1)
            {
                Error("oFog takes only .x");
                return false;
            }
            break;
        default:
            break;
        }
        if (d.relative)
        {
            Error("a destination cannot be addressed relatively");
            return false;
        }
        uint32_t rows = Rows(op);
        // The one mask allowed is the full one for the row count, such as .xyz (7) for three rows.
        if (rows && dest.maskGiven && d.mask != ((1u << rows) - 1))
        {
            Error("%s writes %u components and takes no other write mask", name, rows);
            return false;
        }
        if (op == VsOp::Frc && (!dest.maskGiven || (d.mask != 0x2 && d.mask != 0x3)))
        {
            Error("frc writes .y or .xy only");
            return false;
        }
        // Register taken by the constant and input read port; -1 while unused. Reading the same
        // register twice is allowed, so c1 with c1 passes and c1 with c2 fails.
        int constants = -1, inputs = -1;
        for (uint32_t i = 0; i < info.sources; ++i)
        {
            VsOperand& s = sources[i].operand;
            switch (s.reg)
            {
            case VsReg::Address:
                Error("a0 can only be used as a constant index");
                return false;
            case VsReg::Position:
            case VsReg::Color:
            case VsReg::TexCoord:
            case VsReg::Fog:
                Error("output register %s cannot be read", Quote(sources[i].name).c_str());
                return false;
            default:
                break;
            }
            if (info.scalar && sources[i].swizzleLetters > 1)
            {
                uint8_t first = s.swizzle & 3;
                // Multiplying by 0x55 copies the two bits to all four positions, so .yyyy (0x55)
                // passes like .y, while .xy (0x54) is refused.
                if (s.swizzle != uint8_t(first * 0x55))
                {
                    Error("%s reads one component (.x, .y, .z or .w)", Quote(head).c_str());
                    return false;
                }
            }
            // The second source names the first row; the other rows are the registers after it.
            if (rows && i == 1)
            {
                if (s.negate || sources[i].swizzleLetters)
                {
                    Error("the matrix of %s cannot be negated or swizzled", name);
                    return false;
                }
                if (s.reg != VsReg::Const &&
                    uint32_t(s.index) + rows > (s.reg == VsReg::Temp ? VS_TEMP_COUNT : VS_INPUT_COUNT))
                {
                    Error("the matrix of %s runs past the last register", name);
                    return false;
                }
                // A relative base is left out because the register it reaches depends on a0.x at
                // run time.
                if (s.reg == VsReg::Const && !s.relative && uint32_t(s.index) + rows > VS_CONSTANT_COUNT)
                {
                    Error("the matrix of %s runs past the last register", name);
                    return false;
                }
            }
            // The vector must differ from the destination, and so must every matrix row: with four
            // rows from r4, a destination of r4 to r7 is refused.
            if (rows && d.reg == VsReg::Temp && s.reg == VsReg::Temp &&
                (i == 0 ? s.index == d.index : d.index >= s.index && d.index < s.index + rows))
            {
                Error("the destination of %s cannot be one of its sources", name);
                return false;
            }
            // Read ports: one constant and one input register per instruction.
            if (s.reg == VsReg::Const)
            {
                // The offset of 1000 keeps relative reads apart from direct ones: c[a0.x+4] has
                // key 1004 and c4 has key 4, so they count as two registers.
                int key = s.relative ? 1000 + s.index : s.index;
                if (constants >= 0 && constants != key)
                {
                    Error("%s reads more than one constant register", name);
                    return false;
                }
                constants = key;
                if (s.relative && !m_addressWritten)
                {
                    Error("a0 is used before it is written");
                    return false;
                }
            }
            if (s.reg == VsReg::Input)
            {
                if (inputs >= 0 && inputs != s.index)
                {
                    Error("%s reads more than one input register", name);
                    return false;
                }
                inputs = s.index;
                if (!m_declared[s.index])
                {
                    Error("v%u is read but not declared", unsigned(s.index));
                    return false;
                }
            }
            if (s.reg == VsReg::Temp)
            {
                // Temporaries are tracked per component: after a write to r0.xy, reading r0.x
                // passes and reading r0.z fails.
                uint8_t positions = ReadPositions(op, i, d.reg == VsReg::Address ? 1 : d.mask);
                // A matrix in temporaries is tested row by row. The range test above must come
                // first, as it keeps s.index + row inside m_tempWritten.
                for (uint32_t row = 0; row < (rows && i == 1 ? rows : 1); ++row)
                {
                    uint8_t needed = Components(positions, s.swizzle);
                    if (needed & ~m_tempWritten[s.index + row])
                    {
                        Error("r%u is read before it is written", unsigned(s.index + row));
                        return false;
                    }
                }
            }
        }
        return true;
    }

    VertexProgram m_program;
    std::string m_errors;
    size_t m_errorCount = 0;
    // Once set, Run ends its loop and Error ignores further messages.
    bool m_stopped = false;
    // Raised before a line is handled, so the first line is 1; blank lines count.
    uint32_t m_line = 0;
    bool m_versionSeen = false;
    bool m_instructionsSeen = false;
    uint32_t m_slots = 0;
    bool m_declared[VS_INPUT_COUNT] = {};
    bool m_defined[VS_CONSTANT_COUNT] = {};
    // Component bits written so far in each temporary, bit 0 for x to bit 3 for w.
    uint8_t m_tempWritten[VS_TEMP_COUNT] = {};
    bool m_addressWritten = false;
    // Gathers masks over the whole program, so oPos may be written in parts, such as .xy and then
    // .zw.
    uint8_t m_positionWritten = 0;
};

} // namespace

// Null text is refused even with length 0, whereas empty text goes to the assembler and fails
// there for lack of a version line.
HRESULT D3DXAssembleShader(const char* text, uint32_t length, std::vector<uint32_t>& program,
                           std::string& errors)
{
    program.clear();
    errors.clear();
    if (!text)
    {
        errors = "no text\n";
        return D3DERR_INVALIDCALL;
    }
    Assembler assembler;
    return assembler.Run(std::string_view(text, length), program, errors);
}

// Returns string literals, so the caller must not free them. A code not listed gives "unknown
// error", not null.
const char* D3DXGetErrorName(HRESULT result)
{
    switch (result)
    {
    case D3D_OK:
        return "D3D_OK";
    case D3DXERR_INVALIDDATA:
        return "D3DXERR_INVALIDDATA";
    case D3DERR_INVALIDCALL:
        return "D3DERR_INVALIDCALL";
    case E_OUTOFMEMORY:
        return "E_OUTOFMEMORY";
    case E_FAIL:
        return "E_FAIL";
    default:
        return "unknown error";
    }
}

} // namespace platform
