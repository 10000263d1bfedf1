// The vertex-shader linker and its fragment files.
//
// A fragment file is text. '#' starts a comment that runs to the line's end; blank lines are free.
// Each fragment reads:
//
//   fragment f_dirlight_accumulate_diffuse
//     reads     diffuse intensity        # values earlier fragments wrote
//     writes    diffuse                  # values this fragment leaves for later ones
//     temps     scratch                  # values that live inside this fragment only
//     constants c_dirlight_diffuse[2]    # named constants; [n] = n consecutive registers
//     literal   k_sine 0.5 -6.28 41.3 -76.7   # a constant the linker defines (def) itself
//   code
//     mad diffuse.xyz, c_dirlight_diffuse, intensity.x, diffuse
//   end
//
// The code is vs.1.1 assembly written over those names. A value, temp or literal becomes the
// register the linker gives it. An array constant written plainly means the element of this use:
// the first time a list names the fragment element 0, the second time element 1 (one light per
// use); "name[k]" addresses element k. These registers are written as they stand: v0 to v15, oPos,
// d0 (the diffuse output), oFog, oT0 to oT7, a0 and c[a0.x + n] (the bone palette, whose registers
// the caller reserves). Every name the code uses must be declared; a declared name may not look
// like a register.
//
// Linking joins the fragments of a list in order. A value lives from the first fragment that writes
// it to the last one that reads it, and values whose lives overlap get different registers among
// r0 to r11. Constants take the lowest free registers of c0 to c95 outside the reserved range, in
// the order of first use.
#include "platform/shaderlink/ShaderLinker.h"

#include "platform/d3d9/VertexProgram.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{

namespace
{

constexpr uint32_t TEMP_COUNT = 12;
constexpr uint32_t CONSTANT_COUNT = 96;
// Longest identifier accepted and the point where Shown cuts a name; Lookup relies on it as well.
constexpr size_t NAME_LIMIT = 64;
constexpr size_t FILE_LIMIT = 4u << 20;
constexpr size_t FRAGMENT_LIMIT = 4096;
constexpr size_t CODE_LIMIT = 128;
constexpr size_t NAMES_PER_FRAGMENT = 32;
constexpr size_t LIST_LIMIT = 1024;

// The attribute lets the compiler check arguments against the format. Text beyond 511 characters
// is cut by vsnprintf, which still ends it with a NUL.
void LinkerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LinkerLog(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    OutputDebugString(text);
}

// A name as it may appear in a log line: printable and short.
std::string Shown(std::string_view text)
{
    std::string shown;
    for (size_t i = 0; i < text.size() && i < NAME_LIMIT; ++i)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        shown += std::isprint(c) ? char(c) : '?';
    }
    if (text.size() > NAME_LIMIT)
        shown += "...";
    return shown;
}

// Also drops the carriage return left at the end of a line when a file uses CRLF, as isspace
// counts it.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The views point into text, so they are valid only as long as the buffer behind it.
std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// ASCII-style names of letters, digits and underscores, not starting with a digit, up to
// NAME_LIMIT long. Declared names pass this check before they are stored, which keeps dots,
// brackets and commas free for operand syntax.
bool IsIdentifier(std::string_view text)
{
    if (text.empty() || text.size() > NAME_LIMIT)
        return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0])) && text[0] != '_')
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// At most three digits, so that Number can reach 999 at most and cannot overflow. An empty text is
// not a number.
bool AllDigits(std::string_view text)
{
    return !text.empty() && text.size() <= 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text that AllDigits accepted; it checks nothing itself.
uint32_t Number(std::string_view digits)
{
    uint32_t value = 0;
    for (char c : digits)
        value = value * 10 + uint32_t(c - '0');
    return value;
}

// Register names a fragment writes as they stand; the case does not matter.
bool IsRegisterName(std::string_view text)
{
    std::string name = Lower(text);
    if (name == "opos" || name == "ofog" || name == "a0" || name == "d0")
        return true;
    // Each limit is one past the highest number: "v15" is a register and "v16" is not. Registers r
    // and c are listed so that ParseOperand can recognise and refuse them with their own message.
    static constexpr std::pair<const char*, uint32_t> NUMBERED[] = {
        {"v", 16}, {"ot", 8}, {"od", 2}, {"r", 12}, {"c", 96}};
    for (const auto& [prefix, limit] : NUMBERED)
    {
        std::string_view p = prefix;
        if (name.size() > p.size() && name.starts_with(p) &&
            AllDigits(std::string_view(name).substr(p.size())))
            return Number(std::string_view(name).substr(p.size())) < limit;
    }
    return false;
}

// Numbered registers the linker never hands out itself, so a fragment may not write them plainly.
bool LooksLikeRegister(std::string_view text)
{
    // The range does not matter here: "r12" is no register, yet it may not be declared as a name,
    // so a mistyped number cannot quietly become a value.
    std::string name = Lower(text);
    if (IsRegisterName(name))
        return true;
    static constexpr const char* PREFIXES[] = {"v", "ot", "od", "r", "c"};
    for (std::string_view p : PREFIXES)
        if (name.size() > p.size() && name.starts_with(p) &&
            AllDigits(std::string_view(name).substr(p.size())))
            return true;
    return false;
}

// One to four component letters, from xyzw or rgba, in any order and mix; it serves both source
// swizzles and write masks. The test for zero is needed because strchr also finds the terminator.
bool IsSwizzle(std::string_view text)
{
    if (text.empty() || text.size() > 4)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return std::strchr("xyzwrgba", c) && c != 0; });
}

