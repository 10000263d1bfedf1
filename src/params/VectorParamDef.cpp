/*
 * Manages values that are a count and a pointer to one heap block of packed elements, with all
 * knowledge of an element left to its definition. Inserting and removing move the elements as raw
 * bytes into a new block, so pointers to elements do not outlast such a call. The searches rely on
 * the order SortElements makes with the same comparison. Serialize empties the value before it
 * reads. Two derived definitions change the text output: one sorts records by priority first, the
 * other labels elements by ground type.
 */
#include "params/VectorParamDef.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "params/MultiParamDef.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

// A null element definition is tolerated only for the type name, which is then just "Vector". The
// methods that handle elements use m_elementDef without a test.
CVectorParamDef::CVectorParamDef(CParamDef* elementDef)
    : CParamDef(PARAM_TYPE_VECTOR, (std::string(elementDef ? elementDef->GetTypeName() : "") + "Vector").c_str()),
      m_elementDef(elementDef)
{
}

// Does not free the block it replaces. Callers must have freed it or taken it over before.
void CVectorParamDef::SetElements(void* data, uint32_t count, uint8_t* elements)
{
    StoreParamField(data, count, VECTOR_COUNT_OFFSET);
    StoreParamField(data, elements, VECTOR_ELEMENTS_OFFSET);
}

static uint8_t* AllocateElements(uint32_t count, uint32_t elementSize)
{
    // Widened before multiplying, so that the product is not cut to 32 bits where size_t is
    // larger.
    const size_t bytes = size_t(count) * elementSize;
    // malloc(0) may return null. Asking for at least one byte makes null mean failure and nothing
    // else.
    return static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
}

// Returns the new count. If memory runs out it returns the old count and leaves the value
// untouched.
uint32_t CVectorParamDef::InsertElement(void* data, int32_t index) const
{
    const uint32_t count = GetCount(data);
    const uint32_t size = m_elementDef->GetInstanceSize();
    // A negative index turns into a huge unsigned number and is cut to the count, so -1 appends,
    // as does an index past the end.
    const uint32_t at = std::min(uint32_t(index), count);
    uint8_t* oldElements = GetElements(data);
    uint8_t* newElements = AllocateElements(count + 1, size);
    if (!newElements)
        return count;
    if (oldElements)
    {
        std::memcpy(newElements, oldElements, size_t(at) * size);
        // Leaves a gap of one element: with 3 elements and index 1, element 0 stays in place, and
        // 1 and 2 become 2 and 3.
        std::memcpy(newElements + size_t(at + 1) * size, oldElements + size_t(at) * size, size_t(count - at) * size);
    }
    // The gap is raw memory from malloc, so the definition must give it a valid start value.
    m_elementDef->InitInstance(newElements + size_t(at) * size);
    // Frees the block only, without DestroyInstance: what the elements own has moved to the new
    // block with their bytes.
    std::free(oldElements);
    SetElements(data, count + 1, newElements);
    return count + 1;
}

void CVectorParamDef::RemoveElement(void* data, int32_t index) const
{
    const uint32_t count = GetCount(data);
    // The cast turns a negative index into a large number, so this one test rejects both ends.
    if (uint32_t(index) >= count)
        return;
    const uint32_t at = uint32_t(index);
    const uint32_t size = m_elementDef->GetInstanceSize();
    uint8_t* oldElements = GetElements(data);
    // Destroyed while still in the old block, because its bytes are not copied and whatever it
    // owns would be lost.
    m_elementDef->DestroyInstance(oldElements + size_t(at) * size);
    // Stays null when the last element goes, so an emptied vector looks the same as a new one.
    uint8_t* newElements = nullptr;
    if (count > 1)
    {
        newElements = AllocateElements(count - 1, size);
        if (!newElements)
        {
            // Keep the block: close the gap in place instead.
            std::memmove(oldElements + size_t(at) * size, oldElements + size_t(at + 1) * size,
                         size_t(count - at - 1) * size);
            // The block keeps its address and one unused slot at the end, so only the count is
            // stored.
            StoreParamField(data, count - 1, VECTOR_COUNT_OFFSET);
            return;
        }
        std::memcpy(newElements, oldElements, size_t(at) * size);
        std::memcpy(newElements + size_t(at) * size, oldElements + size_t(at + 1) * size,
                    size_t(count - at - 1) * size);
    }
    std::free(oldElements);
    SetElements(data, count - 1, newElements);
}

