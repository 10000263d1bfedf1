/*
 * Stores elements by class name and creates them again through a registry of factories. Registrars
 * enter themselves in the registry when constructed and leave it when destroyed.
 * SerializeElementPointer writes a presence byte, the name and the element's data; when reading,
 * it passes the name to CreateSaveableElement and lets the new object read itself. The registry is
 * one global map without a lock, created by the first registrar.
 */
#include "core/SaveableElement.h"

#include "core/IOStream.h"
#include "core/Serialize.h"
#include "core/StringUtils.h"

#include <strings.h>
#include <unordered_map>

namespace
{

constexpr uint8_t ELEMENT_NO_ID = 0x80;

// Must ignore case just as NoCaseEqual does: names that compare equal have to hash alike, or
// lookups would miss them.
struct NoCaseHash
{
    size_t operator()(const std::string& name) const { return HashStringNoCase(name.c_str()); }
};

struct NoCaseEqual
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return ::strcasecmp(a.c_str(), b.c_str()) == 0;
    }
};

using Registry = std::unordered_map<std::string, CSaveableRegistrar*, NoCaseHash, NoCaseEqual>;

// A plain pointer, constant-initialised: registrars running before or after every other static
// object (at start-up and at exit) always find it in a known state.
Registry* g_registry = nullptr;

} // namespace

bool CSaveableElement::Serialize(CIOStream& stream, bool bWrite)
{
    // When writing, the flag follows from the id; when reading, the stream's byte replaces it. A
    // flags byte with any other bit set fails the read.
    uint8_t flags = m_elementId == 0 ? ELEMENT_NO_ID : 0x00;
    if (!SerializeByteArray(&flags, 1, stream, bWrite) || (flags & ~ELEMENT_NO_ID) != 0)
        return false;
    if (flags & ELEMENT_NO_ID)
    {
        m_elementId = 0;
        return true;
    }
    return SerializeUInt32(m_elementId, stream, bWrite);
}

CSaveableRegistrar::CSaveableRegistrar(const char* className, SaveableFactory factory)
    : m_name(className ? className : ""), m_factory(factory)
{
    if (g_registry)
    {
        auto found = g_registry->find(m_name);
        if (found != g_registry->end())
        {
            // A registrar without a factory only holds the name until one with a factory takes its
            // place.
            if (found->second->m_factory)
                return;
            found->second = this;
            return;
        }
    }
    else
    {
        g_registry = new Registry();
    }
    g_registry->emplace(m_name, this);
}

CSaveableRegistrar::~CSaveableRegistrar()
{
    if (!g_registry)
        return;
    auto found = g_registry->find(m_name);
    // A registrar that lost its name to another must not remove the winner's entry.
    if (found == g_registry->end() || found->second != this)
        return;
    g_registry->erase(found);
    if (g_registry->empty())
        DestroySaveableRegistry();
}

std::unique_ptr<CSaveableElement> CreateSaveableElement(const char* className)
{
    // Checked before the lookup, which builds a std::string from the name and cannot take null.
    if (!g_registry || !className)
        return nullptr;
    auto found = g_registry->find(className);
    if (found == g_registry->end() || !found->second->GetFactory())
        return nullptr;
    return std::unique_ptr<CSaveableElement>(found->second->GetFactory()());
}

void DestroySaveableRegistry()
{
    delete g_registry;
    g_registry = nullptr;
}

bool SerializeElementPointer(std::unique_ptr<CSaveableElement>& element, CIOStream& stream, bool bWrite)
{
    // Taken before the reset below. A reader treats any nonzero byte as present.
    uint8_t present = element ? 1 : 0;
    if (!bWrite)
        element.reset();
    bool transferred = SerializeByteArray(&present, 1, stream, bWrite);
    if (!transferred || present == 0)
        return transferred;

    std::string className;
    if (bWrite && element->GetTypeName())
        className = element->GetTypeName();
    bool ok = SerializeString(className, stream, bWrite);
    // An element without a type name is stored as present with an empty name and no data, and
    // reads back as null with success.
    if (!ok || className.empty())
        return ok;
    if (bWrite)
        return element->Serialize(stream, true);

    std::unique_ptr<CSaveableElement> created = CreateSaveableElement(className.c_str());
    if (!created)
        return false;
    // The new object stays local until it is read whole, so a failure destroys it and leaves the
    // caller's pointer null.
    created->PreLoad();
    if (!created->Serialize(stream, false))
        return false;
    created->PostLoad();
    element = std::move(created);
    return true;
}