// Set by ParseOperand and used by Link to choose where the printed register comes from: the lives
// of values, the constant registers, the literal registers or the text itself.
enum class OperandKind
{
    Value,    // a value or temp: a temporary register
    Constant, // a named constant, element given or by use
    Literal,  // a constant the linker defines
    Register, // written as it stands
};

// One operand after parsing, still by name. Link turns it into text in the order sign, register,
// swizzle, and the same operand may yield different registers each time its fragment is used.
struct Operand
{
    OperandKind kind = OperandKind::Register;
    bool negate = false;
    std::string name;     // value, constant or literal name; the register text for Register
    int32_t element = -1; // constants: -1 = the element of this use
    std::string swizzle;  // without the dot
};

// Operand 0 is taken as the destination when declarations are checked; the others are sources.
struct Instruction
{
    std::string op;
    std::vector<Operand> operands;
};

// Serves both a fragment's own declaration and the linker's merged list, where count is the
// longest declaration seen.
struct ConstantDeclaration
{
    std::string name;
    uint32_t count = 1;
};

// The numbers stay as text, so the def line repeats the file's spelling and no rounding comes in.
struct Literal
{
    std::string name;
    std::string values[4]; // as the def line writes them
};

// Names are unique across temps, constants and literals within a fragment, and only reads and
// writes may share one. Literals are held by name here, while their values sit in the linker's
// common list.
struct Fragment
{
    std::string name;
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    std::vector<std::string> temps;
    std::vector<ConstantDeclaration> constants;
    std::vector<std::string> literals;
    std::vector<Instruction> code;
};

