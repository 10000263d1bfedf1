/*
 * Stores trees of button sound cues as length-prefixed binary records and hands a loaded tree's
 * cues to live buttons. Reading and writing are matching recursions over one field order, so a
 * field added on one side has to be added at the same place on the other. The stream helpers
 * report failure only by returning false, which travels up to the two file functions; these open
 * and close the stream and do the logging. Applying is a separate step that walks the entry tree
 * and the element tree together.
 */
#include "ui/ButtonSounds.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "ui/UIButton.h"
#include "ui/UIContainer.h"

#include <strings.h>

namespace
{

bool ReadByte(CIOStream& stream, uint8_t& value)
{
    return stream.Read(&value, 1, 1) == 1;
}

bool ReadString(CIOStream& stream, std::string& out)
{
    uint32_t length = 0;
    // The length is compared with the bytes left before the string is sized, so a corrupt value
    // such as 0xFFFFFFFF fails here instead of asking for 4 GB.
    if (!SerializeUInt32(length, stream, false) || length > stream.GetBytesLeft())
        return false;
    out.assign(length, '\0');
    return length == 0 || stream.Read(out.data(), 1, length) == length;
}

bool ReadList(CIOStream& stream, std::vector<UIButtonSoundEntry>& out, int32_t depth)
{
    // The root list has depth 0 and a nested container adds one, so a list at depth 32 still loads
    // and one at 33 fails. This bounds the recursion whatever the file holds.
    if (depth > BUTTON_SOUND_MAX_DEPTH)
        return false;
    uint16_t count = 0;
    if (!SerializeUInt16(count, stream, false))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Every entry takes at least its kind and its ID's length.
        if (stream.GetBytesLeft() < 5)
            return false;
        UIButtonSoundEntry entry;
        if (!ReadByte(stream, entry.m_kind) || !ReadString(stream, entry.m_id))
            return false;
        if (entry.m_kind == BUTTON_SOUND_CONTAINER)
        {
            if (!ReadList(stream, entry.m_children, depth + 1))
                return false;
        }
        else if (entry.m_kind == BUTTON_SOUND_BUTTON)
        {
            uint8_t selectLoops = 0;
            uint8_t overLoops = 0;
            if (!ReadByte(stream, selectLoops) || !ReadString(stream, entry.m_select) ||
                !ReadByte(stream, overLoops) || !ReadString(stream, entry.m_over) ||
                !ReadString(stream, entry.m_out) || !ReadString(stream, entry.m_deselect))
                return false;
            entry.m_selectLoops = selectLoops != 0;
            entry.m_overLoops = overLoops != 0;
        }
        // An entry joins the list only when complete, but entries before a damaged one stay in
        // out; ReadButtonSoundFile clears them.
        out.push_back(std::move(entry));
    }
    return true;
}

bool WriteString(CIOStream& stream, const std::string& text)
{
    uint32_t length = uint32_t(text.size());
    return SerializeUInt32(length, stream, true) && (length == 0 || stream.Write(text.data(), 1, length));
}

bool WriteList(CIOStream& stream, const std::vector<UIButtonSoundEntry>& entries)
{
    // The cast can wrap, 65536 entries giving 0, so the full size is tested before the count is
    // written.
    uint16_t count = uint16_t(entries.size());
    if (entries.size() > 0xFFFF || !SerializeUInt16(count, stream, true))
        return false;
    for (const UIButtonSoundEntry& entry : entries)
    {
        if (!stream.Write(&entry.m_kind, 1, 1) || !WriteString(stream, entry.m_id))
            return false;
        if (entry.m_kind == BUTTON_SOUND_CONTAINER && !WriteList(stream, entry.m_children))
            return false;
        if (entry.m_kind == BUTTON_SOUND_BUTTON)
        {
            const uint8_t selectLoops = entry.m_selectLoops ? 1 : 0;
            const uint8_t overLoops = entry.m_overLoops ? 1 : 0;
            if (!stream.Write(&selectLoops, 1, 1) || !WriteString(stream, entry.m_select) ||
                !stream.Write(&overLoops, 1, 1) || !WriteString(stream, entry.m_over) ||
                !WriteString(stream, entry.m_out) || !WriteString(stream, entry.m_deselect))
                return false;
        }
    }
    return true;
}

} // namespace

std::string ButtonSoundPathForMesh(const char* meshPath)
{
    if (!meshPath)
        return std::string();
    const std::string path = meshPath;
    // Adding 5 to i, rather than subtracting it from the size, keeps paths shorter than five
    // characters from wrapping the unsigned arithmetic. "ui/Menu.MESH.bak" gives "ui/Menu.bsnd".
    for (size_t i = 0; i + 5 <= path.size(); ++i)
        if (strncasecmp(path.c_str() + i, ".mesh", 5) == 0)
            return path.substr(0, i) + ".bsnd";
    return std::string();
}

bool ReadButtonSoundFile(const char* path, std::vector<UIButtonSoundEntry>& out)
{
    // Clearing comes before the early returns, so entries from an earlier load do not survive a
    // failed one.
    out.clear();
    if (!path || !*path)
        return false;
    CFileIOStream stream;
    stream.Open(path, false);
    if (!stream.IsOpen())
        return false;
    uint16_t header = 0;
    bool ok = SerializeUInt16(header, stream, false);
    if (ok && header != 0)
        ok = ReadList(stream, out, 0);
    stream.Close();
    if (!ok)
    {
        out.clear();
        DebugPrintf("C3DUIManager: button-sound file '%s' is damaged; its buttons stay silent\n", path);
    }
    return ok;
}

bool WriteButtonSoundFile(const char* path, const std::vector<UIButtonSoundEntry>& entries, uint16_t headerWord)
{
    if (!path || !*path)
        return false;
    CFileIOStream stream;
    stream.Open(path, true);
    if (!stream.IsOpen())
        return false;
    bool ok = SerializeUInt16(headerWord, stream, true);
    if (ok && headerWord != 0)
        ok = WriteList(stream, entries);
    // Close stands first in the expression so that it runs even after a failed write; with the
    // operands swapped, a false ok would skip it. Its own result counts towards success too.
    ok = stream.Close() && ok;
    if (!ok)
        DebugPrintf("C3DUIManager: could not write button-sound file '%s'\n", path);
    return ok;
}

void ApplyButtonSounds(CBaseUIContainer* container, const std::vector<UIButtonSoundEntry>& entries)
{
    if (!container)
        return;
    for (const UIButtonSoundEntry& entry : entries)
    {
        // IDs are resolved from the container of the current list, so the same ID may occur in
        // different containers. An ID that finds nothing, or an element of another type, makes the
        // casts below yield null and the entry is skipped.
        C3DUIElement* element = container->FindElement(entry.m_id.c_str());
        if (entry.m_kind == BUTTON_SOUND_CONTAINER)
        {
            if (auto* child = dynamic_cast<C3DUIContainer*>(element))
                ApplyButtonSounds(child, entry.m_children);
        }
        else if (entry.m_kind == BUTTON_SOUND_BUTTON)
        {
            if (auto* button = dynamic_cast<C3DUIButton*>(element))
            {
                button->SetSelectSoundByName(entry.m_select.c_str(), entry.m_selectLoops);
                button->SetOverSoundByName(entry.m_over.c_str(), entry.m_overLoops);
                button->SetOutSoundByName(entry.m_out.c_str());
                button->SetDeselectSoundByName(entry.m_deselect.c_str());
            }
        }
    }
}
