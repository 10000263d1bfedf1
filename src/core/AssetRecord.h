// The asset record: a 48-byte header (magic, version, type, identity, payload size, name count), the
// names, then the asset's payload, whose MD5 is the asset's identity. The asset database file is a
// "QzDB" tag, an unchecked word, a count and that many records. The code lives with CSourceAsset
// (header, writer, reader) and CSourceDataSet (reading into the data set, the database).
#pragma once

#include <cstdint>

constexpr char ASSET_RECORD_MAGIC[16] = "Dovrenkal Asset"; // 15 characters and the NUL
constexpr uint32_t ASSET_RECORD_MAGIC_SIZE = 16;
constexpr uint32_t ASSET_RECORD_VERSION = 1;
constexpr uint32_t ASSET_RECORD_IDENTITY_OFFSET = 24;
constexpr uint32_t ASSET_RECORD_PAYLOAD_SIZE_OFFSET = 40;
constexpr uint32_t ASSET_RECORD_HEADER_SIZE = 48; // without the names
constexpr uint32_t ASSET_RECORD_NAME_MAX = 4096;  // a file reference is a path; a longer one is refused

constexpr const char* ASSET_DATABASE_TAG = "QzDB";
constexpr const char* ASSET_DATABASE_FILE_NAME = "AssetDatabase.qzb";

// Record writers in progress on this thread; above 0 while an asset's payload is being written.
int32_t GetAssetRecordNestingDepth();