bool Contains(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The answer points into the fragment's vector, so it must not be kept across an addition to that
// vector.
const ConstantDeclaration* FindConstant(const Fragment& fragment, std::string_view name)
{
    for (const ConstantDeclaration& constant : fragment.constants)
        if (constant.name == name)
            return &constant;
    return nullptr;
}

// Expects lower case input from its caller, which folds the instruction name first.
bool IsOpName(std::string_view name)
{
    for (uint32_t i = 0; i < uint32_t(VsOp::Count); ++i)
        if (name == GetVsOpInfo(VsOp(i)).name)
            return true;
    return false;
}

// Reads one fragment file; the linker takes nothing of it unless all of it is sound.
class FragmentParser
{
public:
    // Cuts the text at line feeds and hands each line to Line; a last line without one is handled
    // too. On failure both output vectors may already hold part of the file, so the caller passes
    // scratch copies and drops them. Line number and state live in the object, so each file gets a
    // new parser.
    bool Parse(std::string_view text, std::vector<Fragment>& fragments, std::vector<Literal>& literals)
    {
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            ++m_line;
            if (!Line(text.substr(start, end - start), fragments, literals))
                return false;
            start = end + 1;
        }
        // A missing "end" would otherwise drop the last fragment silently, as a fragment is stored
        // only when its "end" is read.
        if (m_state != State::Outside)
            return Fail("the file ends inside fragment %s", Shown(m_current.name).c_str());
        return true;
    }

private:
    // A fragment moves from Outside to Header at its "fragment" line, to Code at "code" and back
    // to Outside at "end". Declarations therefore come before the first instruction, which lets
    // operands be resolved in a single pass.
    enum class State
    {
        Outside,
        Header,
        Code
    };

    // Returns false so that a caller can log and give up in one statement. The format is argument
    // 2 in the attribute because the hidden this pointer is argument 1.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[400];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        LinkerLog("ShaderLinker: fragment file line %u: %s\n", m_line, text);
        return false;
    }

    bool Line(std::string_view line, std::vector<Fragment>& fragments, std::vector<Literal>& literals)
    {
        // Checked before the comment is cut off, so a NUL inside a comment is refused as well.
        if (line.find('\0') != std::string_view::npos)
            return Fail("a NUL byte");
        size_t comment = line.find('#');
        if (comment != std::string_view::npos)
            line = line.substr(0, comment);
        line = Trim(line);
        if (line.empty())
            return true;
        std::vector<std::string_view> words = Words(line);
        std::string_view head = words[0];
        switch (m_state)
        {
        case State::Outside:
            if (head != "fragment" || words.size() != 2)
                return Fail("expected \"fragment <name>\"");
            if (!IsIdentifier(words[1]) || LooksLikeRegister(words[1]))
                return Fail("bad fragment name %s", Shown(words[1]).c_str());
            if (fragments.size() >= FRAGMENT_LIMIT)
                return Fail("too many fragments");
            // Starts from an empty fragment, since the previous one was moved away at its "end".
            m_current = Fragment{};
            m_current.name = std::string(words[1]);
            m_state = State::Header;
            return true;
        case State::Header:
            if (head == "code" && words.size() == 1)
            {
                m_state = State::Code;
                return true;
            }
            if (head == "reads" || head == "writes" || head == "temps")
                return Names(head, words);
            if (head == "constants")
                return Constants(words);
            if (head == "literal")
                return LiteralLine(words, literals);
            return Fail("unknown line %s in fragment %s", Shown(head).c_str(), Shown(m_current.name).c_str());
        case State::Code:
            if (head == "end" && words.size() == 1)
            {
                m_state = State::Outside;
                fragments.push_back(std::move(m_current));
                return true;
            }
            return Code(line);
        }
        return false;
    }

    // True for a name in any role. It guards temps, constants and literals, which may not share a
    // name with anything else in the fragment.
    bool Declared(std::string_view name) const
    {
        return Contains(m_current.reads, name) || Contains(m_current.writes, name) ||
               Contains(m_current.temps, name) || FindConstant(m_current, name) ||
               Contains(m_current.literals, name);
    }

    bool Names(std::string_view head, const std::vector<std::string_view>& words)
    {
        // The caller passes only these three heads, so whatever is neither reads nor writes is
        // temps.
        std::vector<std::string>& list = head == "reads"    ? m_current.reads
                                         : head == "writes" ? m_current.writes
                                                            : m_current.temps;
        for (size_t i = 1; i < words.size(); ++i)
        {
            std::string_view name = words[i];
            if (!IsIdentifier(name) || LooksLikeRegister(name))
                return Fail("bad value name %s", Shown(name).c_str());
            // Tested before the clash below so that a repeat within one line or list gets its own
            // message.
            if (Contains(list, name))
                return Fail("%s is listed twice", Shown(name).c_str());
            // A value may be both read and written; a temp is nothing else.
            bool clash = head == "temps" ? Declared(name)
                                         : Contains(m_current.temps, name) || FindConstant(m_current, name) ||
                                               Contains(m_current.literals, name);
            if (clash)
                return Fail("%s is declared twice", Shown(name).c_str());
            if (list.size() >= NAMES_PER_FRAGMENT)
                return Fail("too many names in fragment %s", Shown(m_current.name).c_str());
            list.emplace_back(name);
        }
        return true;
    }

    // Reads entries such as "c_dirlight_diffuse[2]". A word without brackets keeps the default
    // count of 1. Words were split at white space, so an entry cannot have spaces inside its
    // brackets.
    bool Constants(const std::vector<std::string_view>& words)
    {
        for (size_t i = 1; i < words.size(); ++i)
        {
            std::string_view word = words[i];
            ConstantDeclaration constant;
            size_t open = word.find('[');
            std::string_view name = word.substr(0, open);
            if (open != std::string_view::npos)
            {
                // The test for the closing bracket comes first on purpose: for a word ending in
                // "[" the length size - open - 2 would wrap below zero. For "c_x[2]" open is 3 and
                // the size 6, which leaves one digit.
                if (word.back() != ']' || !AllDigits(word.substr(open + 1, word.size() - open - 2)))
                    return Fail("bad constant %s", Shown(word).c_str());
                constant.count = Number(word.substr(open + 1, word.size() - open - 2));
                if (constant.count < 1 || constant.count > CONSTANT_COUNT)
                    return Fail("constant %s has a bad element count", Shown(word).c_str());
            }
            if (!IsIdentifier(name) || LooksLikeRegister(name))
                return Fail("bad constant name %s", Shown(name).c_str());
            if (Declared(name))
                return Fail("%s is declared twice", Shown(name).c_str());
            if (m_current.constants.size() >= NAMES_PER_FRAGMENT)
                return Fail("too many names in fragment %s", Shown(m_current.name).c_str());
            constant.name = std::string(name);
            m_current.constants.push_back(constant);
        }
        return true;
    }

    // Adds the literal's name to the fragment and its values to the common list, unless that list
    // already has them from this file or an earlier one.
    bool LiteralLine(const std::vector<std::string_view>& words, std::vector<Literal>& literals)
    {
        if (words.size() != 6)
            return Fail("\"literal\" takes a name and four numbers");
        std::string_view name = words[1];
        if (!IsIdentifier(name) || LooksLikeRegister(name))
            return Fail("bad literal name %s", Shown(name).c_str());
        if (Declared(name))
            return Fail("%s is declared twice", Shown(name).c_str());
        if (m_current.literals.size() >= NAMES_PER_FRAGMENT)
            return Fail("too many names in fragment %s", Shown(m_current.name).c_str());
        Literal literal;
        literal.name = std::string(name);
        for (int i = 0; i < 4; ++i)
        {
            std::string_view number = words[size_t(i) + 2];
            float value = 0.0f;
            // from_chars takes no leading plus sign, so one is stepped over.
            const char* first = number.data() + (number.starts_with('+') ? 1 : 0);
            auto [end, error] = std::from_chars(first, number.data() + number.size(), value);
            // from_chars would also accept words such as "inf" and "nan"; allowing only digits,
            // signs, point and exponent letters keeps them out of the def line.
            bool plain =
                number.size() <= 32 && std::all_of(number.begin(), number.end(),
                                                   [](char c) {
                                                       return std::isdigit(static_cast<unsigned char>(c)) ||
                                                              std::strchr(".-+eE", c);
                                                   });
            // The end must be reached exactly, so trailing characters as in "1.5-" are refused; a
            // value out of float's range fails through error.
            if (!plain || error != std::errc() || end != number.data() + number.size())
                return Fail("%s is not a number", Shown(number).c_str());
            literal.values[i] = std::string(number);
        }
        // One name, one value, in every file.
        for (const Literal& known : literals)
            if (known.name == literal.name)
            {
                // Spellings are compared, not numbers: "0.5" and "0.50" count as different values.
                for (int i = 0; i < 4; ++i)
                    if (known.values[i] != literal.values[i])
                        return Fail("literal %s is defined with other values elsewhere", Shown(name).c_str());
                m_current.literals.push_back(literal.name);
                return true;
            }
        literals.push_back(literal);
        m_current.literals.push_back(literal.name);
        return true;
    }

    // Splits a line into the instruction name, up to the first white space, and operands separated
    // by commas. Every operand is resolved against the current fragment's declarations here, so
    // Link meets only names that are known.
    bool Code(std::string_view line)
    {
        if (m_current.code.size() >= CODE_LIMIT)
            return Fail("fragment %s has too many instructions", Shown(m_current.name).c_str());
        size_t split = 0;
        while (split < line.size() && !std::isspace(static_cast<unsigned char>(line[split])))
            ++split;
        Instruction instruction;
        instruction.op = Lower(line.substr(0, split));
        if (!IsOpName(instruction.op))
            return Fail("unknown instruction %s", Shown(line.substr(0, split)).c_str());
        std::string_view rest = Trim(line.substr(split));
        while (!rest.empty())
        {
            size_t comma = rest.find(',');
            std::string_view text = Trim(rest.substr(0, comma));
            Operand operand;
            if (!ParseOperand(text, operand))
                return false;
            if (instruction.operands.size() >= 4)
                return Fail("too many operands");
            instruction.operands.push_back(std::move(operand));
            if (comma == std::string_view::npos)
                break;
            // Text after a comma must hold another operand. Without this test a trailing comma
            // would end the loop unnoticed, because the loop stops on empty text.
            rest = rest.substr(comma + 1);
            if (Trim(rest).empty())
                return Fail("an operand is missing");
        }
        if (instruction.op != "nop" && instruction.operands.empty())
            return Fail("%s has no operands", instruction.op.c_str());
        // Reads and writes must be declared for what they do.
        for (size_t i = 0; i < instruction.operands.size(); ++i)
        {
            const Operand& operand = instruction.operands[i];
            if (operand.kind != OperandKind::Value)
                continue;
            // Only the first operand is checked for a write; a value there must be listed under
            // writes or temps, so being listed under reads alone is not enough.
            bool written = i == 0;
            if (written && !Contains(m_current.writes, operand.name) &&
                !Contains(m_current.temps, operand.name))
                return Fail("fragment %s writes %s without declaring it", Shown(m_current.name).c_str(),
                            Shown(operand.name).c_str());
        }
        m_current.code.push_back(std::move(instruction));
        return true;
    }

    // Takes the operand apart from the outside in: sign, then brackets, then component letters,
    // and finally the name. The name is tried as a register before it is looked up among the
    // declarations. Each successful path sets kind and name, and constants also get their element.
    bool ParseOperand(std::string_view text, Operand& operand)
    {
        if (text.starts_with('-'))
        {
            operand.negate = true;
            text = Trim(text.substr(1));
        }
        if (text.empty())
            return Fail("an operand is missing");
        std::string_view base = text;
        std::string_view index;
        std::string_view swizzle;
        size_t open = text.find('[');
        // Used only when there are no brackets, as the dot in "c[a0.x + 4]" belongs to the index.
        size_t dot = text.rfind('.');
        if (open != std::string_view::npos)
        {
            size_t close = text.find(']', open);
            if (close == std::string_view::npos)
                return Fail("missing ']' in %s", Shown(text).c_str());
            base = Trim(text.substr(0, open));
            index = text.substr(open + 1, close - open - 1);
            std::string_view after = text.substr(close + 1);
            if (!after.empty())
            {
                if (after.front() != '.')
                    return Fail("bad operand %s", Shown(text).c_str());
                swizzle = after.substr(1);
            }
        }
        else if (dot != std::string_view::npos)
        {
            base = text.substr(0, dot);
            swizzle = text.substr(dot + 1);
        }
        // A name with a dot but nothing after it is refused too, since IsSwizzle rejects empty
        // text.
        if (!swizzle.empty() || (dot != std::string_view::npos && open == std::string_view::npos))
            if (!IsSwizzle(swizzle))
                return Fail("bad component letters in %s", Shown(text).c_str());
        // Stored before the branches below, which each return on their own.
        operand.swizzle = std::string(swizzle);
        if (!index.empty() || open != std::string_view::npos)
        {
            // c[a0.x + n]: the bone palette.
            if (Lower(base) == "c")
            {
                // White space and case are removed first, so "A0.x + 12" becomes "a0.x+12" and the
                // digits start at position 5.
                std::string inside;
                for (char c : index)
                    if (!std::isspace(static_cast<unsigned char>(c)))
                        inside += char(std::tolower(static_cast<unsigned char>(c)));
                uint32_t offset = 0;
                if (inside != "a0.x")
                {
                    if (!inside.starts_with("a0.x+") || !AllDigits(std::string_view(inside).substr(5)))
                        return Fail("bad relative address in %s", Shown(text).c_str());
                    offset = Number(std::string_view(inside).substr(5));
                }
                if (offset >= CONSTANT_COUNT)
                    return Fail("bad relative address in %s", Shown(text).c_str());
                operand.kind = OperandKind::Register;
                // Written in one form whatever the source looked like; a plain "c[a0.x]" comes out
                // with offset 0.
                operand.name = "c[a0.x + " + std::to_string(offset) + "]";
                return true;
            }
            const ConstantDeclaration* constant = FindConstant(m_current, base);
            if (!constant)
                return Fail("%s is not a declared constant", Shown(base).c_str());
            // Checked against this fragment's own declaration, even when another fragment declares
            // the same array longer.
            if (!AllDigits(index) || Number(index) >= constant->count)
                return Fail("element out of range in %s", Shown(text).c_str());
            operand.kind = OperandKind::Constant;
            operand.name = std::string(base);
            operand.element = int32_t(Number(index));
            return true;
        }
        if (IsRegisterName(base))
        {
            std::string name = Lower(base);
            operand.kind = OperandKind::Register;
            operand.name = name == "opos" ? "oPos" : name == "ofog" ? "oFog" : name;
            // Lowers everything but the second letter: "OT3" becomes "ot3" and then "oT3".
            if (name.starts_with("ot") || name.starts_with("od"))
                operand.name = std::string("o") + char(std::toupper(name[1])) + name.substr(2);
            // Among the names IsRegisterName accepts, only the numbered temporaries and constants
            // start with these letters. Letting them through would bypass the allocation in Link
            // and could overwrite a register given to something else.
            if (name.starts_with("r") || name.starts_with("c"))
                return Fail("%s: registers r and c are given by the linker", Shown(base).c_str());
            return true;
        }
        if (!IsIdentifier(base))
            return Fail("bad operand %s", Shown(text).c_str());
        // The three lists share one kind because all of them end in temporary registers; Link
        // tells temps from values by fragment position.
        if (Contains(m_current.reads, base) || Contains(m_current.writes, base) ||
            Contains(m_current.temps, base))
        {
            operand.kind = OperandKind::Value;
            operand.name = std::string(base);
            return true;
        }
        if (const ConstantDeclaration* constant = FindConstant(m_current, base))
        {
            // A single constant is its element 0; an array, the element of this use.
            operand.kind = OperandKind::Constant;
            operand.name = std::string(base);
            operand.element = constant->count > 1 ? -1 : 0;
            return true;
        }
        if (Contains(m_current.literals, base))
        {
            operand.kind = OperandKind::Literal;
            operand.name = std::string(base);
            return true;
        }
        return Fail("%s is not declared in fragment %s", Shown(base).c_str(), Shown(m_current.name).c_str());
    }

    uint32_t m_line = 0;
    State m_state = State::Outside;
    Fragment m_current;
};

