/*
 * Round-trips payloads through a message stream and pins down when they travel raw, when as bzip2,
 * and what a reader does with damaged input. Send writes, closes and only then takes the message,
 * whose header StampHeader fills because SetMessage checks the length in the first two bytes.
 * Receive opens a second stream and hands it the message before reading. It is constructed without
 * compression, so a reader has to recognise bzip2 from the payload itself. Several tests alter the
 * message between these two halves.
 */
#include "core/NetworkSerialize.h"

#include "core/Hash.h"
#include "core/Serialize.h"
#include "support/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{

// Where the payload starts in messages built by Send; RecordsRoundTrip sets an offset of 3
// instead.
constexpr uint32_t OFFSET = CNetworkSerialize::DEFAULT_PAYLOAD_OFFSET;

// The message layer's part: the total length in the first 16 bits, the rest of a plain test header.
void StampHeader(std::vector<uint8_t>& message)
{
    // Low byte first: a 266-byte message is stamped 0x0A, 0x01. The message must reach at least to
    // OFFSET, and a size above 65535 would lose its upper bits.
    message[0] = uint8_t(message.size() & 0xFF);
    message[1] = uint8_t(message.size() >> 8);
    for (uint32_t i = 2; i < OFFSET; ++i)
        message[i] = uint8_t(0xA0 + i);
}

// The message is taken after Close, which finishes the payload. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value, so a failed write still yields a
// message.
std::vector<uint8_t> Send(const std::string& payload, bool bCompress, bool bByteByByte = false)
{
    CNetworkSerialize stream(bCompress);
    stream.Open(nullptr, true);
    if (bByteByByte)
        for (char c : payload)
            EXPECT_TRUE(stream.Write(&c, 1, 1));
    else
        EXPECT_TRUE(stream.Write(payload.data(), 1, uint32_t(payload.size())));
    EXPECT_TRUE(stream.Close());
    std::vector<uint8_t> message = stream.GetMessage();
    StampHeader(message);
    return message;
}

// The message must hold at least OFFSET bytes, or the iterator range is invalid.
std::string PayloadOf(const std::vector<uint8_t>& message)
{
    return std::string(message.begin() + OFFSET, message.end());
}

// Judges by the bzip2 signature alone, so a raw payload starting with those three characters
// counts as compressed too. One shorter than three bytes never matches.
bool IsCompressed(const std::vector<uint8_t>& message)
{
    return PayloadOf(message).compare(0, 3, "BZh") == 0;
}

// Reads size bytes back; "<short>" when fewer arrive.
std::string Receive(const std::vector<uint8_t>& message, size_t size)
{
    CNetworkSerialize stream(false);
    stream.Open(nullptr, false);
    if (!stream.SetMessage(message.data(), uint32_t(message.size())))
        return "<refused>";
    std::string bytes(size, '\0');
    // With an item size of 1 the returned count is in bytes. A size of zero skips the read and
    // gives an empty string.
    if (size > 0 && stream.Read(bytes.data(), 1, uint32_t(size)) != size)
        return "<short>";
    return bytes;
}

// Keeps the bytes it is fed, in order, so a test can compare the hash input itself instead of a
// digest.
class CRecordingHash : public CGenericHashFunction
{
public:
    void Update(const void* bytes, int64_t length) override
    {
        m_bytes.append(static_cast<const char*>(bytes), size_t(length));
    }
    std::string m_bytes;
};

} // namespace

TEST(NetworkSerialize, SmallPayloadsTravelRaw)
{
    const std::string payload = "0123456789";
    for (bool bCompress : {true, false})
    {
        std::vector<uint8_t> message = Send(payload, bCompress);
        EXPECT_EQ(message.size(), OFFSET + 10);
        EXPECT_EQ(PayloadOf(message), payload);
        EXPECT_EQ(Receive(message, 10), payload);
    }
}

TEST(NetworkSerialize, CompressiblePayloadsTravelAsOneBzip2Stream)
{
    const std::string zeros(5000, '\0');
    std::vector<uint8_t> message = Send(zeros, true);
    EXPECT_TRUE(IsCompressed(message));
    EXPECT_LT(message.size(), 200u);
    EXPECT_EQ(Receive(message, 5000), zeros);
    // Staged single bytes give the same stream as one large write.
    EXPECT_EQ(Send(zeros, true, true), message);

    // Below the staging limit and compressible: the finishing run alone compresses it.
    const std::string repeated(1000, 'r');
    std::vector<uint8_t> small = Send(repeated, true);
    EXPECT_TRUE(IsCompressed(small));
    EXPECT_EQ(Receive(small, 1000), repeated);
}

