// A stand-in attachment type for the tests: registered as "sprite", it keeps the text it was
// parsed from and a value, stores both, and makes objects that log what happens to them.
#pragma once

#include "core/Box.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "mesh/AttachObjects.h"
#include "mesh/MeshInstance.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace attachtest
{

// What the test objects did, in order.
inline std::vector<std::string>& Events()
{
    // One log for the whole test program, since a static in an inline function is shared by every
    // file that includes it; it keeps its entries until someone clears it.
    static std::vector<std::string> events;
    return events;
}

class TestObject : public CAttachObject
{
public:
    explicit TestObject(std::string label, const CBox& bounds = CBox())
        : m_label(std::move(label)), m_bounds(bounds)
    {
    }
    // Logging in the destructor lets a test read off the order in which a carrier deletes its
    // objects.
    ~TestObject() override { Events().push_back("delete " + m_label); }
    void Update(float seconds) override
    {
        // std::to_string prints six decimals, so 0.5 seconds on "one" logs "update one 0.500000".
        Events().push_back("update " + m_label + " " + std::to_string(seconds));
    }
    void Render(CSceneDrawContext&) override { Events().push_back("render " + m_label); }
    CBox GetBounds() override { return m_bounds; }
    void Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
              CAttachObjectSourceData* data) override
    {
        m_carrier = carrier;
        m_instance = instance;
        m_attachIndex = attachIndex;
        m_data = data;
    }

    std::string m_label;
    CBox m_bounds;
    CAttachObjectCarrier* m_carrier = nullptr;
    CMeshInstance* m_instance = nullptr;
    // Starts at -2 so that an object Init never reached differs from a sound group, which gets -1.
    int32_t m_attachIndex = -2;
    CAttachObjectSourceData* m_data = nullptr;
};

class TestRecord : public CAttachObjectSourceData
{
public:
    bool Serialize(CIOStream& stream, bool bWrite) override
    {
        // One call serves reading and writing, value first and label second; a failed value leaves
        // the label untouched.
        return SerializeUInt32(m_value, stream, bWrite) && SerializeCString(m_label, stream, bWrite);
    }
    const char* GetTypeName() const override { return m_typeName; }
    // Answers false: the effect point keeps the record all the same.
    bool ParseText(const char* text, const AttachPointSource* buildNode,
                   const CXForm& attachTransform) override
    {
        m_text = text;
        m_value = uint32_t(GetPropertyFloat(text, "value", 0.0f));
        const char* label = GetPropertyString(text, "label", false, false, "");
        m_label = label;
        m_buildNode = buildNode;
        m_transform = attachTransform;
        return false;
    }
    // None for the label "none".
    std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier* carrier, CMeshInstance* instance,
                                                  int32_t attachIndex) override
    {
        if (m_label == "none")
            return nullptr;
        auto object = std::make_unique<TestObject>(m_label);
        // The object keeps a bare pointer to this record, so the record has to outlive any use of
        // m_data.
        object->Init(carrier, instance, attachIndex, this);
        return object;
    }

    const char* m_typeName = "sprite";
    std::string m_text;
    std::string m_label;
    uint32_t m_value = 0;
    const AttachPointSource* m_buildNode = nullptr;
    CXForm m_transform;
};

inline CAttachObjectSourceData* NewTestRecord()
{
    return new TestRecord();
}

inline std::unique_ptr<TestRecord> Record(const char* label, uint32_t value = 0)
{
    auto record = std::make_unique<TestRecord>();
    record->m_label = label;
    record->m_value = value;
    return record;
}

inline TestRecord* EntryOf(const CEffectAttachPoint& point, uint32_t index)
{
    // Null when the entry is empty or is not a TestRecord.
    return dynamic_cast<TestRecord*>(point.GetEntry(index));
}

// Registers the test type for the life of a test.
struct TestTypeScope
{
    // Declare the scope before the carriers of a test: it is then destroyed after them, and the
    // "delete" lines they log are cleared as well.
    TestTypeScope()
    {
        RegisterAttachSourceDataType("sprite", NewTestRecord);
        Events().clear();
    }
    ~TestTypeScope()
    {
        // A null factory takes the place of NewTestRecord, so that "sprite" no longer makes test
        // records.
        RegisterAttachSourceDataType("sprite", nullptr);
        Events().clear();
    }
};

} // namespace attachtest
