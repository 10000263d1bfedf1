/*
 * Reads and rewrites container files, which hold a header, a directory of fixed-size entries and
 * then the entries' data, and turns references to a file or an entry into byte ranges. Readers
 * pass through a header check that bounds the entry count by the file size before any entry is
 * read. An update parses the old container whole in memory, merges the new entries, lays
 * everything out again and only then replaces the file. A CFileReference looks its range up on
 * first use and keeps the answer until it is set again or written through.
 */
#include "core/MobFile.h"

#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Reads the header and checks that the directory it announces fits in the file, so that a corrupt
// count never drives a long loop or a huge allocation.
bool ReadMobHeader(CIOStream& stream, uint64_t fileSize, const char* path, MobHeader& header)
{
    if (!SerializeMobHeader(header, stream, false))
    {
        DebugPrintf("MobFile: '%s' is too short for a container header.\n", path);
        return false;
    }
    uint32_t entrySize = MobEntrySize(header.version);
    if (entrySize == 0)
    {
        DebugPrintf("MobFile: '%s' has unknown container version %u.\n", path, header.version);
        return false;
    }
    // Computed in 64 bits, so a huge count cannot wrap round to a small directory size and pass.
    if (MOB_HEADER_SIZE + uint64_t(entrySize) * header.count > fileSize)
    {
        DebugPrintf("MobFile: '%s' announces %u entries, more than the file holds.\n", path, header.count);
        return false;
    }
    return true;
}

bool EntryFits(const MobEntry& entry, uint64_t fileSize)
{
    // An empty entry fits whatever its offset says. The sum is 64 bits wide: offset 0xFFFFFFF0
    // plus size 0x20 would wrap to 0x10 in 32 bits and seem to fit.
    return entry.size == 0 || uint64_t(entry.offset) + entry.size <= fileSize;
}

// Opens a container for reading and reads its header; false (quietly) when the file is missing.
bool OpenMobFile(const char* path, CFileIOStream& stream, MobHeader& header)
{
    if (!path || !FileExists(path))
        return false;
    stream.Open(path, false);
    if (!stream.IsOpen())
        return false;
    // A refused header leaves the stream open; closing it is up to the caller or the stream's
    // owner.
    return ReadMobHeader(stream, stream.GetSize(), path, header);
}

int32_t ParseNumber(const char* text)
{
    // Stops at the first character that is not part of the number, so "12$3" gives 12, and text
    // without a number gives 0. Values out of range are clamped to the nearest limit.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

} // namespace

uint32_t MobEntrySize(uint32_t version)
{
    switch (version)
    {
    case 1:
        return MOB_ENTRY_SIZE_V1;
    case 2:
        return MOB_ENTRY_SIZE;
    default:
        // Zero marks an unknown version, which ReadMobHeader refuses.
        return 0;
    }
}

bool SerializeMobHeader(MobHeader& header, CIOStream& stream, bool bWrite)
{
    // One routine serves both directions, so the field order on reading and writing cannot drift
    // apart.
    return SerializeUInt32(header.version, stream, bWrite) && SerializeUInt32(header.count, stream, bWrite);
}

bool SerializeMobEntry(MobEntry& entry, CIOStream& stream, bool bWrite, uint32_t version)
{
    // An unknown version transfers nothing yet reports success, so the version has to be checked
    // beforehand, as ReadMobHeader does.
    if (version != 1 && version != 2)
        return true;
    // Version 1 records carry no type: entry.type keeps the value it had before the call.
    if (version == 2 && !SerializeUInt32(entry.type, stream, bWrite))
        return false;
    if (!SerializeByteArray(entry.name, MOB_NAME_SIZE, stream, bWrite))
        return false;
    if (!bWrite)
        entry.name[MOB_NAME_SIZE - 1] = '\0'; // a name without its NUL is cut, never overrun
    return SerializeUInt32(entry.id, stream, bWrite) && SerializeUInt32(entry.offset, stream, bWrite) &&
           SerializeUInt32(entry.size, stream, bWrite);
}

uint32_t CountMobEntries(const char* path, int32_t type)
{
    CFileIOStream stream;
    MobHeader header;
    if (!OpenMobFile(path, stream, header))
        return 0;
    // Type -1 means any type, and the header's count answers that without reading the directory.
    if (type == -1)
        return header.count;
    uint32_t matching = 0;
    for (uint32_t i = 0; i < header.count; ++i)
    {
        MobEntry entry;
        // A directory that breaks off gives 0, not the matches counted so far.
        if (!SerializeMobEntry(entry, stream, false, header.version))
            return 0;
        if (entry.type == type)
            ++matching;
    }
    return matching;
}

