// The text form of parameter values: nested braces of "key = value" lines ended by CR LF, one tab
// per level of nesting. The writers and readers of records, vectors and polymorphic values live in
// ParamText.cpp; the one-line forms of the scalars in BasicParamDefs.cpp. No reader ever fails.
#pragma once

#include "params/ParamDef.h"

#include <string>

// Appends the file form: the type name, " = ", the value written at indent 0, then "\r\n\r\n".
void WriteParamText(const CParamDef& def, void* data, std::string& out);
// Appends count tabs.
void AppendIndent(std::string& out, int32_t count);
