// The vertex-shader assembler: accepted and refused texts, what the encoding holds, and hostile text.
#include "platform/d3dx/ShaderAssembler.h"
#include "platform/d3d9/VertexProgram.h"
#include "platform/d3dx/LoadSurface.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace
{

constexpr const char* HEADER = "vs.1.1\n"
                               "dcl_position0 v0\n"
                               "dcl_normal0 v3\n"
                               "dcl_texcoord0 v2\n"
                               "dcl_color0 v14\n";
// Writes all four components of oPos, which a text must do to be accepted. Being an m4x4, it is
// also easy to recognise as the last decoded instruction.
constexpr const char* FOOTER = "m4x4 oPos, v0, c0\n";

// What one run of the assembler gave, together with the program read back from its words, so that
// a test can check the encoding through its meaning instead of comparing raw words.
struct Assembled
{
    // Starts as a failure, so a result that was never filled in cannot pass for a success.
    HRESULT result = E_FAIL;
    std::vector<uint32_t> words;
    std::string errors;
    VertexProgram program;
    bool decoded = false;
};

// Passes the text by pointer and length, so a NUL byte inside it reaches the assembler instead of
// ending the text early.
Assembled Assemble(const std::string& text)
{
    Assembled out;
    out.result = D3DXAssembleShader(text.data(), uint32_t(text.size()), out.words, out.errors);
    // The decoder takes a size in bytes, hence four per word. Refused text leaves no words, and
    // then decoded stays false.
    if (!out.words.empty())
        out.decoded = DecodeVertexProgram(out.words.data(), out.words.size() * 4, out.program);
    return out;
}

// The body between the usual declarations and the final transform.
Assembled AssembleBody(const std::string& body)
{
    // The line break after the body ends its last instruction; without it the m4x4 would run on
    // into the same line.
    return Assemble(std::string(HEADER) + body + "\n" + FOOTER);
}

// One row of accepted text. Where a body has several instructions, the first may be mere
// preparation for the one of interest.
struct Accepted
{
    const char* body;
    VsOp op; // of the first instruction of the body
};

TEST(ShaderAssembler, AcceptsEveryInstructionMacroAndRegisterKind)
{
    // Some rows need a first step to be legal: a0.x has to be written before c[a0.x + n] may use
    // it, and mad may read one constant register, so its second constant goes through r1. The last
    // row shows that upper case and the colour letters rgba are taken too.
    const Accepted cases[] = {
        {"nop", VsOp::Nop},
        {"mov r0, v0", VsOp::Mov},
        {"add r0, v0, c4", VsOp::Add},
        {"sub r0, v0, -c4.x", VsOp::Sub},
        {"mul r0, v0, c4", VsOp::Mul},
        {"mov r1, c5\nmad r0, v0, c4, r1", VsOp::Mov},
        {"rcp r0, v0.x", VsOp::Rcp},
        {"rsq r0.w, c4.y", VsOp::Rsq},
        {"dp3 r0, v3, c4", VsOp::Dp3},
        {"dp4 r0.x, v0, c4", VsOp::Dp4},
        {"min r0, v0, c4", VsOp::Min},
        {"max r0, v0, c4", VsOp::Max},
        {"slt r0, v0, c4", VsOp::Slt},
        {"sge r0, v0, c4", VsOp::Sge},
        {"exp r0, c4.z", VsOp::Exp},
        {"log r0, c4.w", VsOp::Log},
        {"expp r0, c4.x", VsOp::Expp},
        {"logp r0, c4.x", VsOp::Logp},
        {"lit r0, c4", VsOp::Lit},
        {"dst r0, v0, c4", VsOp::Dst},
        {"frc r0.xy, c4", VsOp::Frc},
        {"frc r0.y, c4", VsOp::Frc},
        {"m4x4 r0, v0, c4", VsOp::M4x4},
        {"m4x3 r0.xyz, v0, c4", VsOp::M4x3},
        {"m3x4 r0, v3, c4", VsOp::M3x4},
        {"m3x3 r0, v3, c4", VsOp::M3x3},
        {"m3x2 r0.xy, v3, c4", VsOp::M3x2},
        {"mov a0.x, c4.x\nmov r0, c[a0.x + 10]", VsOp::Mov},
        {"mov a0.x, c4.x\nmov r0, c[ 95 + a0.x ]", VsOp::Mov},
        {"mov a0.x, c4.x\nm4x3 r0.xyz, v0, c[a0.x]", VsOp::Mov},
        {"mov oD0, v14\nmov oD1, c4", VsOp::Mov},
        {"mov oT0, v2\nmov oT1.xy, v2\nmov oT2, c4\nmov oT3.xyzw, c5\nmov oT7, c6", VsOp::Mov},
        {"mov oFog, c4.w", VsOp::Mov},
        {"mov oFog.x, c4.w", VsOp::Mov},
        {"mov r11, -v0.wzyx\nmov r0.xz, r11.xxyy", VsOp::Mov},
        {"MOV R0, V0.RGBA", VsOp::Mov},
    };
    for (const Accepted& row : cases)
    {
        Assembled out = AssembleBody(row.body);
        EXPECT_EQ(out.result, D3D_OK) << row.body << "\n" << out.errors;
        EXPECT_TRUE(out.errors.empty()) << row.body;
        ASSERT_TRUE(out.decoded) << row.body;
        // Stops the test here because the next checks index the first and last instruction, which
        // an empty list would not allow. Two is the least possible: one from the body and one from
        // the footer.
        ASSERT_GE(out.program.instructions.size(), 2u) << row.body;
        EXPECT_EQ(out.program.instructions[0].op, row.op) << row.body;
        // The footer comes out as a single M4x4, so a matrix macro stays one instruction in the
        // decoded program and nothing of the body has swallowed it.
        EXPECT_EQ(out.program.instructions.back().op, VsOp::M4x4) << row.body;
    }
}

TEST(ShaderAssembler, EncodesOperandsDeclarationsAndDefinitions)
{
    // One text that mixes both comment styles, CRLF line ends, a usage without its index, negative
    // and exponent numbers, and a last line with no line end. The mad reads c0 twice, which is
    // allowed because the limit counts different constant registers.
    Assembled out = Assemble("vs.1.1   // first line\r\n"
                             "dcl_position v0\r\n"
                             "dcl_blendindices0 v12.x ; only x\r\n"
                             "dcl_texcoord1 v14\r\n"
                             "def c90, 1.5, -2, 3e2, 0.25\r\n"
                             "mul r1, v12.zyxw, c90.x\r\n"
                             "mov a0.x, r1.x\r\n"
                             "m4x4 oPos, v0, c[a0.x + 3]\r\n"
                             "mad oT0.xy, -v14.yx, c0.z, c0\r\n"
                             "mov oFog.x, c1.w");
    ASSERT_EQ(out.result, D3D_OK) << out.errors;
    ASSERT_TRUE(out.decoded);
    const VertexProgram& p = out.program;
    // The high half 0xFFFE marks a vertex shader; the low half holds major version 1 and minor
    // version 1, one byte each.
    EXPECT_EQ(p.version, 0xFFFE0101u);
    ASSERT_EQ(p.declarations.size(), 3u);
    EXPECT_EQ(p.declarations[0].usage, D3DDECLUSAGE_POSITION);
    // A usage written without a number means index 0, so dcl_position equals dcl_position0.
    EXPECT_EQ(p.declarations[0].usageIndex, 0);
    EXPECT_EQ(p.declarations[1].usage, D3DDECLUSAGE_BLENDINDICES);
    EXPECT_EQ(p.declarations[1].reg, 12);
    // Write masks use one bit per component from x at bit 0, so .x gives 1 and .xy gives 3.
    EXPECT_EQ(p.declarations[1].mask, 0x1);
    EXPECT_EQ(p.declarations[2].usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(p.declarations[2].usageIndex, 1);
    ASSERT_EQ(p.definitions.size(), 1u);
    EXPECT_EQ(p.definitions[0].reg, 90);
    EXPECT_FLOAT_EQ(p.definitions[0].value[0], 1.5f);
    EXPECT_FLOAT_EQ(p.definitions[0].value[1], -2.0f);
    EXPECT_FLOAT_EQ(p.definitions[0].value[2], 300.0f);
    EXPECT_FLOAT_EQ(p.definitions[0].value[3], 0.25f);
    ASSERT_EQ(p.instructions.size(), 5u);
    const VsInstruction& mul = p.instructions[0];
    EXPECT_EQ(mul.src[0].reg, VsReg::Input);
    // A swizzle holds two bits per component with the first in the lowest bits: z=2, y=1, x=0, w=3
    // gives 2 + (1 << 2) + (0 << 4) + (3 << 6) = 0xC6.
    EXPECT_EQ(mul.src[0].swizzle, 0xC6); // z y x w
    EXPECT_EQ(mul.src[1].swizzle, 0x00); // x replicated
    const VsInstruction& address = p.instructions[1];
    EXPECT_EQ(address.dest.reg, VsReg::Address);
    EXPECT_EQ(address.dest.mask, 0x1);
    const VsInstruction& transform = p.instructions[2];
    EXPECT_EQ(transform.dest.reg, VsReg::Position);
    // The fixed part of c[a0.x + 3] is kept as the register index, 3, and the flag tells the
    // reader of the program to add a0.x to it at run time.
    EXPECT_TRUE(transform.src[1].relative);
    EXPECT_EQ(transform.src[1].index, 3);
    const VsInstruction& mad = p.instructions[3];
    EXPECT_EQ(mad.dest.reg, VsReg::TexCoord);
    EXPECT_EQ(mad.dest.mask, 0x3);
    EXPECT_TRUE(mad.src[0].negate);
    // A swizzle shorter than four letters repeats its last one, so .yx becomes y, x, x, x: 1 in
    // the lowest two bits and 0 above.
    EXPECT_EQ(mad.src[0].swizzle, 0x01); // y x x x
    EXPECT_EQ(p.instructions[4].dest.reg, VsReg::Fog);

    // The same text assembles to the same bytes; a "vs.1.0" text carries its own version.
    EXPECT_EQ(Assemble("vs.1.1\ndcl_position v0\nmov oPos, v0").words,
              Assemble("vs_1_1 ; other spelling\ndcl_position0 v0\n  mov  oPos ,v0  \n").words);
    // The minor version is the lowest byte, so this text ends in 00 where vs.1.1 ends in 01.
    Assembled old = Assemble("vs.1.0\ndcl_position v0\nmov oPos, v0");
    ASSERT_TRUE(old.decoded);
    EXPECT_EQ(old.program.version, 0xFFFE0100u);
}

// A faulty text and a part of the message it must give. The part is searched for, so a row may
// leave out the line number or the end of a long message.
struct Refused
{
    const char* text;
    const char* error;
};

TEST(ShaderAssembler, RefusesFaultyTextWithItsMessage)
{
    // Some limits worked out: a matrix of four rows at c93 would need c93 to c96, one past the
    // last constant c95; 1e99 is too large for a float; writing r0.xy leaves r0.zw unset, so a
    // read of the whole r0 is refused; and oPos.xyz lacks w, so oPos does not count as written.
    const Refused cases[] = {
        {"dcl_position v0\nmov oPos, v0", "line 1: the text does not begin with vs.1.1"},
        {"", "line 1: the text has no vs.1.1 line"},
        {"// nothing but a comment\n", "the text has no vs.1.1 line"},
        {"vs.1.1\ndcl_position v0\nfoo r0, v0\nmov oPos, v0", "line 3: unknown instruction 'foo'"},
        {"vs.1.1\ndcl_position v0\nmov_sat r0, v0\nmov oPos, v0", "unknown instruction 'mov_sat'"},
        {"vs.1.1\ndcl_position v0\nmov r12, v0\nmov oPos, v0", "line 3: register out of range: 'r12'"},
        {"vs.1.1\ndcl_position v0\nmov r0, c96\nmov oPos, v0", "register out of range: 'c96'"},
        {"vs.1.1\ndcl_position v16\nmov oPos, c0", "register out of range: 'v16'"},
        {"vs.1.1\ndcl_position v0\nmov oT8, v0\nmov oPos, v0", "register out of range: 'oT8'"},
        {"vs.1.1\ndcl_position v0\nmov oD2, v0\nmov oPos, v0", "register out of range: 'oD2'"},
        {"vs.1.1\ndcl_position v0\nmov a0.x, c0.x\nmov r0, c[a0.x + 96]\nmov oPos, v0",
         "register out of range: 'c[a0.x + 96]'"},
        {"vs.1.1\ndcl_position v0\nmov v0, c0\nmov oPos, v0", "line 3: cannot write to 'v0'"},
        {"vs.1.1\ndcl_position v0\nmov c3, v0\nmov oPos, v0", "cannot write to 'c3'"},
        {"vs.1.1\ndcl_position v0\nmov r0, oPos\nmov oPos, v0", "output register 'oPos' cannot be read"},
        {"vs.1.1\ndcl_position v0\nmov r0, a0\nmov oPos, v0", "a0 can only be used as a constant index"},
        {"vs.1.1\ndcl_position v0\nadd a0.x, c0, c0\nmov oPos, v0", "a0 is written only as a0.x by mov"},
        {"vs.1.1\ndcl_position v0\nmov r0, c[a0.x]\nmov oPos, v0", "a0 is used before it is written"},
        {"vs.1.1\ndcl_position v0\nmov a0.x, c0\nmov r0, c[a0.y + 1]\nmov oPos, v0",
         "relative addressing reads a0.x only"},
        {"vs.1.1\ndcl_position v0\nmov r0, c[a0.x + 1\nmov oPos, v0", "missing ']'"},
        {"vs.1.1\nmov oPos, v0", "v0 is read but not declared"},
        {"vs.1.1\ndcl_position v0\nmov oPos, r0", "r0 is read before it is written"},
        {"vs.1.1\ndcl_position v0\nmov r0.xy, v0\nmov oPos, r0", "r0 is read before it is written"},
        {"vs.1.1\ndcl_position v0\nmov r0.x, v0", "oPos is not written"},
        {"vs.1.1\ndcl_position v0\nmov oPos.xyz, v0", "oPos is not written"},
        {"vs.1.1\ndcl_position v0\nmad r0, v0, c0, c1\nmov oPos, r0",
         "mad reads more than one constant register"},
        {"vs.1.1\ndcl_position v0\ndcl_normal v1\nadd r0, v0, v1\nmov oPos, r0",
         "add reads more than one input register"},
        {"vs.1.1\ndcl_position v0\nmov r0.yx, v0\nmov oPos, v0", "write mask out of order"},
        {"vs.1.1\ndcl_position v0\nmov r0.q, v0\nmov oPos, v0", "bad component"},
        {"vs.1.1\ndcl_position v0\nmov -r0, v0\nmov oPos, v0", "a destination cannot be negated"},
        {"vs.1.1\ndcl_position v0\nmov r0, v0\nmov oPos, v0, v0", "'mov' takes 2 operands, not 3"},
        {"vs.1.1\ndcl_position v0\nmov r0,\nmov oPos, v0", "a register is missing"},
        {"vs.1.1\ndcl_position v0\nrcp r0, v0.xy\nmov oPos, v0", "'rcp' reads one component"},
        {"vs.1.1\ndcl_position v0\nm4x4 r0, v0, -c0\nmov oPos, v0", "the matrix of m4x4 cannot be negated"},
        {"vs.1.1\ndcl_position v0\nm4x4 r0.xy, v0, c0\nmov oPos, v0", "m4x4 writes 4 components"},
        {"vs.1.1\ndcl_position v0\nm4x4 r0, v0, c93\nmov oPos, v0", "the matrix of m4x4 runs past"},
        {"vs.1.1\ndcl_position v0\nmov r0, v0\nm4x4 r0, r0, c0\nmov oPos, v0",
         "cannot be one of its sources"},
        {"vs.1.1\ndcl_position v0\nfrc r0, v0\nmov oPos, v0", "frc writes .y or .xy only"},
        {"vs.1.1\ndcl_position v0\nmov oFog.y, v0\nmov oPos, v0", "oFog takes only .x"},
        {"vs.1.1\ndcl_position v0\ndcl_position v1\nmov oPos, v0", "'dcl_position' is declared twice"},
        {"vs.1.1\ndcl_position v0\ndcl_normal v0\nmov oPos, v0", "v0 is declared twice"},
        {"vs.1.1\ndcl_bogus v0\nmov oPos, c0", "unknown declaration 'dcl_bogus'"},
        {"vs.1.1\ndcl_texcoord16 v0\nmov oPos, c0", "usage index out of range"},
        {"vs.1.1\ndcl_position c0\nmov oPos, c0", "declares an input register"},
        {"vs.1.1\ndcl_position v0\nmov oPos, v0\ndcl_normal v1",
         "line 4: 'dcl_normal' comes after the first"},
        {"vs.1.1\ndef c0, 1, 2, 3\nmov oPos, c0", "'def' takes a constant register and four numbers"},
        {"vs.1.1\ndef c0, 1, 2, 3, x\nmov oPos, c0", "'x' is not a number"},
        {"vs.1.1\ndef c0, 1, 2, 3, inf\nmov oPos, c0", "'inf' is not a number"},
        {"vs.1.1\ndef c0, 1, 2, 3, 1e99\nmov oPos, c0", "'1e99' is not a number"},
        {"vs.1.1\ndef c0, 1, 2, 3, 4\ndef c0, 1, 2, 3, 4\nmov oPos, c0", "c0 is defined twice"},
        {"vs.1.1\nvs.1.1\nmov oPos, c0", "line 2: a second version line"},
        {"vs.1.1 extra\nmov oPos, c0", "unexpected text after the version"},
        {"vs.2.0\nmov oPos, c0", "does not begin with vs.1.1"},
        {"vs.1.1\nmov oPts, c0\nmov oPos, c0", "unknown register 'oPts'"},
    };
    for (const Refused& row : cases)
    {
        Assembled out = Assemble(row.text);
        EXPECT_EQ(out.result, D3DXERR_INVALIDDATA) << row.text;
        // A refusal must leave no words at all, so a caller can never go on with half a program.
        EXPECT_TRUE(out.words.empty()) << row.text;
        EXPECT_NE(out.errors.find(row.error), std::string::npos) << row.text << "\ngot: " << out.errors;
    }
    EXPECT_STREQ(D3DXGetErrorName(D3DXERR_INVALIDDATA), "D3DXERR_INVALIDDATA");
    EXPECT_STREQ(D3DXGetErrorName(D3D_OK), "D3D_OK");
}

TEST(ShaderAssembler, ReportsEveryFaultOnItsLine)
{
    // The assembler goes on after a fault and reports the later ones as well, counting lines from
    // 1 with the version line included. The whole message is compared, and the last line writes
    // oPos so that no complaint about a missing position joins the three.
    Assembled out = Assemble("vs.1.1\ndcl_position v0\nfoo r0\nmov r99, v0\nbar\nmov oPos, v0\n");
    EXPECT_EQ(out.result, D3DXERR_INVALIDDATA);
    EXPECT_EQ(out.errors, "line 3: unknown instruction 'foo'\n"
                          "line 4: register out of range: 'r99'\n"
                          "line 5: unknown instruction 'bar'\n");
}

TEST(ShaderAssembler, HostileTextGivesAnErrorNotACrash)
{
    const std::string start = "vs.1.1\ndcl_position v0\n";
    // A very long line: a long comment is fine, a long token is quoted short.
    Assembled longComment = Assemble(start + "mov oPos, v0 ; " + std::string(1 << 20, 'x') + "\n");
    EXPECT_EQ(longComment.result, D3D_OK) << longComment.errors;
    // An instruction name of 1,048,576 letters. The size limit on the message shows that the name
    // is shortened when quoted, so a huge input does not become a huge log.
    Assembled longToken = Assemble(start + std::string(1 << 20, 'q') + " r0, v0\nmov oPos, v0");
    EXPECT_EQ(longToken.result, D3DXERR_INVALIDDATA);
    EXPECT_LT(longToken.errors.size(), 200u);
    // The same length in an operand, which takes another way through the parser than an
    // instruction name does.
    Assembled longOperand = Assemble(start + "mov r0, " + std::string(1 << 20, '1') + "\nmov oPos, v0");
    EXPECT_EQ(longOperand.result, D3DXERR_INVALIDDATA);
    EXPECT_LT(longOperand.errors.size(), 200u);
    // 100,000 commas after r0 make 100,001 operands, all but the first empty. The list has to be
    // refused however long it grows.
    Assembled manyOperands = Assemble(start + "mov r0" + std::string(100000, ',') + "\nmov oPos, v0");
    EXPECT_EQ(manyOperands.result, D3DXERR_INVALIDDATA);

    // 10,000 instructions run far past the 128 slots.
    std::string many = start;
    for (int i = 0; i < 10000; ++i)
        many += "mov oPos, v0\n";
    Assembled tooMany = Assemble(many);
    EXPECT_EQ(tooMany.result, D3DXERR_INVALIDDATA);
    EXPECT_EQ(tooMany.errors, "line 131: more than 128 instruction slots\n");
    std::string exactly = start;
    // An m4x4 costs four slots although it is one line: 32 of them fill all 128. The nop added
    // below then needs a 129th, which shows that a nop is counted as well.
    for (int i = 0; i < 32; ++i)
        exactly += "m4x4 oPos, v0, c0\n";
    EXPECT_EQ(Assemble(exactly).result, D3D_OK);
    EXPECT_EQ(Assemble(exactly + "nop\n").result, D3DXERR_INVALIDDATA);

    // NUL bytes inside the length.
    std::string withNul = start + "mov oPos, v0\n";
    withNul[9] = '\0';
    Assembled nul = Assemble(withNul);
    EXPECT_EQ(nul.result, D3DXERR_INVALIDDATA);
    EXPECT_NE(nul.errors.find("line 2: the text holds a NUL byte"), std::string::npos) << nul.errors;
    Assembled allNul = Assemble(std::string(5000, '\0'));
    EXPECT_EQ(allNul.result, D3DXERR_INVALIDDATA);

    // Unterminated lines and text cut anywhere.
    EXPECT_EQ(Assemble(start + "mov oPos, v0").result, D3D_OK);
    const std::string whole = "vs.1.1\ndcl_position v0\nmov a0.x, c4.x\nm4x4 oPos, v0, c[a0.x + 10]\n";
    // The last cut drops nothing but the final line break and so leaves an acceptable text, while
    // a cut before the m4x4 leaves oPos unwritten. Both outcomes are met in this loop.
    for (size_t cut = 0; cut < whole.size(); ++cut)
    {
        std::vector<uint32_t> words;
        std::string errors;
        HRESULT result = D3DXAssembleShader(whole.data(), uint32_t(cut), words, errors);
        // Success and words go together: a failure gives none, and a success gives some.
        EXPECT_EQ(FAILED(result), words.empty()) << cut;
        if (FAILED(result))
        {
            EXPECT_FALSE(errors.empty()) << cut;
        }
    }

    // Many faults stop after a bounded report.
    std::string faults = start;
    // Each fault would give a line of at least 36 characters, over 180,000 in all. The limit below
    // holds only if the report ends early.
    for (int i = 0; i < 5000; ++i)
        faults += "bogus\n";
    Assembled report = Assemble(faults);
    EXPECT_EQ(report.result, D3DXERR_INVALIDDATA);
    EXPECT_NE(report.errors.find("too many errors, assembly stopped"), std::string::npos);
    EXPECT_LT(report.errors.size(), 4000u);

    // Every byte value in every place of a short text.
    const std::string base = "vs.1.1\ndcl_position v0\nmov r0.xy, -c[a0.x + 2].yx\n";
    for (size_t at = 0; at < base.size(); ++at)
        for (int value = 0; value < 256; value += 7)
        {
            std::string text = base;
            // Values above 127 become negative where char is signed, which upsets code that uses a
            // character directly as an index or hands it to the ctype functions.
            text[at] = char(value);
            std::vector<uint32_t> words;
            std::string errors;
            D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors);
        }
    std::vector<uint32_t> words;
    std::string errors;
    // A null text with a length is a wrong call, not a faulty text, and so has an error code of
    // its own; an empty text gives D3DXERR_INVALIDDATA instead.
    EXPECT_EQ(D3DXAssembleShader(nullptr, 10, words, errors), D3DERR_INVALIDCALL);
}

} // namespace
