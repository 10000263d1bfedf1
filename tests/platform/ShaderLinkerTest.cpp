// The vertex-shader linker: registers of values and constants, failures, hostile fragment files, and
// linked texts that the assembler takes.
#include "platform/shaderlink/ShaderLinker.h"

#include "platform/d3dx/ShaderAssembler.h"
#include "platform/win32/Process.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace platform;

namespace
{

// Lets a unique_ptr own a linker: it is given back through Release, not delete, also when an
// ASSERT leaves the test early.
struct LinkerDeleter
{
    void operator()(IShaderLinker* linker) const { linker->Release(); }
};
using LinkerPtr = std::unique_ptr<IShaderLinker, LinkerDeleter>;

// Collects the debug output while alive.
class LogCapture
{
public:
    LogCapture()
    {
        // The sink keeps a pointer to this object, so the object has to stay in place until the
        // destructor takes the sink out again.
        SetDebugOutputSink([this](const char* text) { m_text += text; });
    }
    // Clears the sink instead of putting an earlier one back, so captures must not be nested: the
    // end of an inner one would also end the outer one.
    ~LogCapture() { SetDebugOutputSink(nullptr); }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// The fragments that these tests link. Each names the values it reads and writes, its scratch
// values, constants and literals, then its code; fragments are joined by value names alone, so the
// order in a link list decides what is written before it is read. Ids follow the order in this
// text: f_load is 1 and f_out is 5. The tests depend on that order and on the array sizes.
constexpr const char* FIXTURE = R"(
# position and colour through three small steps
fragment f_load
  writes pos
code
  mov pos, v0
end

fragment f_copy_a       # a -> b, with a scratch value
  reads pos
  writes a
  temps t
code
  mov t, pos
  mov a, t
end

fragment f_copy_b
  reads a
  writes b
code
  mov b, a
end

fragment f_copy_c
  reads b
  writes c
code
  mov c, b
end

fragment f_out
  reads c
  constants c_wvp[4]
code
  dp4 oPos.x, c, c_wvp[0]
  dp4 oPos.y, c, c_wvp[1]
  dp4 oPos.z, c, c_wvp[2]
  dp4 oPos.w, c, c_wvp[3]
end

fragment f_ambient
  writes diffuse
  constants c_ambient
code
  mov diffuse, c_ambient
end

fragment f_light      # one light per use of the fragment
  reads diffuse
  writes diffuse
  temps half
  constants c_light[2]
  literal k_half 0.5 0.5 0.5 1
code
  mov half, k_half
  mad diffuse.xyz, c_light, half.x, diffuse
end

fragment f_second_light_only
  reads diffuse
  writes diffuse
  constants c_light[2]
code
  add diffuse.xyz, diffuse, c_light[1]
end

fragment f_write_diffuse
  reads diffuse
code
  mov d0, diffuse
end

fragment f_unused
  writes other
  constants c_unused
code
  mov other, c_unused
end

fragment f_skin
  reads pos
  writes pos
  temps index
code
  mov index.x, v12.x
  mov a0.x, index.x
  dp4 pos.x, pos, c[a0.x + 0]
  dp4 pos.y, pos, c[a0.x + 1]
  dp4 pos.z, pos, c[a0.x + 2]
end
)";

LinkerPtr MakeLinker(const std::string& text = FIXTURE)
{
    LinkerPtr linker(CreateLinker(0, 1));
    // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions that
    // return void.
    EXPECT_EQ(linker->AddFragments(text.data(), uint32_t(text.size())), 0);
    return linker;
}

// An unknown name fails the check and gives 0, which is never a fragment's id but ends a link
// list.
uint32_t FragmentId(IShaderLinker& linker, const char* name)
{
    uint32_t id = 0;
    EXPECT_EQ(linker.GetFragmentID(name, &id), 0) << name;
    return id;
}

uint32_t ConstantId(IShaderLinker& linker, const char* name)
{
    uint32_t id = 0;
    EXPECT_EQ(linker.GetConstantID(name, &id), 0) << name;
    return id;
}

// Gives the register of one element, or -1 when the last link did not place it; the call itself
// still answers 0 in that case. The start value -2 differs from both, so a call that leaves the
// output alone is noticed.
int32_t Register(IShaderLinker& linker, const char* constant, uint32_t element = 0)
{
    int32_t reg = -2;
    EXPECT_EQ(linker.GetConstantRegister(ConstantId(linker, constant), element, &reg), 0);
    return reg;
}

int32_t Link(IShaderLinker& linker, const std::vector<const char*>& names)
{
    std::vector<uint32_t> ids;
    for (const char* name : names)
        ids.push_back(FragmentId(linker, name));
    // The linker is given no count: a 0 ends the list, which works because ids start at 1.
    ids.push_back(0);
    uint32_t result = 0;
    return linker.LinkShader(ids.data(), &result, 0);
}

// Gives an empty string when there is no text to hand out. The characters are copied before
// Release, since they may go with the object that holds them.
std::string Text(IShaderLinker& linker)
{
    IShaderLinkerText* text = nullptr;
    if (linker.GetShaderText(&text) < 0)
        return {};
    std::string copy = text->GetText();
    text->Release();
    return copy;
}

// What the renderer does before assembling: declarations after the version line, d0 as oD0.
std::string ForAssembly(std::string text, const std::string& declarations)
{
    // The version line "vs.1.1" and its CRLF take 8 characters, so the declarations land at the
    // start of the second line. The text must therefore begin with exactly that line, and the
    // declarations must bring their own line end.
    text.insert(8, declarations);
    // The word boundaries leave a d0 inside a longer name alone.
    return std::regex_replace(text, std::regex(R"(\bd0\b)"), "oD0");
}

bool Assembles(const std::string& text, std::string& errors)
{
    std::vector<uint32_t> program;
    return D3DXAssembleShader(text.data(), uint32_t(text.size()), program, errors) == D3D_OK &&
           !program.empty();
}

TEST(ShaderLinker, NamesHaveIdsFromOneAndUnknownNamesLeaveTheIdAlone)
{
    LinkerPtr linker = MakeLinker();
    EXPECT_EQ(FragmentId(*linker, "f_load"), 1u);
    EXPECT_EQ(FragmentId(*linker, "f_copy_a"), 2u);
    EXPECT_GE(ConstantId(*linker, "c_wvp"), 1u);
    uint32_t id = 77;
    EXPECT_EQ(linker->GetFragmentID("f_nothing", &id), -1);
    EXPECT_EQ(linker->GetConstantID("c_nothing", &id), -1);
    // Fragments and constants have separate names: a fragment's name is unknown among the
    // constants.
    EXPECT_EQ(linker->GetConstantID("f_load", &id), -1);
    EXPECT_EQ(linker->GetFragmentID(nullptr, &id), -1);
    // None of the failed lookups above may write to the output, so 77 is still there.
    EXPECT_EQ(id, 77u);
    // k_half is the linker's own: not a constant the caller loads.
    EXPECT_EQ(linker->GetConstantID("k_half", &id), -1);
}

TEST(ShaderLinker, LinkedTextStartsWithTheVersionEndsWithEndAndAssembles)
{
    LinkerPtr linker = MakeLinker();
    // f_light stands twice on purpose, so the text to be assembled holds both elements of c_light
    // and the literal k_half.
    ASSERT_EQ(Link(*linker, {"f_load", "f_copy_a", "f_copy_b", "f_copy_c", "f_out", "f_ambient", "f_light",
                             "f_light", "f_write_diffuse"}),
              0);
    std::string text = Text(*linker);
    ASSERT_TRUE(text.starts_with("vs.1.1\r\n")) << text;
    // The semicolon makes the closing line a comment to the assembler.
    EXPECT_TRUE(text.ends_with("; end\r\n")) << text;
    // The linker turns diffuse into a temporary but passes d0 through as written, which is why
    // ForAssembly has to rename it.
    EXPECT_NE(text.find("mov d0, r"), std::string::npos) << text;
    std::string errors;
    EXPECT_TRUE(Assembles(ForAssembly(text, "dcl_position0 v0\r\n"), errors)) << errors << text;
}

TEST(ShaderLinker, TemporariesAreReusedOnceTheirValueIsDead)
{
    LinkerPtr linker = MakeLinker();
    ASSERT_EQ(Link(*linker, {"f_load", "f_copy_a", "f_copy_b", "f_copy_c", "f_out"}), 0);
    std::string text = Text(*linker);
    // pos lives in f_load..f_copy_a, a and the scratch t in f_copy_a, b in f_copy_b..f_copy_c, c
    // after that: b takes pos's register again and c takes a's.
    const char* expected = "; f_load\r\nmov r0, v0\r\n"
                           "; f_copy_a\r\nmov r2, r0\r\nmov r1, r2\r\n"
                           "; f_copy_b\r\nmov r0, r1\r\n"
                           "; f_copy_c\r\nmov r1, r0\r\n"
                           "; f_out\r\ndp4 oPos.x, r1, c0\r\n";
    // Registers are held for whole fragments: although pos is read only in the first line of
    // f_copy_a, a does not get r0 there but r1, and the scratch t gets r2. From f_copy_b on, r0
    // and r1 take turns.
    EXPECT_NE(text.find(expected), std::string::npos) << text;

    // A chain longer than the register file links because each value dies at the next step.
    std::string chain = "fragment f_0\n writes v_0\ncode\n mov v_0, v0\nend\n";
    // Thirty values, v_0 to v_29, against 12 temporaries. Each step reads one value and writes the
    // next, so no more than two are live at a time.
    std::vector<std::string> names{"f_0"};
    for (int i = 1; i < 30; ++i)
    {
        chain += "fragment f_" + std::to_string(i) + "\n reads v_" + std::to_string(i - 1) + "\n writes v_" +
                 std::to_string(i) + "\ncode\n add v_" + std::to_string(i) + ", v_" + std::to_string(i - 1) +
                 ", v0\nend\n";
        names.push_back("f_" + std::to_string(i));
    }
    chain += "fragment f_end\n reads v_29\ncode\n mov oPos, v_29\nend\n";
    names.push_back("f_end");
    LinkerPtr long_linker = MakeLinker(chain);
    // The list points into the strings of names, so it is built only after the last name was
    // added; a growing vector could move them.
    std::vector<const char*> list;
    for (const std::string& name : names)
        list.push_back(name.c_str());
    ASSERT_EQ(Link(*long_linker, list), 0);
    std::string errors;
    EXPECT_TRUE(Assembles(ForAssembly(Text(*long_linker), "dcl_position0 v0\r\n"), errors)) << errors;
}

TEST(ShaderLinker, ReservedRegistersHoldNoConstantForTheNextLinkOnly)
{
    LinkerPtr linker = MakeLinker();
    // Both ends belong to the range: registers 0 to 75 are taken, so the first free one is 76 and
    // the fourth row of c_wvp lies at 79.
    ASSERT_EQ(linker->ReserveConstantRange(0, 75), 0);
    ASSERT_EQ(Link(*linker, {"f_load", "f_skin", "f_copy_a", "f_copy_b", "f_copy_c", "f_out"}), 0);
    EXPECT_EQ(Register(*linker, "c_wvp"), 76);
    EXPECT_EQ(Register(*linker, "c_wvp", 3), 79);
    std::string errors;
    std::string text = Text(*linker);
    // Relative constants are passed on as written, without a register chosen by the linker. The
    // caller keeps room for them with the reservation.
    EXPECT_NE(text.find("c[a0.x + 2]"), std::string::npos) << text;
    EXPECT_TRUE(Assembles(ForAssembly(text, "dcl_position0 v0\r\ndcl_blendindices0 v12\r\n"), errors))
        << errors;

    // The reservation went with that link.
    ASSERT_EQ(Link(*linker, {"f_load", "f_copy_a", "f_copy_b", "f_copy_c", "f_out"}), 0);
    EXPECT_EQ(Register(*linker, "c_wvp"), 0);

    // A reservation in the middle: constants go around it.
    ASSERT_EQ(linker->ReserveConstantRange(2, 5), 0);
    // With 2 to 5 taken, c_ambient gets 0, the two elements of c_light get 6 and 7, and the four
    // of c_wvp get 8 to 11. The literal k_half needs a single register and fills the gap left at
    // 1.
    ASSERT_EQ(Link(*linker, {"f_ambient", "f_light", "f_light", "f_write_diffuse", "f_load", "f_copy_a",
                             "f_copy_b", "f_copy_c", "f_out"}),
              0);
    EXPECT_EQ(Register(*linker, "c_ambient"), 0);
    EXPECT_EQ(Register(*linker, "c_light"), 6); // two in a row do not fit at 1
    EXPECT_EQ(Register(*linker, "c_wvp"), 8);
    text = Text(*linker);
    EXPECT_NE(text.find("def c1, 0.5, 0.5, 0.5, 1"), std::string::npos) << text;

    // A range that ends before it starts is refused, and so is one that reaches 96, since the last
    // constant register is c95.
    EXPECT_LT(linker->ReserveConstantRange(5, 2), 0);
    EXPECT_LT(linker->ReserveConstantRange(0, 96), 0);
}

TEST(ShaderLinker, ArrayElementsFollowTheUsesOfAFragment)
{
    LinkerPtr linker = MakeLinker();
    // The code of f_light names c_light without an index, so its first use reads element 0 and its
    // second element 1. f_second_light_only writes [1] itself and has to get that same register.
    ASSERT_EQ(Link(*linker, {"f_ambient", "f_light", "f_light", "f_second_light_only", "f_write_diffuse",
                             "f_load", "f_copy_a", "f_copy_b", "f_copy_c", "f_out"}),
              0);
    int32_t base = Register(*linker, "c_light");
    ASSERT_GE(base, 0);
    EXPECT_EQ(Register(*linker, "c_light", 1), base + 1);
    // The array has two elements, so element 2 is past its end and answers -1.
    EXPECT_EQ(Register(*linker, "c_light", 2), -1);
    std::string text = Text(*linker);
    std::string first = "mad r0.xyz, c" + std::to_string(base) + ", ";
    std::string second = "mad r0.xyz, c" + std::to_string(base + 1) + ", ";
    std::string named = "add r0.xyz, r0, c" + std::to_string(base + 1);
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_NE(text.find(second), std::string::npos) << text;
    EXPECT_NE(text.find(named), std::string::npos) << text;

    // One use of the array places only its first element.
    ASSERT_EQ(Link(*linker, {"f_ambient", "f_light", "f_write_diffuse", "f_load", "f_copy_a", "f_copy_b",
                             "f_copy_c", "f_out"}),
              0);
    EXPECT_GE(Register(*linker, "c_light"), 0);
    // The second element is declared but no fragment in this link reads it, so it takes up no
    // register.
    EXPECT_EQ(Register(*linker, "c_light", 1), -1);

    // Constants the link does not use answer -1, like unknown ids and a failed link.
    EXPECT_EQ(Register(*linker, "c_unused"), -1);
    // Unlike the name lookups, which leave their output alone on failure, this call overwrites it
    // with -1.
    int32_t reg = 5;
    EXPECT_EQ(linker->GetConstantRegister(999, 0, &reg), -1);
    EXPECT_EQ(reg, -1);
    // f_light alone reads diffuse before anything has written it. The failed link also drops the
    // registers of the good one before it, so c_light no longer has a place.
    EXPECT_EQ(Link(*linker, {"f_light"}), -1);
    EXPECT_EQ(Register(*linker, "c_light"), -1);
}

// One link that must fail, with the part of the log line that tells why. As a reserveLast of 0
// stands for no reservation, a row cannot reserve register 0 alone.
struct LinkFailure
{
    const char* name;
    std::string fragments;
    std::vector<const char*> list;
    uint32_t reserveFirst, reserveLast; // reserveLast 0: none
    const char* log;
};

TEST(ShaderLinker, FailuresAnswerNegativeWithALogLineAndNoText)
{
    // Builds 13 values, wa to wm, that f_wide writes and f_narrow declares as read, one more than
    // the 12 temporaries. The code of f_narrow uses just wa: the reads line alone keeps the other
    // twelve live.
    std::string wide = "fragment f_wide\n writes";
    for (int i = 0; i < 13; ++i)
        wide += " w" + std::string(1, char('a' + i));
    wide += "\ncode\n";
    for (int i = 0; i < 13; ++i)
        wide += " mov w" + std::string(1, char('a' + i)) + ", v0\n";
    wide += "end\nfragment f_narrow\n reads";
    for (int i = 0; i < 13; ++i)
        wide += " w" + std::string(1, char('a' + i));
    wide += "\ncode\n mov oPos, wa\nend\n";
    // In the third row the reservation of 0 to 92 leaves c93 to c95, three registers for the four
    // of c_wvp. In the last row f_light is used three times but c_light has two elements.
    const LinkFailure cases[] = {
        {"read before written",
         FIXTURE,
         {"f_copy_a", "f_load"},
         0,
         0,
         "reads pos before any fragment writes it"},
        {"too many live", wide, {"f_wide", "f_narrow"}, 0, 0, "more than 12 temporaries are live at f_wide"},
        {"constants do not fit",
         FIXTURE,
         {"f_load", "f_copy_a", "f_copy_b", "f_copy_c", "f_out"},
         0,
         92,
         "constant c_wvp does not fit"},
        {"more uses than elements",
         FIXTURE,
         {"f_ambient", "f_light", "f_light", "f_light"},
         0,
         0,
         "f_light is used more often than c_light has elements"},
    };
    for (const LinkFailure& c : cases)
    {
        SCOPED_TRACE(c.name);
        LinkerPtr linker = MakeLinker(c.fragments);
        if (c.fragments == FIXTURE) // a text from before must not outlive the failure
        {
            ASSERT_EQ(Link(*linker, {"f_load", "f_copy_a", "f_copy_b", "f_copy_c", "f_out"}), 0);
        }
        if (c.reserveLast)
        {
            // Has to come after the good link above, because a link uses up the reservation.
            ASSERT_EQ(linker->ReserveConstantRange(c.reserveFirst, c.reserveLast), 0);
        }
        // Starts after the preparation, so it holds nothing but what the failing link writes.
        LogCapture log;
        EXPECT_LT(Link(*linker, c.list), 0);
        EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
        EXPECT_EQ(Text(*linker), "");
    }

    LinkerPtr linker = MakeLinker();
    LogCapture log;
    // Id 1 is a real fragment, so the link has to fail on the second entry and not on the first.
    uint32_t unknown[] = {1, 999, 0};
    uint32_t result = 0;
    EXPECT_LT(linker->LinkShader(unknown, &result, 0), 0);
    EXPECT_NE(log.Text().find("unknown fragment id 999"), std::string::npos);
    // A list that holds only its end mark is a failure too, not an empty shader.
    uint32_t empty[] = {0};
    EXPECT_LT(linker->LinkShader(empty, &result, 0), 0);
    EXPECT_LT(linker->LinkShader(nullptr, &result, 0), 0);
    IShaderLinkerText* text = nullptr;
    EXPECT_LT(linker->GetShaderText(&text), 0);
    // A failed call leaves the pointer null, so there is nothing to release.
    EXPECT_EQ(text, nullptr);
}

TEST(ShaderLinker, BadFragmentFilesAreRefusedWholeWithALogLine)
{
    // In the rows "literal conflict" and "twice" the first fragment is sound by itself and the
    // trouble comes with the second. The lookup of f_a after each load shows that such a fragment
    // is not kept either.
    const std::pair<const char*, std::string> cases[] = {
        {"no fragment line", "writes x\n"},
        {"unterminated", "fragment f_a\n writes x\ncode\n mov x, v0\n"},
        {"no code line", "fragment f_a\n writes x\n mov x, v0\nend\n"},
        {"undeclared value", "fragment f_a\n writes x\ncode\n mov x, y\nend\n"},
        {"write not declared", "fragment f_a\n reads x\ncode\n mov x, v0\nend\n"},
        {"register as name", "fragment f_a\n writes r3\ncode\n mov r3, v0\nend\n"},
        {"plain constant register", "fragment f_a\n writes x\ncode\n mov x, c4\nend\n"},
        {"plain temp register", "fragment f_a\n writes x\ncode\n mov x, r4\nend\n"},
        {"unknown instruction", "fragment f_a\n writes x\ncode\n sin x, v0\nend\n"},
        {"element out of range", "fragment f_a\n writes x\n constants c_k[2]\ncode\n mov x, c_k[2]\nend\n"},
        {"huge element count", "fragment f_a\n constants c_k[4000000000]\ncode\n mov oPos, v0\nend\n"},
        {"zero element count", "fragment f_a\n constants c_k[0]\ncode\n mov oPos, v0\nend\n"},
        {"bad swizzle", "fragment f_a\n writes x\ncode\n mov x, v0.xq\nend\n"},
        {"long swizzle", "fragment f_a\n writes x\ncode\n mov x, v0.xyzwx\nend\n"},
        {"bad relative", "fragment f_a\n writes x\ncode\n mov x, c[a0.y + 1]\nend\n"},
        {"relative out of range", "fragment f_a\n writes x\ncode\n mov x, c[a0.x + 400]\nend\n"},
        {"literal not a number", "fragment f_a\n literal k_a 1 2 x 4\ncode\n mov oPos, k_a\nend\n"},
        {"literal short", "fragment f_a\n literal k_a 1 2 3\ncode\n mov oPos, k_a\nend\n"},
        {"literal conflict", "fragment f_a\n literal k_a 1 2 3 4\ncode\n mov oPos, k_a\nend\n"
                             "fragment f_b\n literal k_a 1 2 3 5\ncode\n mov oPos, k_a\nend\n"},
        {"twice", "fragment f_a\ncode\n mov oPos, v0\nend\nfragment f_a\ncode\n mov oPos, v0\nend\n"},
        {"declared twice", "fragment f_a\n writes x\n temps x\ncode\n mov oPos, v0\nend\n"},
        {"nul byte", std::string("fragment f_a\ncode\n mov oPos, v0\0\nend\n", 33)},
        {"missing operand", "fragment f_a\n writes x\ncode\n add x, v0,\nend\n"},
        {"too many operands", "fragment f_a\n writes x\ncode\n mad x, v0, v0, v0, v0, v0\nend\n"},
        {"long name", "fragment f_" + std::string(5000, 'a') + "\ncode\nend\n"},
        {"binary", std::string("\xff\xfe\x01\x02fragment\x80\n", 14)},
    };
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE(name);
        // A new linker for each row, so an f_a found later could only come from this row's text.
        LinkerPtr linker(CreateLinker(0, 1));
        LogCapture log;
        EXPECT_NE(linker->AddFragments(text.data(), uint32_t(text.size())), 0);
        // Checks just the prefix: any log line from the linker will do, whatever fault it names.
        EXPECT_NE(log.Text().find("ShaderLinker: "), std::string::npos);
        uint32_t id = 0;
        EXPECT_EQ(linker->GetFragmentID("f_a", &id), -1);
    }

