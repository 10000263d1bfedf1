// CVectorParamDef: a variable-length array of one element definition. An instance is a u32 count
// and a pointer to a malloc'd block of count packed elements (null for none). Elements move by byte
// copies, so every element type must be relocatable. The element definition is not owned.
#pragma once

#include "params/ParamDef.h"

class CMultiParamDef;

constexpr uint32_t VECTOR_COUNT_OFFSET = 0;
constexpr uint32_t VECTOR_ELEMENTS_OFFSET = 4;
constexpr uint32_t VECTOR_INSTANCE_SIZE = VECTOR_ELEMENTS_OFFSET + sizeof(void*);

// Caps of a vector read from text or bytes: stored counts are not trusted with the allocation.
constexpr uint32_t MAX_PARAM_VECTOR_ELEMENTS = 1u << 20;
constexpr uint64_t MAX_PARAM_VECTOR_BYTES = 256ull << 20;

class CVectorParamDef : public CParamDef
{
public:
    // Named after the element type with "Vector" appended.
    explicit CVectorParamDef(CParamDef* elementDef);

    // Inserts a default element; an index at or past the count (-1 too) appends. Returns the count.
    uint32_t InsertElement(void* data, int32_t index) const;
    // Destroys and removes one element; an index out of range does nothing.
    void RemoveElement(void* data, int32_t index) const;
    // Destroys every element and frees the block.
    void ClearElements(void* data) const;
    // Sorts the elements by the element definition's CompareValues (not stable).
    void SortElements(void* data) const;
    // Index of the element whose key equals the probe's, or -1; the vector must be sorted.
    int32_t FindSortedElement(const void* data, const void* probe) const;
    // Brackets the probe: see BinarySearchElements.
    bool SearchSorted(const void* data, const void* probe, int32_t& low, int32_t& high) const;
    // Halving search of a sorted packed array with comparison->CompareValues (element, probe).
    // Exact match: low = high = its index. Otherwise low is the last element below the probe and
    // high the first above it, -1 for none. False only for an empty array (both -1).
    static bool BinarySearchElements(const void* elements, const void* probe, int32_t& low, int32_t& high,
                                     uint32_t count, uint32_t elementSize, const CParamDef* comparison);

    int32_t GetChildCount(const void* data) const override;
    CParamDef* GetChildDef(const void* data, int32_t index) const override;
    // No bound check, as the editor and the walkers index only below the count.
    void* GetChildData(void* data, int32_t index) const override;
    uint32_t GetInstanceSize() const override { return VECTOR_INSTANCE_SIZE; }
    void InitInstance(void* data) const override;
    void DestroyInstance(void* data) const override;
    // (Sorted first when the sorted flag is set.) "{", "NumElements = n", one "Elem%d = value"
    // line per element, "}" (ParamText.cpp).
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    // NumElements elements (a negative count reads as 0, a huge one is capped), each from its
    // "Elem%d" key in any order; missing ones keep their defaults and are logged.
    void ReadText(void* data, const char* text) const override;
    // The largest count that may be allocated for this element size.
    uint32_t GetMaxElementCount() const;
    // "E%d = ".
    void WriteChildLabel(const void* data, int32_t index, std::string& out) const override;
    // "<element type> Vector, Count = <count>".
    void WriteDisplayText(const void* data, std::string& out) const override;
    const char* GetEditorName() const override { return "VectorEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    // Code 95 inserts a new element at index 0.
    bool HandleEditorMessage(void* data, const CInputEvent& message) override;
    // The element definition's, then the vector's own class name text.
    void AddToCRC(uint32_t& crc) const override;
    // u32 count, then the elements; reading replaces the value and stops at the first failure.
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetClassNameText() const override { return "class CVectorParamDef"; }

    CParamDef* GetElementDef() const { return m_elementDef; }
    bool IsSorted() const { return m_bSorted; }
    void SetSorted(bool bSorted) { m_bSorted = bSorted; }

    static uint32_t GetCount(const void* data) { return LoadParamField<uint32_t>(data, VECTOR_COUNT_OFFSET); }
    static uint8_t* GetElements(const void* data) { return LoadParamField<uint8_t*>(data, VECTOR_ELEMENTS_OFFSET); }

protected:
    static void SetElements(void* data, uint32_t count, uint8_t* elements);

    CParamDef* m_elementDef;
    C3DUIElement* m_editWidgets[6] = {};
    bool m_bSorted = false;
};

// The search of BinarySearchElements under the name other subsystems use.
inline bool FindSortedPosition(const void* elements, const void* probe, int32_t& low, int32_t& high, uint32_t count,
                               uint32_t elementSize, const CParamDef* comparison)
{
    return CVectorParamDef::BinarySearchElements(elements, probe, low, high, count, elementSize, comparison);
}

// A vector of records written in descending order of their "Priority" member: before the text is
// produced, each position in turn gets the first element of greatest priority from there on.
class CSortedVectorDef : public CVectorParamDef
{
public:
    explicit CSortedVectorDef(CParamDef* elementDef);

    void WriteText(void* data, std::string& out, int32_t indent) const override;
    const char* GetClassNameText() const override { return "class CSortedVectorDef"; }

    // The reordering WriteText does first; nothing without a Number member "Priority".
    void ReorderByPriority(void* data) const;
};

// The terrain's ground types as the mapping vector labels them; the terrain installs it at start-up.
class CGroundTypeNameSource
{
public:
    virtual ~CGroundTypeNameSource() = default;
    // -1 when no level, terrain or ground-type grid is loaded.
    virtual int32_t GetGroundTypeCount() const = 0;
    virtual const char* GetGroundTypeName(int32_t index) const = 0;
};

// A vector whose element i belongs to ground type i of the current terrain, labelled by its name.
class CMappingVectorParamDef : public CVectorParamDef
{
public:
    explicit CMappingVectorParamDef(CParamDef* elementDef) : CVectorParamDef(elementDef) {}

    // "Elem%d = <name> mapping", "Out of Range" past the terrain's types, or the vector label
    // when there is no terrain.
    void WriteChildLabel(const void* data, int32_t index, std::string& out) const override;
    const char* GetClassNameText() const override { return "class CMappingVectorParamDef"; }

    static void SetGroundTypeNameSource(CGroundTypeNameSource* source);
};
