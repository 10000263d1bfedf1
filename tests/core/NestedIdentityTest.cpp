// Records whose identity is that of a record nested in them: the nested record is registered while the
// outer one is read, and the outer one holds it, as a material holds its image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/AssetRecord.h"
#include "core/IOStream.h"
#include "core/MobFile.h"
#include "core/SourceDataSet.h"
#include "TestAssets.h"

using test::AssetHooks;
using test::CBlobAsset;

namespace
{

// A material whose payload is one nested bitmap record, taken from the data set and held.
class CHoldingAsset : public CBlobAsset
{
public:
    CHoldingAsset() : CBlobAsset(ASSET_TYPE_MATERIAL) {}
    ~CHoldingAsset() override
    {
        if (m_held)
            GetWorldDataSet()->ReleaseAsset(m_held, true);
    }
    bool Serialize(CIOStream& stream, bool bWrite) override
    {
        if (bWrite)
        {
            CBlobAsset nested(ASSET_TYPE_TEXTURE_BITMAP, m_bytes);
            return nested.WriteRecord(stream, false, true);
        }
        CSourceDataSet* dataSet = GetWorldDataSet();
        m_held = dataSet->AddAssetRef(dataSet->GetObject(stream, nullptr, ASSET_TYPE_TEXTURE_BITMAP));
        return m_held != nullptr;
    }

    CSourceAsset* m_held = nullptr;
};

// One holding record; with bStolen its identity is replaced by its nested record's.
std::string HoldingRecord(const std::string& pixels, bool bStolen)
{
    CHoldingAsset asset;
    asset.m_bytes = pixels;
    CMemoryIOStream stream;
    EXPECT_TRUE(asset.WriteRecord(stream, false, true));
    std::string bytes(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize());
    if (bStolen)
        bytes.replace(ASSET_RECORD_IDENTITY_OFFSET, 16, bytes, ASSET_RECORD_HEADER_SIZE + ASSET_RECORD_IDENTITY_OFFSET, 16);
    return bytes;
}

class NestedIdentityTest : public test::AssetFixture
{
protected:
    void SetUp() override
    {
        test::AssetFixture::SetUp();
        RegisterAssetType(ASSET_TYPE_MATERIAL, [] { return static_cast<CSourceAsset*>(new CHoldingAsset()); });
    }

    enum class EEntry
    {
        PackedEntry, // an entry of a container, as lightmaps are loaded
        Object,      // a record read from a stream
        File,        // a whole compiled file
        Database,    // a record of the asset database
    };

    // Loads the record through the entry point; the asset the data set hands back.
    CSourceAsset* Load(EEntry entry, const std::string& record)
    {
        switch (entry)
        {
        case EEntry::PackedEntry:
        {
            const std::string path = Path("mesh_LtMap.mob");
            MobEntry directory[2];
            std::strcpy(directory[0].name, "other");
            std::strcpy(directory[1].name, "lightmap");
            directory[0].type = directory[1].type = ASSET_TYPE_MATERIAL;
            const std::string good = HoldingRecord("good", false);
            const void* data[2] = {good.data(), record.data()};
            directory[0].size = uint32_t(good.size());
            directory[1].size = uint32_t(record.size());
            CFileIOStream file;
            file.Open(path.c_str(), true);
            EXPECT_TRUE(WriteMobDirectory(file, directory, 2, data));
            file.Close();
            CFileReference reference(path.c_str(), 1, ASSET_TYPE_MATERIAL);
            return m_dataSet->GetPackedAsset(reference, ASSET_TYPE_MATERIAL);
        }
        case EEntry::Object:
        {
            CMemoryIOStream stream;
            stream.SetBuffer(record.data(), int32_t(record.size()), true);
            return m_dataSet->GetObject(stream, "object", ASSET_TYPE_MATERIAL);
        }
        case EEntry::File:
            return m_dataSet->LoadAsset(m_dir.WriteFile("lightmap.tex", record).c_str());
        case EEntry::Database:
        {
            CFileIOStream file;
            const std::string path = Path("objects.db");
            file.Open(path.c_str(), true);
            uint32_t word = 0;
            uint32_t count = 1;
            SerializeTag(ASSET_DATABASE_TAG, file, true);
            SerializeUInt32(word, file, true);
            SerializeUInt32(count, file, true);
            file.Write(record.data(), 1, uint32_t(record.size()));
            file.Close();
            EXPECT_TRUE(m_dataSet->LoadObjectSet(path.c_str()));
            for (int32_t i = 0; i < 4; ++i)
                if (CSourceAsset* asset = m_dataSet->GetAssetByIndex(i))
                    if (asset->GetAssetType() == ASSET_TYPE_MATERIAL)
                        return asset;
            return nullptr;
        }
        }
        return nullptr;
    }
};

TEST_F(NestedIdentityTest, ARecordWithItsNestedRecordsIdentityLoadsNothingAndFreesNothingInUse)
{
    for (EEntry entry : {EEntry::PackedEntry, EEntry::Object, EEntry::File, EEntry::Database})
    {
        SCOPED_TRACE(int(entry));
        FreshDataSet();
        test::LogCapture log;
        CSourceAsset* asset = Load(entry, HoldingRecord("stolen", true));
        EXPECT_EQ(asset, nullptr);
        EXPECT_TRUE(log.Contains("has the identity of another object")) << log.Text();
        // The nested bitmap went with the record that held it.
        for (int32_t i = 0; i < 4; ++i)
        {
            CSourceAsset* left = m_dataSet->GetAssetByIndex(i);
            EXPECT_TRUE(!left || test::AsBlob(left)->m_bytes != "stolen") << i;
        }
    }
}

TEST_F(NestedIdentityTest, AnHonestRecordOfTheSameShapeLoadsAndHoldsItsNestedRecord)
{
    for (EEntry entry : {EEntry::PackedEntry, EEntry::Object, EEntry::File})
    {
        SCOPED_TRACE(int(entry));
        FreshDataSet();
        auto* asset = dynamic_cast<CHoldingAsset*>(Load(entry, HoldingRecord("honest", false)));
        ASSERT_NE(asset, nullptr);
        ASSERT_NE(asset->m_held, nullptr);
        EXPECT_EQ(test::AsBlob(asset->m_held)->m_bytes, "honest");
        EXPECT_EQ(asset->m_held->GetRefCount(), 1);
    }
}

} // namespace