// On success the stream stays open, positioned just after the directory. Only the records are read
// here; whether an entry's bytes lie within the file is CheckMobEntry's test.
bool ReadMobDirectory(const char* path, CFileIOStream& stream, std::vector<MobEntry>& entries)
{
    entries.clear();
    MobHeader header;
    if (!OpenMobFile(path, stream, header))
    {
        // The stream may already be open when the header was the reason for the failure.
        stream.Close();
        return false;
    }
    // The header was checked against the file's size: the count cannot outgrow what the file holds.
    entries.resize(header.count);
    for (MobEntry& entry : entries)
    {
        if (!SerializeMobEntry(entry, stream, false, header.version))
        {
            entries.clear();
            stream.Close();
            return false;
        }
    }
    return true;
}

bool CheckMobEntry(const char* path, uint32_t index, const MobEntry& entry, uint64_t fileSize)
{
    if (EntryFits(entry, fileSize))
        return true;
    DebugPrintf("MobFile: entry %u of '%s' lies past the end of the file.\n", index, path);
    return false;
}

bool FindMobEntry(const char* path, int32_t n, int32_t type, uint32_t& outOffset, uint32_t& outSize,
                  int32_t& outCounter)
{
    // Set first, so every failure leaves no offset and a size of 0.
    outOffset = MOB_NO_OFFSET;
    outSize = 0;
    outCounter = 0;
    CFileIOStream stream;
    MobHeader header;
    if (!OpenMobFile(path, stream, header) || header.count == 0)
        return false;
    uint64_t fileSize = stream.GetSize();
    for (uint32_t i = 0; i < header.count; ++i)
    {
        MobEntry entry;
        if (!SerializeMobEntry(entry, stream, false, header.version))
            return false;
        if (type != -1 && entry.type != type)
            continue;
        // n counts from 0 among entries of the wanted type only. With types 5, 7, 5, a search for
        // n = 1 and type 5 skips the second entry, returns the third and leaves outCounter at 2.
        // When n is too high, outCounter ends as the number of matches.
        if (outCounter++ != n)
            continue;
        if (!CheckMobEntry(path, i, entry, fileSize))
            return false;
        outOffset = entry.offset;
        outSize = entry.size;
        return true;
    }
    return false;
}

bool WriteMobDirectory(CIOStream& stream, MobEntry* entries, uint32_t count, const void* const* data)
{
    // Data follows the directory without gaps, in entry order. Sizes 10, 0 and 5 put the first
    // entry's data right after the directory and both others 10 bytes later. The caller's entries
    // receive these offsets even when the write is then refused.
    uint64_t offset = MOB_HEADER_SIZE + uint64_t(MOB_ENTRY_SIZE) * count;
    bool dataMissing = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        entries[i].offset = uint32_t(offset);
        offset += entries[i].size;
        dataMissing |= entries[i].size > 0 && (!data || !data[i]);
    }
    // The total is kept in 64 bits, so offsets cut to 32 bits in the loop are caught here before
    // anything is written.
    if (offset > UINT32_MAX)
    {
        DebugPrintf("MobFile: a container of %u entries cannot hold more than 4 GB.\n", count);
        return false;
    }
    // Checked before the first byte goes out. A null data array is accepted when every entry is
    // empty.
    if (!stream.IsOpen() || dataMissing)
        return false;

    MobHeader header{MOB_VERSION, count};
    bool ok = SerializeMobHeader(header, stream, true);
    for (uint32_t i = 0; i < count; ++i)
        ok = SerializeMobEntry(entries[i], stream, true, MOB_VERSION) && ok;
    for (uint32_t i = 0; i < count; ++i)
        ok = (entries[i].size == 0 || stream.Write(data[i], 1, entries[i].size)) && ok;
    return ok;
}

namespace
{

// The directory of a container loaded whole, with each entry's data pointing into the buffer. False
// when any record or any entry's bytes are not all there.
bool ParseWholeContainer(const char* path, const char* bytes, uint32_t size, std::vector<MobEntry>& entries,
                         std::vector<const void*>& entryData)
{
    // The memory stream takes its length as a signed 32-bit number.
    if (size > INT32_MAX)
        return false;
    CMemoryIOStream stream;
    stream.SetBuffer(bytes, int32_t(size), false);
    MobHeader header;
    if (!ReadMobHeader(stream, size, path, header))
        return false;
    entries.resize(header.count);
    entryData.resize(header.count, nullptr);
    for (uint32_t i = 0; i < header.count; ++i)
    {
        MobEntry& entry = entries[i];
        if (!SerializeMobEntry(entry, stream, false, header.version))
            return false;
        if (!EntryFits(entry, size))
        {
            DebugPrintf("MobFile: entry %u of '%s' lies past the end of the file.\n", i, path);
            return false;
        }
        // Points into the caller's buffer, which must outlive every use of entryData.
        if (entry.size > 0)
            entryData[i] = bytes + entry.offset;
    }
    return true;
}

} // namespace

