/*
 * Checks how saveable elements are stored, created by name and read back through owning pointers.
 * A stored pointer is a presence byte, a counted class name, the element's id block and then the
 * data of its class. Reading looks the name up in a registry that registrar objects fill and empty
 * over their lifetimes, then lets the created element read itself. The small element classes here
 * count load calls, share a type name or have none, so that the tests can tell which path was
 * taken.
 */
#include "core/SaveableElement.h"

#include "core/IOStream.h"
#include "core/Serialize.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace
{

// An element class of the test's own, stored by name as the mesh geometry is.
class CTestElement : public CSaveableElement
{
public:
    // The base class handles the id block first, in both directions, and m_value follows it. If
    // the id block fails, m_value is not touched and the failure is passed on.
    bool Serialize(CIOStream& stream, bool bWrite) override
    {
        return CSaveableElement::Serialize(stream, bWrite) && SerializeUInt32(m_value, stream, bWrite);
    }
    const char* GetTypeName() const override { return "CTestElement"; }
    void PreLoad() override { m_preLoads++; }
    void PostLoad() override { m_postLoads++; }

    // Stored as four bytes after the id block, low byte first.
    uint32_t m_value = 0;
    // The two counters let a test see that loading called each hook exactly once.
    int m_preLoads = 0;
    int m_postLoads = 0;
};

class COtherElement : public CSaveableElement
{
public:
    // Reports the same name as CTestElement although the class is a different one. Only a
    // dynamic_cast can therefore tell which factory made an object.
    const char* GetTypeName() const override { return "CTestElement"; }
};

// Adds nothing to the base class, so it shows the bare id block and how an element without a type
// name is stored.
class CUnnamedElement : public CSaveableElement
{
};

CSaveableElement* NewTestElement()
{
    return new CTestElement();
}

CSaveableElement* NewOtherElement()
{
    return new COtherElement();
}

// Registered when the process starts, as the engine's own classes are.
CSaveableRegistrar g_testRegistrar("CTestElement", NewTestElement);

// Passes the size explicitly, since the stored bytes contain zeros that would otherwise end the
// string.
std::string Written(CMemoryIOStream& stream)
{
    return std::string(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}

CMemoryIOStream Reader(const std::string& bytes)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return stream;
}

} // namespace

TEST(SaveableElement, IdBlock)
{
    // Id 0 takes the single byte 0x80. Other ids take a zero flag byte and four bytes, low byte
    // first, so -2 becomes 00 FE FF FF FF.
    struct Case
    {
        int32_t id;
        std::string bytes;
    } cases[] = {
        {0, std::string("\x80", 1)},
        {7, std::string("\x00\x07\x00\x00\x00", 5)},
        {-2, std::string("\x00\xFE\xFF\xFF\xFF", 5)},
    };
    for (const Case& c : cases)
    {
        CUnnamedElement written;
        written.SetElementId(c.id);
        CMemoryIOStream out;
        ASSERT_TRUE(written.Serialize(out, true));
        EXPECT_EQ(Written(out), c.bytes) << c.id;

        CUnnamedElement read;
        // A stale id that matches no case, so that reading "no id" must set 0 rather than leave
        // the field alone.
        read.SetElementId(99);
        CMemoryIOStream in = Reader(c.bytes);
        EXPECT_TRUE(read.Serialize(in, false)) << c.id;
        EXPECT_EQ(read.GetElementId(), c.id);
    }
}

TEST(SaveableElement, BadIdBlocksFail)
{
    // Of the flag bytes tried in these tests, 0x00 and 0x80 are accepted and 0x01 and 0x81 are
    // refused. The lengths are spelled out to keep the zero bytes, and they differ, so the size
    // printed on failure names the case.
    const std::string cases[] = {
        std::string("\x81", 1),           // an unknown flag beside "no id"
        std::string("\x01\x07\0\0\0", 5), // an unknown flag alone
        std::string("\x00\x07\x00", 3),   // the id cut short
        std::string(),                    // nothing at all
    };
    for (const std::string& bytes : cases)
    {
        CUnnamedElement element;
        CMemoryIOStream in = Reader(bytes);
        EXPECT_FALSE(element.Serialize(in, false)) << bytes.size();
    }
}

TEST(SaveableElement, RegistryCreatesByNameIgnoringCase)
{
    std::unique_ptr<CSaveableElement> created = CreateSaveableElement("CTestElement");
    ASSERT_NE(created, nullptr);
    EXPECT_NE(dynamic_cast<CTestElement*>(created.get()), nullptr);
    EXPECT_NE(CreateSaveableElement("ctestELEMENT"), nullptr);
    EXPECT_EQ(CreateSaveableElement("CUnknownElement"), nullptr);
    EXPECT_EQ(CreateSaveableElement(""), nullptr);
    EXPECT_EQ(CreateSaveableElement(nullptr), nullptr);
}

