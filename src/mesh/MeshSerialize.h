// Array transfers of the source-mesh records: each moves count elements in order through the
// single-value helpers, stops after the first failure and answers whether all went through.
#pragma once

#include "core/Box.h"
#include "core/Color.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstddef>
#include <cstdint>

class CIOStream;

// Position frames a geometry record may hold; ours, so that frames without vertices still cost a
// bounded walk.
constexpr uint32_t MESH_FRAME_LIMIT = 65536;

bool SerializeVectorArray(C3DVector* values, uint32_t count, CIOStream& stream, bool bWrite);
bool SerializeUVArray(C2DVector* values, uint32_t count, CIOStream& stream, bool bWrite);
bool SerializeBoxArray(CBox* values, uint32_t count, CIOStream& stream, bool bWrite);
bool SerializeXFormArray(CXForm* values, uint32_t count, CIOStream& stream, bool bWrite);
// Three 16-bit indices per face.
bool SerializeFaceArray(uint16_t (*faces)[3], uint32_t count, CIOStream& stream, bool bWrite);
// One block transfer, or value by value with swapped bytes when the stream swaps.
bool SerializeUInt16Array(uint16_t* values, uint32_t count, CIOStream& stream, bool bWrite);
bool SerializeColorArray(CColor* values, uint32_t count, CIOStream& stream, bool bWrite);
// Three 32-bit words per record.
bool SerializeNormalRecordArray(uint32_t* words, uint32_t count, CIOStream& stream, bool bWrite);

// The largest of count indices, 0 for none: a read array is checked against its limit in one pass
// without a branch per index, and walked index by index only when one is out of range.
uint32_t LargestIndex(const uint16_t* values, size_t count);
uint32_t LargestIndex(const uint32_t* values, size_t count);
// The same over records of four words whose first word is no index (skipped): count words in all.
uint32_t LargestIndexAfterFirstOfFour(const uint16_t* values, size_t count);