// Sent raw, this payload would look like bzip2 to a reader. The writer therefore compresses it
// even though the result is longer than the ten raw bytes.
TEST(NetworkSerialize, RawPayloadBeginningWithBZhIsSentCompressed)
{
    const std::string payload = "BZh1234567";
    std::vector<uint8_t> message = Send(payload, true);
    EXPECT_TRUE(IsCompressed(message));
    EXPECT_GT(message.size(), OFFSET + payload.size());
    EXPECT_EQ(Receive(message, payload.size()), payload);
}

TEST(NetworkSerialize, RecordsRoundTrip)
{
    for (bool bCompress : {true, false})
    {
        CNetworkSerialize writer(bCompress);
        // Writer and reader must agree on the offset; here both set it before Open.
        writer.SetPayloadOffset(3);
        writer.Open("out", true);
        for (uint32_t i = 0; i < 300; ++i)
        {
            std::string text = "record " + std::to_string(i);
            ASSERT_TRUE(SerializeUInt32(i, writer, true));
            ASSERT_TRUE(SerializeString(text, writer, true));
        }
        ASSERT_TRUE(writer.Close());
        std::vector<uint8_t> message = writer.GetMessage();
        ASSERT_LT(message.size(), 65536u);
        // Only the length is stamped. StampHeader fills up to OFFSET, not up to the 3 used here.
        message[0] = uint8_t(message.size() & 0xFF);
        message[1] = uint8_t(message.size() >> 8);

        CNetworkSerialize reader(false);
        reader.SetPayloadOffset(3);
        reader.Open("in", false);
        ASSERT_TRUE(reader.SetMessage(message.data(), uint32_t(message.size())));
        for (uint32_t i = 0; i < 300; ++i)
        {
            uint32_t value = 0;
            std::string text;
            // ASSERT stops at the first failure, since one misread field would shift the ones
            // after it.
            ASSERT_TRUE(SerializeUInt32(value, reader, false)) << i;
            ASSERT_TRUE(SerializeString(text, reader, false)) << i;
            EXPECT_EQ(value, i);
            EXPECT_EQ(text, "record " + std::to_string(i));
        }
        uint8_t extra = 0;
        EXPECT_EQ(reader.Read(&extra, 1, 1), 0u) << bCompress;
    }
}

TEST(NetworkSerialize, PlainReadsStopAtTheEnd)
{
    std::vector<uint8_t> message = Send("0123456789", false);
    CNetworkSerialize stream(false);
    stream.Open(nullptr, false);
    ASSERT_TRUE(stream.SetMessage(message.data(), uint32_t(message.size())));
    EXPECT_EQ(stream.GetSize(), OFFSET + 10);
    uint32_t values[3] = {};
    // The count is in whole items: ten bytes hold two of four bytes, and the two left over cannot
    // make a third.
    EXPECT_EQ(stream.Read(values, 4, 3), 2u);
    EXPECT_EQ(std::memcmp(values, "01234567", 8), 0);
    EXPECT_EQ(stream.Read(values, 4, 3), 0u);
}

TEST(NetworkSerialize, WrongModesTransferNothing)
{
    CNetworkSerialize writer(true);
    uint8_t byte = 1;
    EXPECT_FALSE(writer.Write(&byte, 1, 1)); // not open
    writer.Open(nullptr, true);
    EXPECT_EQ(writer.Read(&byte, 1, 1), 0u);
    // The message itself is valid, so the refusal below comes from the stream being open for
    // writing.
    std::vector<uint8_t> message = Send("abc", false);
    EXPECT_FALSE(writer.SetMessage(message.data(), uint32_t(message.size())));

    CNetworkSerialize reader(false);
    reader.Open(nullptr, false);
    EXPECT_FALSE(reader.Write(&byte, 1, 1));
    EXPECT_FALSE(reader.ReadHeader());
    EXPECT_FALSE(reader.RewriteHeader());
}

