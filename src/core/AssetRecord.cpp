/*
 * Moves asset records between streams and live assets, and loads the database file built from
 * them. A writer emits the header with a provisional payload size, lets the asset's Serialize
 * produce the payload, then seeks back to fill in what was only known afterwards. A reader starts
 * with TransferHeader, whose result decides between reading the payload, rewinding to read it as
 * headerless data, and giving up. LoadObjectSet repeats the data set's ReadRecord over a whole
 * file and registers the assets it reports as new.
 */
#include "core/AssetRecord.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/Hash.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"

namespace
{
// WriteRecord raises this around Serialize, so a payload that itself writes a record through
// WriteRecord on the same thread sees 2. Each thread counts its own writers.
thread_local int32_t t_nestingDepth = 0;

const char* NameOrNull(const char* name)
{
    return name ? name : "NULL";
}

const char* StreamName(CIOStream& stream)
{
    return stream.GetName().c_str();
}
} // namespace

int32_t GetAssetRecordNestingDepth()
{
    return t_nestingDepth;
}

// ---------------------------------------------------------------------------------------------
// Header

bool CSourceAsset::SerializeHeader(CIOStream& stream, bool bWrite, uint32_t& payloadSize, bool bWithFileRefs)
{
    // Folds NoMagic and Broken into one false. A caller that wants to rewind and read headerless
    // data needs TransferHeader to tell them apart.
    return TransferHeader(stream, bWrite, payloadSize, bWithFileRefs) == EAssetHeader::Valid;
}

