// The serialise helpers: one call per value, the same code for reading and writing (bWrite picks the
// direction), true when every byte of the value was transferred. Numbers are little-endian memory
// images, reversed only when the stream's byte-swap flag is set; bytes and colours are never swapped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIOStream;

bool SerializeUInt32(uint32_t& value, CIOStream& stream, bool bWrite);
bool SerializeUInt32(int32_t& value, CIOStream& stream, bool bWrite);
bool SerializeUInt32(float& value, CIOStream& stream, bool bWrite);
bool SerializeUInt16(uint16_t& value, CIOStream& stream, bool bWrite);
bool SerializeUInt16(int16_t& value, CIOStream& stream, bool bWrite);
bool SerializeDouble(double& value, CIOStream& stream, bool bWrite);
// The values of SerializeUInt32 on each in turn, in one transfer.
bool SerializeUInt32Sequence(uint32_t* values, uint32_t count, CIOStream& stream, bool bWrite);
// An unsigned value in 7-bit groups, low group first, the high bit set while more follow; reading
// fails after five groups without an end or when the stream ends.
bool SerializeVarUInt32(uint32_t& value, CIOStream& stream, bool bWrite);
// count numbers of size bytes (2, 4 or 8) in one transfer, each reversed when the stream swaps:
// the bytes of count single-value calls, without a stream call per value.
bool SerializeNumberArray(void* values, uint32_t size, uint32_t count, CIOStream& stream, bool bWrite);
// count floats; each is reversed when the stream swaps.
bool SerializeFloatArray(float* values, uint32_t count, CIOStream& stream, bool bWrite);
// count 4-byte elements in one transfer, never swapped.
bool SerializeUInt32Array(void* elements, uint32_t count, CIOStream& stream, bool bWrite);
// count bytes, one transfer per byte.
bool SerializeBytes(void* bytes, uint32_t count, CIOStream& stream, bool bWrite);
// count bytes in one transfer; after a short read the array holds what arrived.
bool SerializeByteArray(void* bytes, uint32_t count, CIOStream& stream, bool bWrite);
// uint32 count, then the bytes; reading appends unless bClearFirst empties the vector first.
bool SerializeByteVector(std::vector<uint8_t>& bytes, CIOStream& stream, bool bWrite, bool bClearFirst);
// Reads count numbers of size bytes (1 for bytes; each reversed when the stream swaps) into a new
// buffer of count x size + spare bytes, in which the spare bytes and any that did not arrive are zero;
// got, when asked for, is the bytes that arrived. A count the stream cannot vouch for (a compressed
// stream cannot tell its size) gets a buffer that starts at 64 KiB and doubles as the bytes arrive, so
// that a hostile count fails at the stream's end holding at most twice what arrived, and a large array
// is copied about once in all as it grows. False when fewer arrived, or when no buffer could be had:
// the buffer is then null, which tells a failed allocation from an array cut short.
bool ReadGrowingArray(std::unique_ptr<uint8_t[]>& buffer, uint32_t size, uint64_t count, uint32_t spare,
                      CIOStream& stream, uint64_t* got = nullptr);
// uint32 length, then the text up to its first NUL, without the NUL.
bool SerializeString(std::string& text, CIOStream& stream, bool bWrite);
// The text and a terminating NUL.
bool SerializeCString(std::string& text, CIOStream& stream, bool bWrite);
// A 0xAARRGGBB word as four single bytes: blue, green, red, alpha.
bool SerializeColor(uint32_t& color, CIOStream& stream, bool bWrite);
// Transfers the tag as a string; reading is true only when the text read equals the tag exactly.
bool SerializeTag(const char* tag, CIOStream& stream, bool bWrite);