// Holds its own copy of the text, so it outlives later links and the linker itself. The pointer
// from GetText is valid until Release, which deletes the object.
class LinkedText final : public IShaderLinkerText
{
public:
    explicit LinkedText(std::string text) : m_text(std::move(text)) {}
    void Release() override { delete this; }
    const char* GetText() override { return m_text.c_str(); }

private:
    std::string m_text;
};

// Keeps the library of parsed fragments and the result of the last link. Fragments are added
// first, ids are looked up by name, reserved registers are set before each LinkShader, and text
// and constant registers are read afterwards. Ids are positions plus one, leaving 0 free to end a
// fragment list. Release deletes the object at once; there is no reference count.
class ShaderLinker final : public IShaderLinker
{
public:
    void Release() override { delete this; }

    // Parses into local copies and changes the members only after every check has passed, so a
    // refused file leaves the library as it was. An empty file is accepted and adds nothing.
    int32_t AddFragments(const void* data, uint32_t size) override
    {
        if (!data && size)
        {
            LinkerLog("ShaderLinker: no fragment data\n");
            return -1;
        }
        if (size > FILE_LIMIT)
        {
            LinkerLog("ShaderLinker: fragment file of %u bytes is too large\n", size);
            return -1;
        }
        std::vector<Fragment> fragments;
        // Starting from the known literals lets the parser compare a new file's values with those
        // of earlier files.
        std::vector<Literal> literals = m_literals;
        FragmentParser parser;
        if (!parser.Parse(std::string_view(static_cast<const char*>(data), size), fragments, literals))
            return -1;
        for (size_t i = 0; i < fragments.size(); ++i)
        {
            // Looks among the stored fragments and then among the earlier ones of this file, which
            // have no ids yet.
            bool again = m_fragmentIds.count(fragments[i].name) != 0;
            for (size_t j = 0; j < i && !again; ++j)
                again = fragments[j].name == fragments[i].name;
            if (again)
            {
                LinkerLog("ShaderLinker: fragment %s is defined twice\n", fragments[i].name.c_str());
                return -1;
            }
        }
        if (m_fragments.size() + fragments.size() > FRAGMENT_LIMIT)
        {
            LinkerLog("ShaderLinker: too many fragments\n");
            return -1;
        }
        // Accepted whole: constants get their ids (an array as long as its longest declaration).
        m_literals = std::move(literals);
        for (Fragment& fragment : fragments)
        {
            for (const ConstantDeclaration& constant : fragment.constants)
            {
                auto found = m_constantIds.find(constant.name);
                if (found == m_constantIds.end())
                {
                    m_constants.push_back(constant);
                    // The id is taken after the push, so the first constant gets 1. Ids stay the
                    // same when files are added later, because nothing is removed from the list.
                    m_constantIds[constant.name] = uint32_t(m_constants.size());
                }
                else
                {
                    ConstantDeclaration& known = m_constants[found->second - 1];
                    // Two fragments declaring lengths 1 and 2 share one id and end with count 2.
                    known.count = std::max(known.count, constant.count);
                }
            }
            m_fragments.push_back(std::move(fragment));
            // The name is read back from the stored fragment because the local one has just been
            // moved from.
            m_fragmentIds[m_fragments.back().name] = uint32_t(m_fragments.size());
        }
        return 0;
    }