TEST(NetworkSerialize, LengthFieldMustFitWhatArrived)
{
    std::vector<uint8_t> message = Send("0123456789", false);
    struct Case
    {
        // The length is what the header claims, received is the count passed to SetMessage. The
        // buffer keeps its full size in each case.
        uint32_t length, received;
    } cases[] = {
        {OFFSET + 11, OFFSET + 10}, // says more than arrived
        {OFFSET - 1, OFFSET + 10},  // shorter than the header
        {0, OFFSET + 10},
        {0xFFFF, OFFSET + 10},
        {OFFSET + 10, 1}, // not even the length field arrived
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bad = message;
        bad[0] = uint8_t(c.length & 0xFF);
        bad[1] = uint8_t(c.length >> 8);
        test::LogCapture log;
        CNetworkSerialize stream(false);
        stream.Open(nullptr, false);
        EXPECT_FALSE(stream.SetMessage(bad.data(), c.received)) << c.length;
        EXPECT_TRUE(log.Contains("CNetworkSerialize: message length")) << c.length;
        uint8_t byte;
        // A refused message must leave nothing to read.
        EXPECT_EQ(stream.Read(&byte, 1, 1), 0u);
    }

    // A length shorter than what arrived takes only that many bytes.
    std::vector<uint8_t> longer = message;
    // The stamped length still says OFFSET + 10, so the extra byte must not show up in GetSize.
    longer.push_back('!');
    CNetworkSerialize stream(false);
    stream.Open(nullptr, false);
    ASSERT_TRUE(stream.SetMessage(longer.data(), uint32_t(longer.size())));
    EXPECT_EQ(stream.GetSize(), OFFSET + 10);
    EXPECT_FALSE(stream.SetMessage(nullptr, 10));
}

TEST(NetworkSerialize, BZhGarbageIsReadPlainly)
{
    // Both start with the signature but are no bzip2 stream: the first lacks the level digit, the
    // second has it but no block header after it. The fallback must return the signature bytes as
    // well.
    for (const std::string& payload : {std::string("BZhX garbage"), std::string("BZh9 garbage!")})
    {
        std::vector<uint8_t> message = Send(payload, false);
        test::LogCapture log;
        EXPECT_EQ(Receive(message, payload.size()), payload);
        EXPECT_TRUE(log.Contains("CBZ2IOStream: File does not appear to be compressed, trying to fallback.\n"));
    }
}

TEST(NetworkSerialize, TruncatedBzip2StreamReadsNothing)
{
    const std::string zeros(5000, '\0');
    std::vector<uint8_t> message = Send(zeros, true);
    ASSERT_TRUE(IsCompressed(message));
    // Restamping after the cut keeps the length field consistent, so SetMessage accepts the
    // message and the failure comes from decompression: "<short>", not "<refused>".
    message.resize(OFFSET + (message.size() - OFFSET) / 2);
    StampHeader(message);
    EXPECT_TRUE(Receive(message, 5000) == "<short>");

    // A payload of "BZh" alone.
    std::vector<uint8_t> bare = Send("BZh", false);
    EXPECT_EQ(Receive(bare, 1), "<short>");
}

TEST(NetworkSerialize, CloseFeedsThePayloadAsSentToTheHashSink)
{
    for (const std::string& payload : {std::string("short"), std::string(3000, 'z')})
    {
        CRecordingHash hash;
        CNetworkSerialize stream(true);
        stream.SetHashSink(&hash);
        stream.Open(nullptr, true);
        ASSERT_TRUE(stream.Write(payload.data(), 1, uint32_t(payload.size())));
        // Nothing may reach the sink before Close, since the form in which the payload is sent is
        // settled only there.
        EXPECT_TRUE(hash.m_bytes.empty());
        ASSERT_TRUE(stream.Close());
        EXPECT_EQ(hash.m_bytes, PayloadOf(stream.GetMessage()));
        stream.SetHashSink(nullptr);
    }
}

TEST(NetworkSerialize, ForwardSeekOnACompressedMessage)
{
    std::string payload(4000, '\0');
    // The pattern repeats every seven bytes, so it compresses well yet still shows a wrong
    // position: byte 3000 must be 4. Tell counts decompressed payload bytes, without the header.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i % 7);
    std::vector<uint8_t> message = Send(payload, true);
    ASSERT_TRUE(IsCompressed(message));
    CNetworkSerialize stream(false);
    stream.Open(nullptr, false);
    ASSERT_TRUE(stream.SetMessage(message.data(), uint32_t(message.size())));
    ASSERT_TRUE(stream.Seek(3000, STREAM_SEEK_START));
    EXPECT_EQ(stream.Tell(), 3000u);
    char byte = 0;
    ASSERT_EQ(stream.Read(&byte, 1, 1), 1u);
    EXPECT_EQ(byte, char(3000 % 7));
}

TEST(NetworkSerialize, WritingKeepsNoPosition)
{
    // Neither raw nor compressed payloads are counted while written; the message is what counts.
    for (bool bCompress : {false, true})
    {
        CNetworkSerialize stream(bCompress);
        stream.Open(nullptr, true);
        const std::string payload(5000, 'z');
        ASSERT_TRUE(stream.Write(payload.data(), 1, uint32_t(payload.size())));
        EXPECT_EQ(stream.Tell(), 0u) << bCompress;
        ASSERT_TRUE(stream.Close());
        EXPECT_EQ(stream.Tell(), 0u) << bCompress;
    }
}