// One path serves both directions: each Serialize call either writes the variable or fills it.
// payloadSize is therefore an input when writing and an output when reading. A failed call does
// not restore the stream position, so callers that want to retry must remember where they started.
EAssetHeader CSourceAsset::TransferHeader(CIOStream& stream, bool bWrite, uint32_t& payloadSize, bool bWithFileRefs)
{
    char magic[ASSET_RECORD_MAGIC_SIZE];
    std::memcpy(magic, ASSET_RECORD_MAGIC, sizeof(magic));
    // When reading, a stream too short for the magic counts as having none, which lets the caller
    // still try it as a small headerless asset. When writing, the same failure is a plain stream
    // error.
    if (!SerializeBytes(magic, sizeof(magic), stream, bWrite))
        return bWrite ? EAssetHeader::Broken : EAssetHeader::NoMagic;
    if (std::memcmp(magic, ASSET_RECORD_MAGIC, sizeof(magic)) != 0)
        return EAssetHeader::NoMagic;

    uint32_t version = ASSET_RECORD_VERSION;
    uint32_t type = m_assetType;
    bool ok = SerializeUInt32(version, stream, bWrite) && SerializeUInt32(type, stream, bWrite);
    // Stored only after both fields went through, so a short read leaves the asset's type
    // unchanged.
    if (ok)
        m_assetType = uint16_t(type);
    ok = ok && m_identity.Serialize(stream, bWrite) && SerializeUInt32(payloadSize, stream, bWrite);

    // Only a writer chooses the count. A reader takes it from the stream whatever bWithFileRefs
    // says, because the names lie between it and the payload.
    uint32_t count = bWrite && bWithFileRefs ? GetFileRefCount() : 0;
    ok = ok && SerializeUInt32(count, stream, bWrite);
    // Every name takes at least its 4-byte length. The names are read one by one, so a stream that
    // cannot tell its size is not asked: a count it cannot back ends at its end.
    if (ok && !bWrite && stream.KnowsSize() && count > stream.GetBytesLeft() / 4)
    {
        DebugPrintf("CSourceAsset::SerializeHeader -- %u file references cannot fit in '%s'!\n", count,
                    StreamName(stream));
        return EAssetHeader::Broken;
    }
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        if (bWrite)
        {
            const char* name = m_fileRefs[i].get();
            uint32_t length = uint32_t(std::strlen(name));
            ok = SerializeUInt32(length, stream, true) && (length == 0 || stream.Write(name, 1, length));
            continue;
        }
        // Names are paths: one far longer is a damaged or hostile record, refused before anything is
        // allocated for it.
        uint32_t length = 0;
        ok = SerializeUInt32(length, stream, false);
        if (ok && length > ASSET_RECORD_NAME_MAX)
        {
            DebugPrintf(
                "CSourceAsset::SerializeHeader -- a file reference of %u bytes in '%s' is longer than any "
                "path!\n",
                length, StreamName(stream));
            return EAssetHeader::Broken;
        }
        if (ok && length > stream.GetBytesLeft())
        {
            DebugPrintf(
                "CSourceAsset::SerializeHeader -- a file reference of %u bytes is longer than what is left "
                "of '%s'!\n",
                length, StreamName(stream));
            return EAssetHeader::Broken;
        }
        std::string name(length, '\0');
        ok = ok && (length == 0 || stream.Read(name.data(), 1, length) == length);
        // Cuts the name at its first NUL: six stored bytes holding five characters and a
        // terminator become a five-character name.
        name.resize(std::strlen(name.c_str()));
        // Unwanted names are still read above and dropped here, which leaves the stream at the
        // first payload byte.
        if (ok && bWithFileRefs)
            AddFileRefName(name.c_str());
    }
    // The payload sizes no allocation: only a stream that knows its size can refuse it up front.
    if (ok && !bWrite && stream.KnowsSize() && payloadSize > stream.GetBytesLeft())
    {
        DebugPrintf("CSourceAsset::SerializeHeader -- payload of %u bytes is longer than '%s'!\n", payloadSize,
                    StreamName(stream));
        return EAssetHeader::Broken;
    }
    if (!ok && !bWrite)
        DebugPrintf("CSourceAsset::SerializeHeader -- record header in '%s' is cut short!\n", StreamName(stream));
    return ok ? EAssetHeader::Valid : EAssetHeader::Broken;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool CSourceAsset::WriteRecord(CIOStream& stream, bool bWithFileRefs, bool bHashed)
{
    // A compressed stream cannot seek back to patch the header, and a stream that feeds a digest must
    // see the record's final bytes once: both get the record staged in memory, then in one write.
    const bool bStaged = dynamic_cast<CBZ2IOStream*>(&stream) || stream.GetHashSink();
    CMemoryIOStream staging;
    CIOStream& target = bStaged ? staging : stream;

    // The record may begin anywhere in the target, so the header offsets count from here. With a
    // start of 100, the identity is patched at 124 and the payload size at 140.
    const uint32_t recordStart = target.Tell();
    uint32_t payloadSize = 0;
    if (!SerializeHeader(target, true, payloadSize, bWithFileRefs))
        return false;

    // The sink is attached after the header, so the digest covers payload bytes only. A stream
    // that already feeds a digest is staged, so the sink set here goes on the staging stream and
    // does not displace the outer one.
    CIOMD5Sum digest;
    if (bHashed)
        target.SetHashSink(&digest);
    const uint32_t payloadStart = target.Tell();
    ++t_nestingDepth;
    bool ok = Serialize(target, true);
    // Lowered before the result is checked, so the failure return below leaves the count balanced.
    --t_nestingDepth;
    if (!ok)
    {
        // The digest lives on this stack frame, so the stream must let go of it before returning.
        if (bHashed)
            target.SetHashSink(nullptr);
        return false;
    }
    payloadSize = target.Tell() - payloadStart;

    CHashID identity;
    if (bHashed)
    {
        // Detached before the patching below; otherwise the rewritten header bytes would enter the
        // digest.
        target.SetHashSink(nullptr);
        identity.SetDigest(digest.GetDigest());
        // The identity fills bytes 24 to 39 and the payload size starts at 40, so one seek serves
        // both writes.
        ok = target.Seek(int32_t(recordStart + ASSET_RECORD_IDENTITY_OFFSET), STREAM_SEEK_START) &&
             identity.Serialize(target, true) && SerializeUInt32(payloadSize, target, true);
    }
    else
    {
        // Without hashing, the identity already written with the header stands, and only the size
        // is patched.
        ok = target.Seek(int32_t(recordStart + ASSET_RECORD_PAYLOAD_SIZE_OFFSET), STREAM_SEEK_START) &&
             SerializeUInt32(payloadSize, target, true);
    }
    // Returns from the header to the end of the payload, so that whatever is written next follows
    // this record instead of overwriting it.
    ok = ok && target.Seek(int32_t(payloadStart + payloadSize), STREAM_SEEK_START);
    if (ok && bStaged)
        ok = stream.Write(staging.GetBuffer(), 1, staging.GetSize());
    // The asset takes its new identity only once the whole record is written; after a failure it
    // keeps the old one.
    if (ok && bHashed)
        SetID(identity);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool CSourceAsset::ReadRecord(CIOStream& stream)
{
    const uint32_t start = stream.Tell();
    uint32_t payloadSize = 0;
    switch (TransferHeader(stream, false, payloadSize, false))
    {
    case EAssetHeader::Valid:
        // The header has already put its type and identity into this asset. A record with an empty
        // payload is reported as a failure.
        return payloadSize != 0 && Serialize(stream, false);
    case EAssetHeader::NoMagic:
        // The magic check has consumed bytes that belong to the headerless payload, so reading
        // restarts at the remembered position.
        return stream.Seek(int32_t(start), STREAM_SEEK_START) && Serialize(stream, false);
    case EAssetHeader::Broken:
        break;
    }
    return false;
}

bool CSourceDataSet::ReadAssetRecord(CIOStream& stream, uint16_t headerlessType, CSourceAsset*& outAsset,
                                     bool bWithFileRefs)
{
    // False with a non-null outAsset means the record matched an asset already in the set. A new
    // asset is handed over unregistered.
    return ReadRecord(stream, headerlessType, outAsset, bWithFileRefs) == ERecordRead::New;
}

// New and Known set outAsset; Skipped and Failed leave it null. After Skipped the stream stands at
// the end of the record, so a loop can go on, while after Failed its position cannot be relied on.
CSourceDataSet::ERecordRead CSourceDataSet::ReadRecord(CIOStream& stream, uint16_t headerlessType,
                                                       CSourceAsset*& outAsset, bool bWithFileRefs)
{
    outAsset = nullptr;
    // The concrete type is known only from the header, so a temporary asset receives the header
    // first.
    CSourceAsset header;
    const uint32_t start = stream.Tell();
    uint32_t payloadSize = 0;
    const EAssetHeader headerResult = header.TransferHeader(stream, false, payloadSize, bWithFileRefs);
    if (headerResult == EAssetHeader::Broken)
        return ERecordRead::Failed;

    if (headerResult == EAssetHeader::NoMagic)
    {
        CSourceAsset* asset = CreateAssetByType(headerlessType);
        if (!asset)
            return ERecordRead::Failed;
        if (!stream.Seek(int32_t(start), STREAM_SEEK_START) || !asset->Serialize(stream, false))
        {
            delete asset;
            return ERecordRead::Failed;
        }
        outAsset = asset;
        return ERecordRead::New;
    }

    // Seeks relative to the current position, so it is valid only while none of the payload has
    // been read.
    const auto skipPayload = [&] {
        return stream.Seek(int32_t(payloadSize), STREAM_SEEK_CURRENT) ? ERecordRead::Skipped : ERecordRead::Failed;
    };

    if (CSourceAsset* existing = FindAssetByID(header.m_identity))
    {
        // The identity already matches a loaded asset, so the payload is passed over and only the
        // file references are of use.
        if (!stream.Seek(int32_t(payloadSize), STREAM_SEEK_CURRENT))
            return ERecordRead::Failed;
        outAsset = existing;
        for (const auto& ref : header.m_fileRefs)
        {
            const char* name = ref.get();
            // A name is handed to the existing asset only if no asset has it and none can be
            // loaded under it. The check can therefore load assets as a side effect.
            if (FindAssetByName(name) || LoadAsset(name))
            {
                DebugPrintf("CSourceDataSet: File Reference %s already exists! Skipping...\n", name);
                continue;
            }
            DebugPrintf("CSourceDataSet: Transferring File Ref %s to Existing Asset %s!\n", name,
                        NameOrNull(existing->GetFileRef()));
            AddFileReference(existing, name, false);
        }
        return ERecordRead::Known;
    }

    // Comes after the identity lookup, so an empty record can still pass its names to a known
    // asset. There is nothing to seek over.
    if (payloadSize == 0)
        return ERecordRead::Skipped;
    CSourceAsset* asset = CreateAssetByType(header.m_assetType);
    if (!asset)
    {
        DebugPrintf("CSourceDataSet::ReadAssetRecord -- unknown asset type %u in '%s', skipped.\n",
                    unsigned(header.m_assetType), StreamName(stream));
        return skipPayload();
    }
    asset->TakeHeader(header, true);
    const uint32_t payloadStart = stream.Tell();
    bool ok = asset->Serialize(stream, false);
    // Compared with the header's size to catch a payload that parses but has another layout: 180
    // bytes read out of 200 discards the asset.
    const uint32_t consumed = stream.Tell() - payloadStart;
    if (ok && consumed == payloadSize)
    {
        outAsset = asset;
        return ERecordRead::New;
    }
    if (ok)
        DebugPrintf("CSourceDataSet::ReadAssetRecord -- payload in '%s' read %u of its %u bytes!\n",
                    StreamName(stream), consumed, payloadSize);
    // Serialize may have stopped anywhere, short of the end or past it, so the next record is
    // found from the payload's start.
    const bool bAtEnd = stream.Seek(int32_t(payloadStart + payloadSize), STREAM_SEEK_START);
    if (asset->m_assetType == ASSET_TYPE_PARAMETER)
        DebugPrintf("Parameter Binary Versions Incompatable! %s\n", StreamName(stream));
    asset->ReleaseFileRefs();
    delete asset;
    return bAtEnd ? ERecordRead::Skipped : ERecordRead::Failed;
}

// ---------------------------------------------------------------------------------------------
// The database file

bool CSourceDataSet::LoadObjectSet(const char* fileName)
{
    CBZ2IOStream stream;
    stream.Open(fileName, false);
    if (!stream.IsOpen())
        return false;

    DebugPrintf("CSourceDataSet::LoadObjectSet -- enumerating objects already loaded at the start...\n");
    for (const auto& entry : m_names)
        DebugPrintf("%s\n", entry.first);
    DebugPrintf("CSourceDataSet::LoadObjectSet -- enumerating objects already loaded at the start... done.\n");

    uint32_t word = 0;
    uint32_t count = 0;
    const bool ok = SerializeTag(ASSET_DATABASE_TAG, stream, false) && SerializeUInt32(word, stream, false) &&
                    SerializeUInt32(count, stream, false);
    if (!ok)
        count = 0;
    // Kept from before the clamp below, so a file promising more records than it can hold is still
    // reported as incomplete.
    const uint32_t claimed = count;
    // The records are read one by one: a count the compressed stream cannot back ends at its end.
    if (stream.KnowsSize() && count > stream.GetBytesLeft() / ASSET_RECORD_HEADER_SIZE)
    {
        DebugPrintf("CSourceDataSet::LoadObjectSet -- %u records cannot fit in '%s'!\n", count, fileName);
        // A record takes at least its 48-byte header, so 480 remaining bytes hold at most 10.
        count = uint32_t(stream.GetBytesLeft() / ASSET_RECORD_HEADER_SIZE);
    }

    m_databaseLoading = true;
    uint32_t read = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        CSourceAsset* asset = nullptr;
        ERecordRead result = ReadRecord(stream, ASSET_TYPE_NONE, asset, true);
        if (result == ERecordRead::New)
            RegisterNew(asset);
        // Skipped records are not counted. If 1 of 10 is skipped, the function returns false
        // although the other 9 stay loaded.
        if (result == ERecordRead::New || result == ERecordRead::Known)
            ++read;
        if (result == ERecordRead::Failed)
        {
            DebugPrintf("CSourceDataSet::LoadObjectSet -- record %u of %u in '%s' unreadable, stopping.\n", i + 1,
                        count, fileName);
            break;
        }
    }
    // The loop leaves only by break or by finishing, so the flag is cleared on both ways out.
    m_databaseLoading = false;
    stream.Close();
    // What did read stays loaded; the caller learns that the rest did not.
    if (read != claimed)
        DebugPrintf("CSourceDataSet::LoadObjectSet -- read %u of the %u records in '%s'.\n", read, claimed,
                    fileName);
    return ok && read == claimed;
}
