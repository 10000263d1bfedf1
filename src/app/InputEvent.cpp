/*
 * Keeps the consumed state shared between an event and the group it belongs to, and points copied
 * events at their new group.
 */
#include "app/InputEvent.h"

bool CInputEvent::IsConsumed() const
{
    return (m_flags & INPUT_FLAG_CONSUMED) != 0 || (m_owner && m_owner->m_handled);
}

void CInputEvent::Consume()
{
    m_flags |= INPUT_FLAG_CONSUMED;
    if (m_owner)
        m_owner->m_handled = true;
}

CInputEventGroup::CInputEventGroup(const CInputEventGroup& other)
    : m_events(other.m_events), m_handled(other.m_handled)
{
    // The copied events still name the other group, which may be a short-lived local.
    for (CInputEvent& event : m_events)
        event.m_owner = this;
}

CInputEventGroup& CInputEventGroup::operator=(const CInputEventGroup& other)
{
    if (this != &other)
    {
        m_events = other.m_events;
        m_handled = other.m_handled;
        for (CInputEvent& event : m_events)
            event.m_owner = this;
    }
    return *this;
}
