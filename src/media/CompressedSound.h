// Compressed-sound files (".vgg"): a WAV kept on disk as Ogg Vorbis without its three header
// packets, which live once per distinct content in the header cache "data/sounds/OTF_Cache.dat"
// under the CRC of their bytes. COTFOggFile serves every ".wav" and ".vgg" path: it reads the
// newer of the two files and encodes the WAV again whenever the ".vgg" is not newer. The cache and
// its file are shared by the main thread and the preload thread under one lock; the cache file and
// every ".vgg" are written beside and renamed over.
#pragma once

#include "media/SoundFile.h"

#include <cstdint>
#include <vector>

constexpr uint32_t COMPRESSED_SOUND_MAGIC = 0xB0E5011D;
// Magic, flags byte and header key come before the audio pages.
constexpr uint32_t COMPRESSED_SOUND_PREFIX_SIZE = 9;
constexpr uint8_t HEADER_CACHE_VERSION = 0;
constexpr const char* HEADER_CACHE_PATH = "data/sounds/OTF_Cache.dat";
constexpr float COMPRESSED_SOUND_QUALITY = 0.4f;
constexpr int COMPRESSED_SOUND_SERIAL = 0x0B0E0B0E;
constexpr uint32_t COMPRESSED_SOUND_BLOCK_FRAMES = 1024;
constexpr const char* COMPRESSED_SOUND_ENCODER = "FNQ (libVorbis 1.1.0)";

// The header cache. AddHeader answers the key (the CRC of the bytes from 0) also without a cache.
uint32_t AddHeader(const std::vector<uint8_t>& bytes);
// False when there is no cache or the key is not in it.
bool FindHeader(uint32_t key, std::vector<uint8_t>& out);
bool HasHeaderCache();
size_t GetHeaderCacheSize();
// Replaces the cache by one read from the cache file (empty when it is missing or damaged).
void LoadHeaderCache();
// False when there is no cache or the file could not be written (the cache is then emptied).
bool SaveHeaderCache();
// Deletes the cache; with bMakeEmpty an empty one takes its place.
void ResetHeaderCache(bool bMakeEmpty);

// Encodes 16-bit PCM: the header pages and the audio pages; false when the encoder refuses the
// format (nothing is produced).
bool EncodeOggVorbis(const CWaveFile& file, std::vector<uint8_t>& header, std::vector<uint8_t>& audio);
// Writes the compressed file of a loaded 16-bit WAV and saves the cache; false, writing nothing,
// without a cache, for other PCM or when encoding fails.
bool WriteCompressedFileByName(const CWaveFile& file, const char* path);

class COTFOggFile : public CWaveFile
{
public:
    // The first one made loads the header cache.
    COTFOggFile();

    // Loads a ".wav" or ".vgg" path by the rule of the two files' times.
    bool LoadWaveOrCompressed(const char* path, bool bCreateCompressed);
    // Decodes a ".vgg" file into this file's PCM; false (logged) when it cannot be played.
    bool ReadCompressedFile(const char* path);
    bool WriteCompressedFileByName(const char* path) { return ::WriteCompressedFileByName(*this, path); }
};
