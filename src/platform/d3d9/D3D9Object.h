// Reference counting shared by the back ends. A device keeps its bindings (current render target,
// depth surface, swap chain) apart from the public count, so Release answers what callers hold; an
// object goes when neither is left.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>

namespace platform
{

template <class Interface> class CountedObject : public Interface
{
public:
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override
    {
        if (m_references == 0)
            return 0;
        uint32_t left = --m_references;
        if (left == 0 && m_bindings == 0)
            delete this;
        return left;
    }
    void Bind() { ++m_bindings; }
    void Unbind()
    {
        if (m_bindings > 0 && --m_bindings == 0 && m_references == 0)
            delete this;
    }

protected:
    uint32_t m_references = 1;
    uint32_t m_bindings = 0;
};

// A part of another object (a texture's level) that lives as long as its container: the counts
// and bindings go to the container when there is one.
template <class Interface> class ContainedObject : public CountedObject<Interface>
{
public:
    explicit ContainedObject(IUnknown9* container = nullptr) : m_container(container) {}
    uint32_t AddRef() override
    {
        return m_container ? m_container->AddRef() : CountedObject<Interface>::AddRef();
    }
    uint32_t Release() override
    {
        return m_container ? m_container->Release() : CountedObject<Interface>::Release();
    }
    // A bound texture level keeps its texture alive.
    void Bind()
    {
        if (m_container)
            m_container->AddRef();
        else
            CountedObject<Interface>::Bind();
    }
    void Unbind()
    {
        if (m_container)
            m_container->Release();
        else
            CountedObject<Interface>::Unbind();
    }

protected:
    IUnknown9* m_container = nullptr;
};

// Swaps a bound object for another, keeping the binding counts right.
template <class T> void Rebind(T*& slot, T* object)
{
    if (slot == object)
        return;
    if (object)
        object->Bind();
    if (slot)
        slot->Unbind();
    slot = object;
}

} // namespace platform
