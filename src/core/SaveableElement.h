// Elements stored inside mesh, level and terrain streams, and the registry of their classes by name
// that lets a record own an element of any registered class (the class name is stored, the reader
// creates the object by name). Registrars are static objects; the registry lives from the first
// registration until DestroySaveableRegistry or the last registrar leaves, whichever comes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CIOStream;

class CSaveableElement
{
public:
    virtual ~CSaveableElement() = default;
    // The id block: a flags byte (0x80: no id) and, when an id is set, the id. Subclasses call it
    // first and follow with their own fields.
    virtual bool Serialize(CIOStream& stream, bool bWrite);
    // The registered class name; null for classes that are never stored by name.
    virtual const char* GetTypeName() const { return nullptr; }
    // Around reading an element created by name; PostLoad only after a successful read.
    virtual void PreLoad() {}
    virtual void PostLoad() {}

    int32_t GetElementId() const { return m_elementId; }
    void SetElementId(int32_t id) { m_elementId = id; }

private:
    int32_t m_elementId = 0; // 0: none
};

using SaveableFactory = CSaveableElement* (*)();

// Registers a class under its name while it lives; the first registration of a name wins.
class CSaveableRegistrar
{
public:
    CSaveableRegistrar(const char* className, SaveableFactory factory);
    ~CSaveableRegistrar();
    CSaveableRegistrar(const CSaveableRegistrar&) = delete;
    CSaveableRegistrar& operator=(const CSaveableRegistrar&) = delete;

    const std::string& GetName() const { return m_name; }
    SaveableFactory GetFactory() const { return m_factory; }

private:
    std::string m_name;
    SaveableFactory m_factory;
};

// A new, empty element of the class registered under the name (case ignored); null when unknown.
std::unique_ptr<CSaveableElement> CreateSaveableElement(const char* className);
// Deletes the registry; later lookups find nothing. The world's destructor calls it.
void DestroySaveableRegistry();

// A presence byte, the class name and the element's own data. Reading replaces the element: with
// the element read whole, or with null on any failure.
bool SerializeElementPointer(std::unique_ptr<CSaveableElement>& element, CIOStream& stream, bool bWrite);
