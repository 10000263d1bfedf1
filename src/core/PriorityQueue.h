// A binary heap of pointers to objects that keep their own heap position, so an element whose key
// changed can be re-sorted in place. The queue never owns or deletes its elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CQueueableObject
{
public:
    CQueueableObject() = default;
    virtual ~CQueueableObject() = default;

    // True when this element must leave the queue before the other.
    virtual bool IsOrderedBefore(const CQueueableObject& other) const = 0;

    // Position in the queue, -1 while in none.
    int32_t GetHeapIndex() const { return m_heapIndex; }

private:
    friend class CPriorityQueue;
    int32_t m_heapIndex = -1;
};

class CPriorityQueue
{
public:
    CPriorityQueue() = default;
    CPriorityQueue(const CPriorityQueue&) = delete;
    CPriorityQueue& operator=(const CPriorityQueue&) = delete;

    // Ignored for null or an element already in a queue.
    void Push(CQueueableObject* e);
    // The first element, taken out of the queue; null when empty.
    CQueueableObject* Pop();
    // The first element, left in the queue; null when empty.
    CQueueableObject* Top() const;
    // Re-sorts e after its key changed; ignored when e is not in this queue.
    void Update(CQueueableObject* e);
    // Empties the queue; every former element's index becomes -1.
    void Clear();

    int32_t GetSize() const { return int32_t(m_heap.size()); }
    bool IsEmpty() const { return m_heap.empty(); }

private:
    bool Contains(const CQueueableObject* e) const;
    void SiftUp(CQueueableObject* e);
    void SiftDown(CQueueableObject* e);
    void Swap(CQueueableObject* a, CQueueableObject* b);

    std::vector<CQueueableObject*> m_heap;
};