void CVectorParamDef::ClearElements(void* data) const
{
    const uint32_t count = GetCount(data);
    uint8_t* elements = GetElements(data);
    if (elements)
    {
        const uint32_t size = m_elementDef->GetInstanceSize();
        // Elements may own memory of their own, so each is destroyed before the block goes. The
        // value ends up empty and can be cleared again without harm.
        for (uint32_t i = 0; i < count; ++i)
            m_elementDef->DestroyInstance(elements + size_t(i) * size);
    }
    std::free(elements);
    SetElements(data, 0, nullptr);
}

namespace
{

// Quicksort of packed elements by a definition's comparison. Every index stays inside the range
// even when the comparison is inconsistent (a NaN Number compares equal to everything).
class CElementSorter
{
public:
    CElementSorter(uint8_t* elements, uint32_t size, const CParamDef* def)
        : m_elements(elements), m_size(size), m_def(def), m_pivot(new uint8_t[size]), m_swap(new uint8_t[size])
    {
    }

    // Sorts the range from low to high, both included. Equal elements may change their order.
    void Sort(int64_t low, int64_t high)
    {
        while (low < high)
        {
            // A copy, because the swaps below can move the pivot element away from its place.
            std::memcpy(m_pivot.get(), At(low + (high - low) / 2), m_size);
            int64_t i = low;
            int64_t j = high;
            while (i <= j)
            {
                while (i <= high && m_def->CompareValues(At(i), m_pivot.get()) < 0)
                    ++i;
                while (j >= low && m_def->CompareValues(At(j), m_pivot.get()) > 0)
                    --j;
                if (i <= j)
                    Swap(i++, j--);
            }
            // Both parts must shrink, whatever the comparison answered.
            j = std::min(j, high - 1);
            i = std::max(i, low + 1);
            // Recurse into the smaller part, loop on the larger: the stack stays logarithmic.
            if (j - low < high - i)
            {
                // The call overwrites the shared pivot and swap buffers. That is fine at this
                // point, since the partition is finished and the loop loads a new pivot.
                Sort(low, j);
                low = i;
            }
            else
            {
                Sort(i, high);
                high = j;
            }
        }
    }

private:
    uint8_t* At(int64_t index) const { return m_elements + size_t(index) * m_size; }

    void Swap(int64_t a, int64_t b)
    {
        // memcpy must not be given the same element as source and target.
        if (a == b)
            return;
        std::memcpy(m_swap.get(), At(a), m_size);
        std::memcpy(At(a), At(b), m_size);
        std::memcpy(At(b), m_swap.get(), m_size);
    }

    uint8_t* m_elements;
    uint32_t m_size;
    const CParamDef* m_def;
    std::unique_ptr<uint8_t[]> m_pivot;
    std::unique_ptr<uint8_t[]> m_swap;
};

} // namespace

void CVectorParamDef::SortElements(void* data) const
{
    const uint32_t count = GetCount(data);
    const uint32_t size = m_elementDef->GetInstanceSize();
    uint8_t* elements = GetElements(data);
    if (count < 2 || size == 0 || !elements)
        return;
    CElementSorter sorter(elements, size, m_elementDef);
    sorter.Sort(0, int64_t(count) - 1);
}