    int32_t GetFragmentID(const char* name, uint32_t* id) override { return Lookup(m_fragmentIds, name, id); }
    int32_t GetConstantID(const char* name, uint32_t* id) override { return Lookup(m_constantIds, name, id); }

    // Both ends are included: 0 and 9 block ten registers. Several calls add up until the next
    // LinkShader clears them.
    int32_t ReserveConstantRange(uint32_t first, uint32_t last) override
    {
        if (first > last || last >= CONSTANT_COUNT)
        {
            LinkerLog("ShaderLinker: cannot reserve constant registers %u to %u\n", first, last);
            return -1;
        }
        for (uint32_t i = first; i <= last; ++i)
            m_reserved[i] = true;
        return 0;
    }

    // Takes ids ended by a 0. The previous result is dropped before linking, so after a failure
    // there is no text and no constant has a register. result, when given, receives the number of
    // instructions, without def and comment lines.
    int32_t LinkShader(const uint32_t* fragmentIds, uint32_t* result, uint32_t /*flags*/) override
    {
        m_text.clear();
        m_registers.clear();
        bool linked = fragmentIds && Link(fragmentIds);
        if (!fragmentIds)
            LinkerLog("ShaderLinker: no fragment list\n");
        // A reservation holds for one link: the next shader may not be skinned.
        std::fill(std::begin(m_reserved), std::end(m_reserved), false);
        if (!linked)
        {
            m_text.clear();
            m_registers.clear();
            return -1;
        }
        if (result)
            *result = m_instructionCount;
        return 0;
    }

