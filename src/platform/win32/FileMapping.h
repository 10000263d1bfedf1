// A read-only view of a whole file, mapped once and shared by whoever holds it: the bytes stay
// valid while any holder keeps the mapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform
{

class FileMapping
{
public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps an existing file (through the path resolver); false when it cannot be opened or mapped.
    bool Open(const char* path);
    // A private view: writes change only this process's copy of the pages, never the file.
    bool OpenCopyOnWrite(const char* path);
    void Close();
    const uint8_t* GetData() const { return m_data; }
    // The writable bytes of a copy-on-write view; null for a shared read-only one.
    uint8_t* GetWritableData() const { return m_bCopyOnWrite ? const_cast<uint8_t*>(m_data) : nullptr; }
    size_t GetSize() const { return m_size; }
    bool IsOpen() const { return m_data != nullptr; }

private:
    bool Map(const char* path, bool bCopyOnWrite);

    const uint8_t* m_data = nullptr;
    bool m_bCopyOnWrite = false;
    size_t m_size = 0;
};

} // namespace platform
