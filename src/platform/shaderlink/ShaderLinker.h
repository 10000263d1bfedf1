#pragma once
// Vertex-shader linker: joins small vs.1.1 fragments, written over named values and constants,
// into one program with registers allocated. Fragments come from text files (format in
// ShaderLinker.cpp).
#include <cstdint>

namespace platform
{

// Text of a linked program; released by its owner.
class IShaderLinkerText
{
public:
    virtual ~IShaderLinkerText() = default;
    virtual void Release() = 0;
    virtual const char* GetText() = 0;
};

class IShaderLinker
{
public:
    virtual ~IShaderLinker() = default;
    virtual void Release() = 0;
    // Adds the fragments of one file's contents; 0 on success.
    virtual int32_t AddFragments(const void* data, uint32_t size) = 0;
    // Ids count from 1; an unknown name answers -1 and leaves *id untouched.
    virtual int32_t GetFragmentID(const char* name, uint32_t* id) = 0;
    virtual int32_t GetConstantID(const char* name, uint32_t* id) = 0;
    // The next link places no constant in registers first..last (inclusive); the link ends the
    // reservation.
    virtual int32_t ReserveConstantRange(uint32_t first, uint32_t last) = 0;
    // fragmentIds is zero-terminated; a negative answer is a failure.
    virtual int32_t LinkShader(const uint32_t* fragmentIds, uint32_t* result, uint32_t flags) = 0;
    // Text of the last link; negative when it failed.
    virtual int32_t GetShaderText(IShaderLinkerText** text) = 0;
    // Register of a constant's element in the last link, -1 when the link does not use it.
    virtual int32_t GetConstantRegister(uint32_t constantId, uint32_t element, int32_t* reg) = 0;
};

IShaderLinker* CreateLinker(uint32_t a, uint32_t b); // called as (0, 1)

} // namespace platform