bool UpdateMobFile(const char* path, uint32_t count, const void* const* data, const uint32_t* sizes,
                   const int32_t* ids, const char* const* names, const int32_t* types)
{
    if (!path || (count > 0 && (!data || !sizes || !ids)))
        return false;

    // The old container is read whole, and every entry must be there before anything is rewritten.
    std::vector<MobEntry> entries;
    std::vector<const void*> entryData;
    char* old = nullptr;
    uint32_t oldSize = 0;
    // A missing file is no error: the update then starts from an empty directory and creates the
    // container. An existing file that cannot be loaded or parsed stops the update.
    if (FileExists(path))
    {
        old = FileLoad(path, &oldSize);
        if (!old)
            return false;
        // An existing file of zero bytes is taken as a container without entries.
        if (oldSize > 0 && !ParseWholeContainer(path, old, oldSize, entries, entryData))
        {
            DebugPrintf("MobFile: '%s' left unchanged.\n", path);
            FileFreeBuffer(old);
            return false;
        }
    }

    for (uint32_t i = 0; i < count; ++i)
    {
        int32_t type = types ? types[i] : -1;
        size_t chosen = 0;
        // An entry is replaced when both id and type match, otherwise a new one is appended.
        // Entries added earlier in this call are searched too, so for a repeated pair the last one
        // wins.
        while (chosen < entries.size() && !(entries[chosen].id == ids[i] && entries[chosen].type == type))
            ++chosen;
        if (chosen == entries.size())
        {
            entries.emplace_back();
            entryData.push_back(nullptr);
        }
        MobEntry& entry = entries[chosen];
        // Only a placeholder: WriteMobDirectory assigns every offset anew.
        entry.offset = 0;
        entry.size = sizes[i];
        entry.id = ids[i];
        entry.type = type;
        // Without a names array a replaced entry keeps its old name; a null element in the array
        // clears it.
        if (names)
        {
            // Zeroing the whole field and copying at most MOB_NAME_SIZE - 1 characters keeps the
            // name terminated and its unused bytes zero.
            std::memset(entry.name, 0, MOB_NAME_SIZE);
            if (names[i])
                std::strncpy(entry.name, names[i], MOB_NAME_SIZE - 1);
        }
        entryData[chosen] = data[i];
    }

    CMemoryIOStream written;
    bool ok = WriteMobDirectory(written, entries.data(), uint32_t(entries.size()), entryData.data());
    // FileWrite replaces the container only once the new one is complete beside it.
    ok = ok && FileWrite(path, written.GetBuffer(), written.GetSize(), 0, false, true);
    // Must wait until the new container is built, since the data of untouched entries still points
    // into the old buffer.
    FileFreeBuffer(old);
    return ok;
}

void CFileReference::Set(const char* path, int32_t index, int32_t type)
{
    m_path = path ? path : "";
    m_index = index;
    m_type = type;
    m_offset = 0;
    m_size = 0;
    // Valid only means not yet refused; the file is first looked at in Resolve.
    m_valid = true;
    m_resolved = false;
}

void CFileReference::SetRange(const char* path, uint32_t offset, uint32_t size)
{
    m_path = path ? path : "";
    m_index = -1;
    m_type = -1;
    m_offset = offset;
    m_size = size;
    m_valid = true;
    // The range is taken as given, so Resolve returns true without touching the file.
    m_resolved = true;
}

bool CFileReference::Resolve()
{
    // A failed lookup clears m_valid, so later calls fail here at once until the reference is set
    // again or written through.
    if (!m_valid)
    {
        m_resolved = false;
        return false;
    }
    if (m_resolved)
        return true;
    const char* path = m_path.c_str();
    // A known size with m_resolved off is a fixed range after a write: it is not looked up again,
    // only tested against the file's present size.
    if (m_size != 0)
    {
        m_resolved = FileGetSize(path) >= uint64_t(m_offset) + m_size;
        m_valid = m_resolved;
        return m_resolved;
    }
    // No index means the whole file; an empty file counts as a failure.
    if (m_index == -1)
    {
        m_offset = 0;
        m_size = FileGetSize(path);
        m_resolved = m_size != 0;
        m_valid = m_resolved;
        return m_resolved;
    }
    int32_t counter = 0;
    m_resolved = FindMobEntry(path, m_index, m_type, m_offset, m_size, counter);
    m_valid = m_resolved;
    return m_resolved;
}