TEST(SaveableElement, FirstRegistrationWinsAndUnregisteringKeepsIt)
{
    {
        // Differs from the registered name only in case, so it collides with the registrar above
        // and loses.
        CSaveableRegistrar second("ctestelement", NewOtherElement);
        EXPECT_NE(dynamic_cast<CTestElement*>(CreateSaveableElement("CTestElement").get()), nullptr);
    }
    // The second registrar never held the name, so leaving takes nothing away.
    EXPECT_NE(CreateSaveableElement("CTestElement"), nullptr);

    {
        // A null factory does not claim the name, so the next registrar can still take it. Both go
        // at the end of the block, and the name is then free again.
        CSaveableRegistrar noFactory("CLaterElement", nullptr);
        EXPECT_EQ(CreateSaveableElement("CLaterElement"), nullptr);
        CSaveableRegistrar withFactory("CLaterElement", NewOtherElement);
        EXPECT_NE(dynamic_cast<COtherElement*>(CreateSaveableElement("CLaterElement").get()), nullptr);
    }
    EXPECT_EQ(CreateSaveableElement("CLaterElement"), nullptr);
}

// Destroying the registry in the test process would leave later tests unable to create
// CTestElement by name. std::exit runs static destructors, so a crash in the registrar's
// destructor would also show as a wrong exit status.
TEST(SaveableElement, DestroyedRegistryCreatesNothing)
{
    // In a child process: the static registrar then unregisters at exit after the registry is gone.
    EXPECT_EXIT(
        {
            DestroySaveableRegistry();
            std::exit(CreateSaveableElement("CTestElement") == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SaveableElement, ElementPointerRoundTrip)
{
    auto element = std::make_unique<CTestElement>();
    element->SetElementId(7);
    element->m_value = 0x01020304;
    // SerializeElementPointer works on a pointer to the base class, so ownership moves there and
    // element is empty from here on.
    std::unique_ptr<CSaveableElement> pointer = std::move(element);
    CMemoryIOStream out;
    ASSERT_TRUE(SerializeElementPointer(pointer, out, true));
    const std::string bytes = Written(out);
    // One presence byte, the length 12 in four bytes, the 12 letters, the id block of 5 bytes and
    // the value in 4 make 26 bytes.
    EXPECT_EQ(bytes, std::string("\x01\x0C\0\0\0CTestElement\x00\x07\0\0\0\x04\x03\x02\x01", 26));

    // Starts out holding an element of another class, so the read has to replace it and not just
    // fill it in.
    std::unique_ptr<CSaveableElement> read = std::make_unique<CUnnamedElement>();
    CMemoryIOStream in = Reader(bytes);
    ASSERT_TRUE(SerializeElementPointer(read, in, false));
    auto* readElement = dynamic_cast<CTestElement*>(read.get());
    ASSERT_NE(readElement, nullptr);
    EXPECT_EQ(readElement->GetElementId(), 7);
    EXPECT_EQ(readElement->m_value, 0x01020304u);
    EXPECT_EQ(readElement->m_preLoads, 1);
    EXPECT_EQ(readElement->m_postLoads, 1);
}

TEST(SaveableElement, NullAndNamelessPointers)
{
    std::unique_ptr<CSaveableElement> none;
    CMemoryIOStream out;
    ASSERT_TRUE(SerializeElementPointer(none, out, true));
    EXPECT_EQ(Written(out), std::string("\x00", 1));

    // An element without a class name is stored as an empty name and comes back as null.
    std::unique_ptr<CSaveableElement> unnamed = std::make_unique<CUnnamedElement>();
    CMemoryIOStream out2;
    ASSERT_TRUE(SerializeElementPointer(unnamed, out2, true));
    // The presence byte is followed by a name length of zero. No id block or data comes after it,
    // so nothing remains to be skipped when reading.
    EXPECT_EQ(Written(out2), std::string("\x01\0\0\0\0", 5));

    // Both forms read successfully and give null. The return value is what separates a stored null
    // from a failed read.
    for (const std::string& bytes : {Written(out), Written(out2)})
    {
        std::unique_ptr<CSaveableElement> read = std::make_unique<CUnnamedElement>();
        CMemoryIOStream in = Reader(bytes);
        EXPECT_TRUE(SerializeElementPointer(read, in, false));
        EXPECT_EQ(read, nullptr);
    }
}

TEST(SaveableElement, BadElementPointersFailAndLeaveNull)
{
    // Each case breaks one stage. The second, for example, names a known class and has the "no id"
    // flag, but only two of the four value bytes follow.
    const std::string cases[] = {
        std::string("\x01\x0F\0\0\0CUnknownElement\x80", 20),       // unregistered class
        std::string("\x01\x0C\0\0\0CTestElement\x80\x01\x02", 20),  // the element's data cut short
        std::string("\x01\x0C\0\0\0CTestElement\x81\0\0\0\0", 22),  // bad id flags
        std::string("\x01\x0C\0\0\0CTest", 10),                     // the name cut short
        std::string("\x01\xFF\xFF\xFF\x7F", 5),                     // a name longer than the stream
        std::string(),
    };
    for (const std::string& bytes : cases)
    {
        std::unique_ptr<CSaveableElement> read = std::make_unique<CUnnamedElement>();
        CMemoryIOStream in = Reader(bytes);
        EXPECT_FALSE(SerializeElementPointer(read, in, false)) << bytes.size();
        // Holds even where the name was good and the data failed: a partly read element is not
        // handed to the caller, nor is the old one kept.
        EXPECT_EQ(read, nullptr) << bytes.size();
    }
}