// Gives low equal to high for a match, otherwise the two neighbours. In 10, 20, 30 the probe 20
// gives 1 and 1, 25 gives 1 and 2, 5 gives -1 and 0, and 35 gives 2 and -1. The result is false
// only for an empty vector, not for a missing probe. Among duplicates any one may be found.
bool CVectorParamDef::BinarySearchElements(const void* elements, const void* probe, int32_t& low, int32_t& high,
                                           uint32_t count, uint32_t elementSize, const CParamDef* comparison)
{
    if (count == 0 || !elements)
    {
        low = high = -1;
        return false;
    }
    const uint8_t* base = static_cast<const uint8_t*>(elements);
    int64_t lo = 0;
    int64_t hi = count;
    int64_t middle = lo + (hi - lo) / 2;
    int32_t result = 0;
    for (;;)
    {
        result = comparison->CompareValues(base + size_t(middle) * elementSize, probe);
        if (result == 0)
        {
            low = high = int32_t(middle);
            return true;
        }
        // One element is left in the range, and halving it again would not move on.
        if (middle == lo)
            break;
        if (result < 0)
            lo = middle;
        else
            hi = middle;
        middle = lo + (hi - lo) / 2;
    }
    if (result < 0 && hi == int64_t(count))
        hi = -1; // after the last element
    else if (result > 0 && middle == 0)
    {
        hi = 0; // before the first
        lo = -1;
    }
    low = int32_t(lo);
    high = int32_t(hi);
    return true;
}

bool CVectorParamDef::SearchSorted(const void* data, const void* probe, int32_t& low, int32_t& high) const
{
    return BinarySearchElements(GetElements(data), probe, low, high, GetCount(data), m_elementDef->GetInstanceSize(),
                                m_elementDef);
}

int32_t CVectorParamDef::FindSortedElement(const void* data, const void* probe) const
{
    int32_t low = -1;
    int32_t high = -1;
    // A search without a match also returns true, so equality of the two indices is what shows a
    // hit.
    return SearchSorted(data, probe, low, high) && low == high ? low : -1;
}

uint32_t CVectorParamDef::GetMaxElementCount() const
{
    const uint64_t size = m_elementDef->GetInstanceSize();
    const uint64_t byBytes = size ? MAX_PARAM_VECTOR_BYTES / size : MAX_PARAM_VECTOR_ELEMENTS;
    return uint32_t(std::min<uint64_t>(MAX_PARAM_VECTOR_ELEMENTS, byBytes));
}

int32_t CVectorParamDef::GetChildCount(const void* data) const
{
    return int32_t(std::min<uint32_t>(GetCount(data), INT32_MAX));
}

CParamDef* CVectorParamDef::GetChildDef(const void*, int32_t) const
{
    return m_elementDef;
}

void* CVectorParamDef::GetChildData(void* data, int32_t index) const
{
    // The index is not checked and must lie below the count. The pointer holds only until the
    // block is replaced.
    return GetElements(data) + size_t(index) * m_elementDef->GetInstanceSize();
}

void CVectorParamDef::InitInstance(void* data) const
{
    // Meant for raw memory: it overwrites the pointer without freeing, so a filled vector has to
    // go through ClearElements instead.
    SetElements(data, 0, nullptr);
}

void CVectorParamDef::DestroyInstance(void* data) const
{
    ClearElements(data);
}

void CVectorParamDef::WriteChildLabel(const void*, int32_t index, std::string& out) const
{
    AppendFormat(out, "E%d = ", index);
}

void CVectorParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    AppendFormat(out, "%s Vector, Count = %d", m_elementDef->GetTypeName(), int32_t(GetCount(data)));
}

void CVectorParamDef::AddToCRC(uint32_t& crc) const
{
    m_elementDef->AddToCRC(crc);
    AddTextToCRC(crc, GetClassNameText());
}