    // A fragment already known may not come again from another file; the first stays usable.
    LinkerPtr linker = MakeLinker();
    // Reads v1 where the known f_load reads v0, so the linked text shows which of the two was
    // kept.
    std::string again = "fragment f_load\n writes pos\ncode\n mov pos, v1\nend\n";
    EXPECT_NE(linker->AddFragments(again.data(), uint32_t(again.size())), 0);
    EXPECT_EQ(Link(*linker, {"f_load", "f_copy_a", "f_copy_b", "f_copy_c", "f_out"}), 0);
    EXPECT_NE(Text(*linker).find("mov r0, v0"), std::string::npos);
    // A null text with a length is refused, while an empty text of length 0 is accepted as a file
    // with no fragments.
    EXPECT_NE(linker->AddFragments(nullptr, 10), 0);
    EXPECT_EQ(linker->AddFragments("", 0), 0);
}

TEST(ShaderLinker, EveryTruncationOfAFileIsSafe)
{
    const std::string text = FIXTURE;
    // Collects the many refusals of the loops below, whose wording is not checked.
    LogCapture log;
    // Runs up to and including the full size, so the whole file is taken once as well.
    for (size_t size = 0; size <= text.size(); ++size)
    {
        LinkerPtr linker(CreateLinker(0, 1));
        // Copied so that ASan sees reads past the cut.
        std::vector<char> copy(text.begin(), text.begin() + ptrdiff_t(size));
        int32_t result = linker->AddFragments(copy.data(), uint32_t(copy.size()));
        if (result != 0)
            continue;
        // What was taken links or fails cleanly.
        uint32_t ids[] = {1, 2, 0};
        // Ids 1 and 2 are f_load and f_copy_a if the cut left both; otherwise the list holds an
        // unknown id. Either way the result is ignored, since the point is that the call returns.
        uint32_t out = 0;
        linker->LinkShader(ids, &out, 0);
    }
    // Bytes flipped through the file.
    for (size_t at = 0; at < text.size(); at += 7)
    {
        std::string bad = text;
        // Each run changes one byte of a new copy, at every seventh place. XOR with a value other
        // than zero always gives a different byte: an f (0x66) becomes < (0x3C), and a line feed
        // (0x0A) becomes P (0x50) and so joins two lines.
        bad[at] = char(bad[at] ^ 0x5A);
        LinkerPtr linker(CreateLinker(0, 1));
        if (linker->AddFragments(bad.data(), uint32_t(bad.size())) == 0)
        {
            // In the unchanged text these are f_load to f_out, a list that links, so a changed
            // byte that still loads is carried through register choice and text output as far as
            // it will go.
            uint32_t ids[] = {1, 2, 3, 4, 5, 0};
            uint32_t out = 0;
            linker->LinkShader(ids, &out, 0);
        }
    }
}

} // namespace
