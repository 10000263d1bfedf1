// The D3DX vertex-shader assembler: version 1.1 assembly text into the device's program encoding
// (platform/d3d9/VertexProgram.h). Any text is safe to hand it: a fault gives an error code and
// the messages, one line each ("line 3: ..."), and leaves the program empty.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform
{

// What the assembler reads: the "vs.1.1" (or "vs.1.0") line first, then dcl_<usage><n> lines and
// def lines, then at most 128 instruction slots. Comments run from "//" or ";" to the line's end.
// The length counts the text's bytes; a NUL byte inside it is an error.
HRESULT D3DXAssembleShader(const char* text, uint32_t length, std::vector<uint32_t>& program,
                           std::string& errors);

// The name of a result code of the assembler ("D3DXERR_INVALIDDATA", "D3D_OK", ...).
const char* D3DXGetErrorName(HRESULT result);

} // namespace platform
