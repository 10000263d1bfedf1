/*
 * Keeps a binary heap in a vector: the element at i has its parent at (i - 1) / 2 and its children
 * at 2 * i + 1 and 2 * i + 2. Push and Pop put one element out of place and sift it back, while
 * Update does the same for a changed key. Slots and the elements' own indices change together,
 * which lets Contains check membership without a search.
 */
#include "core/PriorityQueue.h"

void CPriorityQueue::Push(CQueueableObject* e)
{
    // An element with an index belongs to a queue already; taking it would corrupt that queue.
    if (!e || e->m_heapIndex != -1)
        return;
    e->m_heapIndex = int32_t(m_heap.size());
    m_heap.push_back(e);
    SiftUp(e);
}

CQueueableObject* CPriorityQueue::Pop()
{
    if (m_heap.empty())
        return nullptr;
    CQueueableObject* top = m_heap.front();
    top->m_heapIndex = -1;
    if (m_heap.size() == 1)
    {
        m_heap.pop_back();
        return top;
    }
    // With one element left, last would be top itself and its index would go from -1 back to 0,
    // which is why that case returned earlier.
    CQueueableObject* last = m_heap.back();
    m_heap.front() = last;
    last->m_heapIndex = 0;
    m_heap.pop_back();
    SiftDown(last);
    return top;
}

CQueueableObject* CPriorityQueue::Top() const
{
    return m_heap.empty() ? nullptr : m_heap.front();
}

void CPriorityQueue::Update(CQueueableObject* e)
{
    if (!Contains(e))
        return;
    const int32_t i = e->m_heapIndex;
    // Only one direction can be needed; an equal parent also sends e up. The element at 4 is
    // compared with the one at 1.
    if (i != 0 && !m_heap[size_t((i - 1) / 2)]->IsOrderedBefore(*e))
        SiftUp(e);
    else
        SiftDown(e);
}

void CPriorityQueue::Clear()
{
    for (CQueueableObject* e : m_heap)
        if (e)
            e->m_heapIndex = -1;
    m_heap.clear();
}

bool CPriorityQueue::Contains(const CQueueableObject* e) const
{
    return e && e->m_heapIndex >= 0 && size_t(e->m_heapIndex) < m_heap.size() &&
           m_heap[size_t(e->m_heapIndex)] == e;
}

// Equal keys are not ordered before each other, so a later element rises past an equal one.
void CPriorityQueue::SiftUp(CQueueableObject* e)
{
    while (e->m_heapIndex != 0)
    {
        CQueueableObject* parent = m_heap[size_t((e->m_heapIndex - 1) / 2)];
        if (parent->IsOrderedBefore(*e))
            return;
        Swap(e, parent);
    }
}

void CPriorityQueue::SiftDown(CQueueableObject* e)
{
    const size_t size = m_heap.size();
    for (;;)
    {
        const size_t i = size_t(e->m_heapIndex);
        const size_t left = 2 * i + 1;
        const size_t right = 2 * i + 2;
        if (left >= size)
            return;
        CQueueableObject* leftChild = m_heap[left];
        CQueueableObject* rightChild = right < size ? m_heap[right] : nullptr;
        CQueueableObject* candidate = leftChild;
        if (rightChild)
        {
            if (!leftChild->IsOrderedBefore(*rightChild))
                candidate = rightChild;
            // Equal keys do not stop the descent: e stays only when ordered before both children.
            // Each swap raises its index, so the loop ends at a leaf at the latest.
            if (e->IsOrderedBefore(*leftChild) && e->IsOrderedBefore(*rightChild))
                return;
        }
        else if (e->IsOrderedBefore(*leftChild))
        {
            return;
        }
        Swap(e, candidate);
    }
}

void CPriorityQueue::Swap(CQueueableObject* a, CQueueableObject* b)
{
    const int32_t ia = a->m_heapIndex;
    const int32_t ib = b->m_heapIndex;
    m_heap[size_t(ia)] = b;
    m_heap[size_t(ib)] = a;
    a->m_heapIndex = ib;
    b->m_heapIndex = ia;
}
