// The byte stream over one network message: records serialise into it exactly as into a file. The
// first bytes (the payload offset, 7 by default) are the message layer's header, whose first 16
// bits are the total length; the payload after them is raw or one bzip2 stream ("BZh"), and a
// reader accepts either. Payloads that bzip2 would not shorten travel raw.
#pragma once

#include "core/IOStream.h"

#include <bzlib.h>

#include <cstdint>
#include <memory>
#include <vector>

class CNetworkSerialize : public CIOStream
{
public:
    static constexpr uint32_t DEFAULT_PAYLOAD_OFFSET = 7;
    static constexpr uint32_t STAGING_SIZE = 1024;
    static constexpr int BLOCK_SIZE_100K = 2;

    explicit CNetworkSerialize(bool bCompress);
    ~CNetworkSerialize() override;
    CNetworkSerialize(const CNetworkSerialize&) = delete;
    CNetworkSerialize& operator=(const CNetworkSerialize&) = delete;

    // The number of header bytes reserved ahead of the payload.
    void SetPayloadOffset(uint32_t offset) { m_payloadOffset = offset; }
    uint32_t GetPayloadOffset() const { return m_payloadOffset; }
    // Takes a received message of receivedSize bytes for reading (the stream must be open for
    // reading). Refused when its length field says more than arrived or less than the header.
    bool SetMessage(const uint8_t* message, uint32_t receivedSize);
    // The whole message, header included; the message layer fills the header and sends it.
    std::vector<uint8_t>& GetMessage() { return m_message; }

    bool ReadHeader() override { return false; }
    bool RewriteHeader() override { return false; }
    // The message length.
    uint32_t GetSize() override;
    void Open(const char* name, bool bWrite) override;
    // Finishes the payload and feeds it, as sent, to the hash sink.
    bool Close() override;
    bool Flush() override;
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override;
    bool Write(const void* buffer, uint32_t elementSize, uint32_t count) override;
    uint64_t GetBytesLeft() override;
    bool KnowsSize() override { return !m_bzState; }

private:
    bool Compress(const uint8_t* bytes, uint32_t size, bool bFinish);
    void EndCompression();
    uint32_t ReadPlain(void* buffer, uint32_t elementSize, uint32_t count);

    std::unique_ptr<bz_stream> m_bzState; // compressing when writing, decompressing when reading
    bool m_compress;
    bool m_compressionRun = false;
    uint8_t m_staging[STAGING_SIZE];
    uint32_t m_staged = 0;
    std::vector<uint8_t> m_message;
    uint32_t m_cursor = 0;
    uint32_t m_payloadOffset = DEFAULT_PAYLOAD_OFFSET;
};