    int32_t GetShaderText(IShaderLinkerText** text) override
    {
        if (!text)
            return -1;
        // A linked text starts with its version line and so is never empty; empty means that no
        // link has succeeded since the last attempt.
        if (m_text.empty())
        {
            LinkerLog("ShaderLinker: no linked shader\n");
            return -1;
        }
        *text = new LinkedText(m_text);
        return 0;
    }

    // Fails only for a null pointer or an unknown id. A known constant the linked shader does not
    // use, or an element beyond those it uses, gives success with the register at -1, so callers
    // test the register before uploading.
    int32_t GetConstantRegister(uint32_t constantId, uint32_t element, int32_t* reg) override
    {
        if (!reg)
            return -1;
        *reg = -1;
        if (constantId == 0 || constantId > m_constants.size())
            return -1;
        auto found = m_registers.find(constantId);
        if (found == m_registers.end() || element >= found->second.second)
            return 0;
        *reg = int32_t(found->second.first + element);
        return 0;
    }

private:
    static int32_t Lookup(const std::map<std::string, uint32_t, std::less<>>& ids, const char* name,
                          uint32_t* id)
    {
        if (!name || !id)
            return -1;
        // Reads at most 65 characters. A longer name is cut to 65 and cannot match, because stored
        // names have at most 64. The transparent std::less<> allows the search without building a
        // string.
        auto found = ids.find(std::string_view(name, strnlen(name, NAME_LIMIT + 1)));
        if (found == ids.end())
            return -1;
        *id = found->second;
        return 0;
    }

    // first and last are positions in the fragment list, both included; reg stays -1 until
    // Allocate fills it in.
    struct Life
    {
        uint32_t first = 0;
        uint32_t last = 0;
        int32_t reg = -1;
    };