uint32_t CFileReference::GetOffset()
{
    return Resolve() ? m_offset : MOB_NO_OFFSET;
}

bool CFileReference::OpenStream(CFileIOStream& stream)
{
    if (!Resolve())
        return false;
    stream.Open(m_path.c_str(), false);
    if (!stream.IsOpen())
        return false;
    // An offset of 0 needs no seek. Nothing stops reads at the end of the range, so the reader has
    // to keep to the size itself.
    if (m_offset == 0 || m_offset == MOB_NO_OFFSET)
        return true;
    if (m_offset > INT32_MAX || !stream.Seek(int32_t(m_offset), STREAM_SEEK_START))
    {
        stream.Close();
        return false;
    }
    return true;
}

char* CFileReference::LoadData(uint32_t* outSize)
{
    if (!Resolve())
        return nullptr;
    return FileLoadCached(m_path.c_str(), outSize, m_offset, m_size);
}

bool CFileReference::WriteData(const void* buffer, uint32_t size)
{
    bool ok;
    if (m_index == -1)
    {
        ok = FileWrite(m_path.c_str(), buffer, size, 0, true, true);
    }
    else
    {
        // The other entries are carried over, and with no names passed a replaced entry keeps its
        // name.
        ok = UpdateMobFile(m_path.c_str(), 1, &buffer, &size, &m_index, nullptr, &m_type);
    }
    if (!ok)
        return false;
    // The entry may have moved and the file changed size: find the range again, except for a fixed
    // range, which only has to fit.
    if (m_index != -1 || m_offset == 0)
    {
        // A size of 0 sends Resolve back to the whole file or the directory instead of the
        // fixed-range test.
        m_offset = 0;
        m_size = 0;
    }
    // An earlier failed lookup, say because the file did not exist yet, must not outlast a write
    // that succeeded.
    m_valid = true;
    m_resolved = false;
    // The result is left out of the return value, which tells only that the write succeeded. A
    // range that cannot be found again leaves m_valid false.
    Resolve();
    return true;
}

void ParseFileReference(const char* text, CFileReference& out)
{
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    // From the end: the first '#' or '@' above position 0 ends the name. A '$' counts only after
    // the '#', and the earliest one after it gives the type.
    size_t marker = 0;
    for (size_t i = length; i-- > 1;)
    {
        if (text[i] == '#' || text[i] == '@')
        {
            marker = i;
            break;
        }
    }
    if (marker == 0)
    {
        // Text without a marker names a whole file, and so does one whose only marker is its first
        // character, as in "#3".
        out.Set(text, -1, -1);
        return;
    }
    std::string name(text, marker);
    const char* number = text + marker + 1;
    if (text[marker] == '@')
    {
        uint32_t offset = uint32_t(ParseNumber(number));
        // "name@0" is the same as the plain name, a reference to the whole file.
        if (offset != 0)
            out.SetRange(name.c_str(), offset, 1);
        else
            out.Set(name.c_str(), -1, -1);
        return;
    }
    const char* dollar = std::strchr(number, '$');
    // "a.mob#3$7" gives index 3 and type 7, and "a.mob#3" gives type -1, meaning any. The index
    // needs no cutting out, as ParseNumber stops at the "$".
    out.Set(name.c_str(), ParseNumber(number), dollar ? ParseNumber(dollar + 1) : -1);
}

// Writes the form ParseFileReference reads. An invalid reference leaves out as it was.
void FormatFileReference(CFileReference& reference, std::string& out)
{
    if (!reference.IsValid())
        return;
    out = reference.GetPath();
    char number[16];
    if (reference.GetIndex() == -1)
    {
        // May resolve the reference and so change it, which is why it is not taken as const.
        uint32_t offset = reference.GetOffset();
        if (offset != 0)
        {
            // Offsets above INT32_MAX come out negative and still read back: 4294967291 is written
            // as "@-5", and the parser's cast to unsigned restores it.
            std::snprintf(number, sizeof(number), "@%d", int32_t(offset));
            out += number;
        }
        return;
    }
    std::snprintf(number, sizeof(number), "#%d", reference.GetIndex());
    out += number;
    if (reference.GetType() != -1)
    {
        std::snprintf(number, sizeof(number), "$%d", reference.GetType());
        out += number;
    }
}