bool CVectorParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    uint32_t count = bWrite ? GetCount(data) : 0;
    // Old elements go before the count is read, so a failure in the checks below leaves an empty
    // vector.
    if (!bWrite)
        ClearElements(data);
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    const uint32_t size = m_elementDef->GetInstanceSize();
    if (!bWrite && count > 0)
    {
        // Every element of non-zero size takes at least 4 bytes of the stream.
        if (size > 0 && count > stream.GetBytesLeft() / 4)
        {
            DebugPrintf("CVectorParamDef::Serialize -- %s: %u elements run past the end of the stream\n",
                        GetTypeName(), count);
            return false;
        }
        if (count > GetMaxElementCount())
        {
            DebugPrintf("CVectorParamDef::Serialize -- %s: %u elements are more than the limit of %u\n",
                        GetTypeName(), count, GetMaxElementCount());
            return false;
        }
        // Zeroed, so that if reading stops halfway the remaining elements hold zeros and not
        // random pointers when they are destroyed.
        uint8_t* elements = static_cast<uint8_t*>(std::calloc(size ? count : 1, size ? size : 1));
        if (!elements)
            return false;
        // Stored before the elements are read, so the value already owns the block if one of them
        // fails.
        SetElements(data, count, elements);
    }
    uint8_t* elements = GetElements(data);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!m_elementDef->Serialize(elements + size_t(i) * size, stream, bWrite))
            return false;
    }
    return true;
}

// Sorted by priority

CSortedVectorDef::CSortedVectorDef(CParamDef* elementDef) : CVectorParamDef(elementDef)
{
}

// Sorts records by falling "Priority" with a selection sort: 1, 3, 2 becomes 3, 1, 2 and then 3,
// 2, 1. Elements that are not records, or lack a Number of that name, keep their order.
void CSortedVectorDef::ReorderByPriority(void* data) const
{
    if (m_elementDef->GetTypeId() != PARAM_TYPE_MULTI)
        return;
    const CMultiParamDef* record = static_cast<const CMultiParamDef*>(m_elementDef);
    const ParamMember* priority = record->GetMember(record->FindMember("Priority"));
    if (!priority || !priority->m_definition || priority->m_definition->GetTypeId() != PARAM_TYPE_NUMBER)
        return;
    const uint32_t count = GetCount(data);
    const uint32_t size = m_elementDef->GetInstanceSize();
    uint8_t* elements = GetElements(data);
    if (count < 2 || !elements)
        return;
    std::unique_ptr<uint8_t[]> swap(new uint8_t[size]);
    auto priorityOf = [&](uint32_t i) { return LoadParamField<float>(elements, size_t(i) * size + priority->m_offset); };
    for (uint32_t position = 0; position + 1 < count; ++position)
    {
        uint32_t best = position;
        for (uint32_t i = position + 1; i < count; ++i)
        {
            if (priorityOf(i) > priorityOf(best))
                best = i;
        }
        if (best != position)
        {
            std::memcpy(swap.get(), elements + size_t(best) * size, size);
            std::memcpy(elements + size_t(best) * size, elements + size_t(position) * size, size);
            std::memcpy(elements + size_t(position) * size, swap.get(), size);
        }
    }
}

void CSortedVectorDef::WriteText(void* data, std::string& out, int32_t indent) const
{
    // Writing text reorders the stored elements themselves, so indices taken before may point to
    // other records afterwards.
    ReorderByPriority(data);
    CVectorParamDef::WriteText(data, out, indent);
}

// Mapping by ground type

static CGroundTypeNameSource* s_groundTypeNames = nullptr;

// The source is not owned and must stay alive while it is set. Null brings the plain labels back.
void CMappingVectorParamDef::SetGroundTypeNameSource(CGroundTypeNameSource* source)
{
    s_groundTypeNames = source;
}

void CMappingVectorParamDef::WriteChildLabel(const void* data, int32_t index, std::string& out) const
{
    // Without a source the count is -1, which selects the base label "E0 = " and so on. A count of
    // 0 does not, and each index is then out of range.
    const int32_t typeCount = s_groundTypeNames ? s_groundTypeNames->GetGroundTypeCount() : -1;
    if (typeCount < 0)
    {
        CVectorParamDef::WriteChildLabel(data, index, out);
        return;
    }
    if (index < 0 || index >= typeCount)
    {
        out += "Out of Range";
        return;
    }
    const char* name = s_groundTypeNames->GetGroundTypeName(index);
    AppendFormat(out, "Elem%d = <%s> mapping", index, name ? name : "");
}