    // Works in passes over the list: check the ids, find the lives of values and temps, give out
    // temporaries, collect and place constants, then print. The registers have to be settled
    // before printing because the def lines stand ahead of the code that uses them. Text and
    // constant map are stored only at the end.
    bool Link(const uint32_t* ids)
    {
        std::vector<const Fragment*> list;
        for (size_t i = 0; ids[i] != 0; ++i)
        {
            if (list.size() >= LIST_LIMIT)
            {
                LinkerLog("ShaderLinker: the fragment list has no end\n");
                return false;
            }
            if (ids[i] > m_fragments.size())
            {
                LinkerLog("ShaderLinker: unknown fragment id %u\n", ids[i]);
                return false;
            }
            // Points into m_fragments, which nothing changes during a link. The same fragment used
            // twice gives the same pointer twice, which is how uses are counted below.
            list.push_back(&m_fragments[ids[i] - 1]);
        }
        if (list.empty())
        {
            LinkerLog("ShaderLinker: empty fragment list\n");
            return false;
        }

        // Lives of values (by name) and temps (one per fragment in the list).
        std::map<std::string, size_t> valueLife;
        std::vector<Life> lives;
        std::vector<std::map<std::string, size_t>> tempLife(list.size());
        for (uint32_t i = 0; i < list.size(); ++i)
        {
            const Fragment& fragment = *list[i];
            // Reads are handled before writes, so a fragment that updates a value, both reading
            // and writing it, needs an earlier fragment that wrote it. For a value written at
            // position 0 and read at 3, the life becomes 0 to 3.
            for (const std::string& name : fragment.reads)
            {
                auto found = valueLife.find(name);
                if (found == valueLife.end())
                {
                    LinkerLog("ShaderLinker: %s reads %s before any fragment writes it\n",
                              fragment.name.c_str(), name.c_str());
                    return false;
                }
                lives[found->second].last = i;
            }
            // A value written again keeps its register until then.
            for (const std::string& name : fragment.writes)
            {
                auto found = valueLife.find(name);
                if (found != valueLife.end())
                {
                    lives[found->second].last = i;
                    continue;
                }
                valueLife[name] = lives.size();
                lives.push_back({i, i, -1});
            }
            for (const std::string& name : fragment.temps)
            {
                // Temps are kept per position, so two uses of one fragment have separate temps
                // that may still land in the same register.
                tempLife[i][name] = lives.size();
                lives.push_back({i, i, -1});
            }
        }
        if (!Allocate(lives, list))
            return false;

        // Constants in the order of first use. An array takes consecutive registers up to the
        // last element the list uses, so one light of two costs one register.
        std::vector<uint32_t> order;
        // Holds the highest element plus one: a use of element 1 alone still takes two registers,
        // which keeps the element number a plain offset.
        std::map<uint32_t, uint32_t> needed; // constant id -> elements used
        std::vector<std::string> literalOrder;
        std::map<std::string, int32_t> literalRegs;
        std::map<const Fragment*, uint32_t> useCount;
        for (const Fragment* fragment : list)
        {
            // 0 for the first time the fragment stands in the list, 1 for the second. The printing
            // pass counts the same way, so both agree on the element.
            uint32_t use = useCount[fragment]++;
            for (const Instruction& instruction : fragment->code)
                for (const Operand& operand : instruction.operands)
                {
                    if (operand.kind == OperandKind::Literal &&
                        std::find(literalOrder.begin(), literalOrder.end(), operand.name) ==
                            literalOrder.end())
                        literalOrder.push_back(operand.name);
                    if (operand.kind != OperandKind::Constant)
                        continue;
                    uint32_t id = m_constantIds.find(operand.name)->second;
                    uint32_t element = operand.element >= 0 ? uint32_t(operand.element) : use;
                    // An array of 2 allows two uses; the third asks for element 2 and fails the
                    // link. A single constant has element 0 fixed by the parser, so all uses share
                    // it.
                    if (element >= FindConstant(*fragment, operand.name)->count)
                    {
                        LinkerLog("ShaderLinker: %s is used more often than %s has elements\n",
                                  fragment->name.c_str(), operand.name.c_str());
                        return false;
                    }
                    if (std::find(order.begin(), order.end(), id) == order.end())
                        order.push_back(id);
                    needed[id] = std::max(needed[id], element + 1);
                }
        }
        bool taken[CONSTANT_COUNT];
        // Placing works on a copy, leaving the reservations themselves to LinkShader.
        std::copy(std::begin(m_reserved), std::end(m_reserved), taken);
        std::map<uint32_t, std::pair<uint32_t, uint32_t>> registers;
        // Finds the lowest run of count free registers and marks it taken. With 0 to 9 reserved
        // and nothing placed, a count of 2 gives base 10. Gaps too short for an array are skipped
        // but stay open to later, smaller constants.
        auto place = [&](const std::string& name, uint32_t count, uint32_t& base)
        {
            for (base = 0; base + count <= CONSTANT_COUNT; ++base)
            {
                bool free = true;
                for (uint32_t k = 0; k < count && free; ++k)
                    free = !taken[base + k];
                if (free)
                {
                    std::fill(taken + base, taken + base + count, true);
                    return true;
                }
            }
            LinkerLog("ShaderLinker: constant %s does not fit in the free constant registers\n",
                      name.c_str());
            return false;
        };
        for (uint32_t id : order)
        {
            uint32_t base = 0;
            if (!place(m_constants[id - 1].name, needed[id], base))
                return false;
            registers[id] = {base, needed[id]};
        }
        // Literals come after all named constants, so they fill what is left over, one register
        // each.
        for (const std::string& literal : literalOrder)
        {
            uint32_t base = 0;
            if (!place(literal, 1, base))
                return false;
            literalRegs[literal] = int32_t(base);
        }

        // The text.
        std::string text = "vs.1.1\r\n";
        // vs.1.1 wants its def lines before the instructions. Values are copied from the common
        // list by name.
        for (const std::string& name : literalOrder)
            for (const Literal& literal : m_literals)
                if (literal.name == name)
                    text += "def c" + std::to_string(literalRegs[name]) + ", " + literal.values[0] + ", " +
                            literal.values[1] + ", " + literal.values[2] + ", " + literal.values[3] + "\r\n";
        std::map<const Fragment*, uint32_t> uses;
        m_instructionCount = 0;
        for (uint32_t i = 0; i < list.size(); ++i)
        {
            const Fragment& fragment = *list[i];
            // Walks the list in the same order as the counting above; a different order would
            // print registers that were not reserved for that use.
            uint32_t use = uses[&fragment]++;
            text += "; " + fragment.name + "\r\n";
            for (const Instruction& instruction : fragment.code)
            {
                std::string line = instruction.op;
                for (size_t k = 0; k < instruction.operands.size(); ++k)
                {
                    const Operand& operand = instruction.operands[k];
                    line += k == 0 ? " " : ", ";
                    if (operand.negate)
                        line += "-";
                    switch (operand.kind)
                    {
                    case OperandKind::Value:
                    {
                        // This position's temps are looked up first, because a temp may have the
                        // name of a value that other fragments pass along. Any other name has a
                        // life, as declared reads and writes were entered for every position.
                        auto temp = tempLife[i].find(operand.name);
                        size_t life = temp != tempLife[i].end() ? temp->second : valueLife[operand.name];
                        line += "r" + std::to_string(lives[life].reg);
                        break;
                    }
                    case OperandKind::Constant:
                    {
                        uint32_t id = m_constantIds.find(operand.name)->second;
                        uint32_t element = operand.element >= 0 ? uint32_t(operand.element) : use;
                        // With the array's base at c10, the second use of a fragment prints c11.
                        line += "c" + std::to_string(registers[id].first + element);
                        break;
                    }
                    case OperandKind::Literal:
                        line += "c" + std::to_string(literalRegs[operand.name]);
                        break;
                    case OperandKind::Register:
                        line += operand.name;
                        break;
                    }
                    if (!operand.swizzle.empty())
                        line += "." + operand.swizzle;
                }
                text += line + "\r\n";
                ++m_instructionCount;
            }
        }
        text += "; end\r\n";
        // Reached only when nothing failed, so text and registers belong to the same link.
        m_text = std::move(text);
        m_registers = std::move(registers);
        return true;
    }

