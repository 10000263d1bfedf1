// One input event of a world tick and the group it was queued in. Events are copied by value; a
// copy keeps pointing at its group, so consuming any event of a group consumes the whole group.
#pragma once

#include <cstdint>
#include <vector>

class CInputEventGroup;

constexpr uint8_t INPUT_FLAG_SHIFT = 0x1;
constexpr uint8_t INPUT_FLAG_CTRL = 0x2;
constexpr uint8_t INPUT_FLAG_ALT = 0x4;
constexpr uint8_t INPUT_FLAG_CONSUMED = 0x20;
constexpr uint8_t INPUT_FLAG_ALWAYS_DELIVERED = 0x40; // releases and raw mouse moves

class CInputEvent
{
public:
    CInputEventGroup* m_owner = nullptr;
    int32_t m_code = 0; // action number (negated on release), 0 raw key, raw mouse codes near 0x7FFFFFFF
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_value = 1.0f;
    uint8_t m_flags = 0;
    int32_t m_device = 0; // slot of a binding event; 0 for raw events

    // Consumed itself, or another event of its group was.
    bool IsConsumed() const;
    // Marks the event and its whole group consumed.
    void Consume();
    bool IsAlwaysDelivered() const { return (m_flags & INPUT_FLAG_ALWAYS_DELIVERED) != 0; }
};

class CInputEventGroup
{
public:
    CInputEventGroup() = default;
    // Copies the events and the handled flag; the copied events point at the new group.
    CInputEventGroup(const CInputEventGroup& other);
    CInputEventGroup& operator=(const CInputEventGroup& other);

    std::vector<CInputEvent> m_events;
    bool m_handled = false;
};