    // Lives overlap when they share a fragment; taken in order of their start, each gets the lowest
    // register free by then, which needs no more registers than the most lives at one fragment.
    bool Allocate(std::vector<Life>& lives, const std::vector<const Fragment*>& list)
    {
        std::vector<size_t> order(lives.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Stable, so lives starting together are served in the order they were found and the same
        // list links to the same text each time.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return lives[a].first < lives[b].first; });
        // Last position at which each register is in use; -1 makes all of them free at position 0.
        std::vector<int64_t> busyUntil(TEMP_COUNT, -1);
        for (size_t index : order)
        {
            Life& life = lives[index];
            for (uint32_t r = 0; r < TEMP_COUNT; ++r)
                if (busyUntil[r] < int64_t(life.first))
                {
                    life.reg = int32_t(r);
                    busyUntil[r] = life.last;
                    break;
                }
            if (life.reg < 0)
            {
                LinkerLog("ShaderLinker: more than %u temporaries are live at %s\n", TEMP_COUNT,
                          list[life.first]->name.c_str());
                return false;
            }
        }
        return true;
    }

    // Append-only, like the constants below; an id minus one is the index.
    std::vector<Fragment> m_fragments;
    std::map<std::string, uint32_t, std::less<>> m_fragmentIds;
    std::vector<ConstantDeclaration> m_constants;
    std::map<std::string, uint32_t, std::less<>> m_constantIds;
    std::vector<Literal> m_literals;
    // Set by ReserveConstantRange and cleared by each LinkShader, successful or not.
    bool m_reserved[CONSTANT_COUNT] = {};
    std::string m_text;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_registers; // id -> first register, elements
    uint32_t m_instructionCount = 0;
};

} // namespace

// The caller owns the linker and ends it with Release. Both arguments are ignored.
IShaderLinker* CreateLinker(uint32_t /*a*/, uint32_t /*b*/)
{
    return new ShaderLinker();
}

} // namespace platform
