/*
 * Exercises the asset data set from name lookup to unloading, against files written to a test
 * folder and blob assets whose loads, writes and deletions are counted. A lookup goes first to the
 * registered names, then to a newer compiled file, then to the source, which is compiled on the
 * way. Assets with equal payloads get equal identities and end up as one object under several
 * names. The fixture cases share a data set that is also the world's data set, and replacing it
 * with a fresh one forces the next lookup back to the files. Extension handling and the factory
 * table are checked without the fixture.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/SourceDataSet.h"
#include "TestAssets.h"

using test::AsBlob;
using test::AssetHooks;
using test::CBlobAsset;

namespace
{

// When destroyed it leaves an unreferenced stand-in in the world's data set, in the slot it freed:
// one the unloading pass has already looked at.
class CReplacedAsset : public CBlobAsset
{
public:
    // Material type, so that an unload pass restricted to materials picks it up.
    CReplacedAsset() : CBlobAsset(ASSET_TYPE_MATERIAL, "replaced") {}
    ~CReplacedAsset() override
    {
        // The new asset belongs to the data set once SetHashID has registered it; nothing here
        // keeps the pointer.
        auto* standIn = new CBlobAsset(ASSET_TYPE_MATERIAL, "stand-in");
        standIn->AddFileRefName("stand-in");
        // Registering from inside a destructor changes the data set while it is in the middle of
        // an unload pass. It goes through the world's data set because an asset has no other route
        // to its set here, so the fixture's set must be the world's when this runs.
        GetWorldDataSet()->SetHashID(standIn, false);
    }
};

// Adds helpers for the two ways an asset gets into the data set: from a file in the test folder,
// or registered directly with no file behind it.
class SourceDataSetTest : public test::AssetFixture
{
protected:
    // Returns the path of the written file, which is also the name to look the asset up by.
    std::string WriteTarga(const std::string& name, const std::string& pixels)
    {
        // The "TGA" prefix is what the test loader accepts as an image and it stays in the
        // payload: pixels "old" load as "TGAold".
        return m_dir.WriteFile(name, "TGA" + pixels);
    }
    // A registered blob asset without identity, under the given names.
    CBlobAsset* Register(std::initializer_list<const char*> names, const std::string& bytes = "x")
    {
        // Ownership passes to the data set with SetHashID below, so callers hold a plain pointer
        // that dies when the asset is unloaded.
        auto* asset = new CBlobAsset(ASSET_TYPE_MATERIAL, bytes);
        for (const char* name : names)
            asset->AddFileRefName(name);
        // EXPECT rather than ASSERT, because the ASSERT macros return void and this helper returns
        // a value. Without an identity there is nothing to match against, so the same object must
        // come back.
        EXPECT_EQ(m_dataSet->SetHashID(asset, false), asset);
        return asset;
    }
    // Sets the time of one file relative to another, because two files written in quick succession
    // can carry the same timestamp and the choice between source and compiled form depends on
    // which is newer.
    void MakeNewer(const std::string& path, const std::string& than)
    {
        namespace fs = std::filesystem;
        fs::last_write_time(path, fs::last_write_time(than) + std::chrono::seconds(10));
    }
};

TEST(AssetNamesTest, FileExtensionIsTheTextAfterTheLastDotPastTheFirstCharacter)
{
    struct Case
    {
        const char* name;
        const char* extension;
    };
    // The edges matter most: ".tga" has its dot as the first character and so has no extension,
    // while "a." has one that is empty. Callers must tell null from "".
    const Case cases[] = {
        {"a.tga", "tga"}, {"data/x.y/b.Mesh", "Mesh"}, {"noext", nullptr}, {".tga", nullptr},
        {"a.", ""},       {"a.b.c", "c"},              {"", nullptr},
    };
    for (const Case& c : cases)
    {
        const char* got = GetFileExtension(c.name);
        // EXPECT_STREQ could compare two nulls, but splitting the cases keeps "no extension" apart
        // from "empty extension" when one fails.
        if (!c.extension)
            EXPECT_EQ(got, nullptr) << c.name;
        else
            EXPECT_STREQ(got, c.extension) << c.name;
    }
    EXPECT_EQ(GetFileExtension(nullptr), nullptr);
}

TEST(AssetNamesTest, ExtensionTableAndCompiledNames)
{
    struct Case
    {
        const char* name;
        uint32_t sourceType;
        uint16_t headerlessType;
        bool compiled;
        const char* compiledName;
    };
    // Each row follows one name through three functions: extension to source type, source type to
    // the asset type a file without a record header is read as, and name to compiled name.
    // "t/A.Tga" matches despite its case and becomes "t/A.tex"; only the last extension is
    // replaced, so "x.y.psys" gives "x.y.param".
    const Case cases[] = {
        {"m/a.mesh", SOURCE_TYPE_MESH, ASSET_TYPE_SHADED_MESH, false, "m/a.mesh"},
        {"a.TEX", SOURCE_TYPE_TEX, ASSET_TYPE_MATERIAL, false, "a.TEX"},
        {"t/A.Tga", SOURCE_TYPE_TGA, ASSET_TYPE_NONE, true, "t/A.tex"},
        {"x.cconst", SOURCE_TYPE_CCONST, ASSET_TYPE_NONE, true, "x.param"},
        {"x.vconst", SOURCE_TYPE_VCONST, ASSET_TYPE_NONE, true, "x.param"},
        {"x.y.psys", SOURCE_TYPE_PSYS, ASSET_TYPE_NONE, true, "x.y.param"},
        {"x.script", SOURCE_TYPE_SCRIPT, ASSET_TYPE_NONE, true, "x.param"},
        {"x.const", SOURCE_TYPE_CONST, ASSET_TYPE_NONE, false, "x.const"},
        {"x.param", SOURCE_TYPE_PARAM, ASSET_TYPE_PARAMETER, false, "x.param"},
        {"x.null", SOURCE_TYPE_NONE, ASSET_TYPE_NONE, false, "x.null"},
        {"x.wav", SOURCE_TYPE_NONE, ASSET_TYPE_NONE, false, "x.wav"},
        {"tga", SOURCE_TYPE_NONE, ASSET_TYPE_NONE, false, "tga"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(AssetTypeFromExtension(GetFileExtension(c.name)), c.sourceType) << c.name;
        EXPECT_EQ(SourceTypeToAssetType(c.sourceType), c.headerlessType) << c.name;
        std::string out;
        EXPECT_EQ(GetCompiledAssetName(out, c.name), c.compiled) << c.name;
        // The output is filled in even when the result is false: it is then the name unchanged, so
        // callers can use it without looking at the result.
        EXPECT_EQ(out, c.compiledName);
    }
    EXPECT_EQ(AssetTypeFromExtension(nullptr), SOURCE_TYPE_NONE);
    // A source type outside the table must fall back to no type and not index past its end.
    EXPECT_EQ(SourceTypeToAssetType(99), ASSET_TYPE_NONE);
}

TEST(AssetTypesTest, CreationGoesThroughTheRegisteredFactories)
{
    // Starts from an empty table so that the outcome does not depend on which tests ran before.
    // The parameter type needs no registration and is still created below.
    AssetHooks::Unregister();
    EXPECT_EQ(CreateAssetByType(ASSET_TYPE_MATERIAL), nullptr);
    std::unique_ptr<CSourceAsset> parameters(CreateAssetByType(ASSET_TYPE_PARAMETER));
    ASSERT_NE(parameters, nullptr);
    EXPECT_NE(dynamic_cast<CParameterAsset*>(parameters.get()), nullptr);

    AssetHooks::Register();
    for (uint16_t type : {ASSET_TYPE_MATERIAL, ASSET_TYPE_SHADED_MESH, ASSET_TYPE_TEXTURE_BITMAP})
    {
        std::unique_ptr<CSourceAsset> asset(CreateAssetByType(type));
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->GetAssetType(), type);
        // A new asset is in no data set: index -1 and no identity until it is registered or
        // written.
        EXPECT_EQ(asset->GetIndex(), -1);
        EXPECT_FALSE(asset->GetID().IsSet());
    }
    EXPECT_EQ(CreateAssetByType(ASSET_TYPE_NONE), nullptr);
    EXPECT_EQ(CreateAssetByType(5), nullptr);
    // 0x10001 is 65537, which would become 1 if it were cut to 16 bits. It must be refused as a
    // whole number and not looked up as type 1.
    EXPECT_EQ(CreateAssetByType(0x10001), nullptr);
    // The built-in parameter type cannot be replaced from outside, and type 9 is not accepted
    // either; both calls must leave the table as it was.
    EXPECT_FALSE(RegisterAssetType(ASSET_TYPE_PARAMETER, AssetHooks::FactoryFor(1)));
    EXPECT_FALSE(RegisterAssetType(9, AssetHooks::FactoryFor(1)));
    // The factories are shared by the whole process, so they are taken out again for whichever
    // test runs next.
    AssetHooks::Unregister();
}

TEST_F(SourceDataSetTest, TargaIsCompiledOnceAndTheCompiledFileReused)
{
    const std::string tga = WriteTarga("a.tga", "pixels");
    CSourceAsset* material = m_dataSet->GetAssetByName(tga.c_str());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(AssetHooks::targaLoads, 1);
    EXPECT_EQ(AssetHooks::lastTargaFlags, 275u);
    EXPECT_TRUE(FileExists(Path("a.tex").c_str()));
    EXPECT_TRUE(material->GetID().IsSet());
    EXPECT_STREQ(material->GetFileRef(), tga.c_str());
    EXPECT_EQ(material->GetFileRefCount(), 1u);

    // Asked again, nothing is read: even with both files gone.
    std::filesystem::rename(tga, Path("gone.tga"));
    // With source and compiled file both moved away, a lookup that touched the disk would fail, so
    // the same pointer coming back proves that it was answered from the registered names.
    std::filesystem::rename(Path("a.tex"), Path("gone.tex"));
    EXPECT_EQ(m_dataSet->GetAssetByName(tga.c_str()), material);
    EXPECT_EQ(m_dataSet->GetAssetIndex(tga.c_str()), material->GetIndex());
    std::filesystem::rename(Path("gone.tga"), tga);
    std::filesystem::rename(Path("gone.tex"), Path("a.tex"));
    // Renaming keeps the old modification times, which may be equal. Pushing the .tex ten seconds
    // past the source makes the choice below certain.
    MakeNewer(Path("a.tex"), tga);

    const CHashID identity = material->GetID();
    // Drops the registered asset, so the next lookup has to choose between the files. The identity
    // is copied beforehand because the asset it came from goes away here.
    FreshDataSet();
    CSourceAsset* again = m_dataSet->GetAssetByName(tga.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(AssetHooks::targaLoads, 1) << "the newer .tex must be used";
    EXPECT_EQ(again->GetID(), identity);
    // The payload survives the trip through the compiled record byte for byte, which is also why
    // the identity is the same.
    EXPECT_EQ(AsBlob(again)->m_bytes, "TGApixels");
}

TEST_F(SourceDataSetTest, ATouchedSourceIsCompiledAgain)
{
    const std::string tga = WriteTarga("a.tga", "old");
    ASSERT_NE(m_dataSet->GetAssetByName(tga.c_str()), nullptr);
    WriteTarga("a.tga", "new");
    // The reverse of the reuse case: the source is now ten seconds newer than the .tex, so the
    // compiled form is stale.
    MakeNewer(tga, Path("a.tex"));

    FreshDataSet();
    CSourceAsset* material = m_dataSet->GetAssetByName(tga.c_str());
    ASSERT_NE(material, nullptr);
    // One load for the first compile and one for the recompile; a count of 1 would mean the stale
    // .tex was taken.
    EXPECT_EQ(AssetHooks::targaLoads, 2);
    EXPECT_EQ(AsBlob(material)->m_bytes, "TGAnew");

    // The recompiled .tex holds the new payload.
    FreshDataSet();
    // Starts at the opposite of the expected value, so the check shows that the call really wrote
    // it.
    bool bExisting = true;
    // When bExisting comes back false the caller owns the loaded asset, hence the unique_ptr. When
    // it comes back true the pointer is to a registered asset and must not be deleted by the
    // caller.
    std::unique_ptr<CSourceAsset> compiled(m_dataSet->LoadAssetFile(Path("a.tex").c_str(), bExisting));
    ASSERT_NE(compiled, nullptr);
    EXPECT_FALSE(bExisting);
    EXPECT_EQ(AsBlob(compiled.get())->m_bytes, "TGAnew");
}

TEST_F(SourceDataSetTest, AnUnreadableCompiledFileFallsBackToTheSource)
{
    const std::string tga = WriteTarga("a.tga", "p");
    m_dir.WriteFile("a.tex", "garbage that is no record");
    // The broken file has to be the newer one, or the source would be chosen on its date and the
    // fallback would not be reached.
    MakeNewer(Path("a.tex"), tga);
    CSourceAsset* material = m_dataSet->GetAssetByName(tga.c_str());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(AssetHooks::targaLoads, 1);
    FreshDataSet();
    // Loading the .tex directly, with no source to fall back on, shows that the garbage was
    // replaced by a readable record.
    bool bExisting = false;
    std::unique_ptr<CSourceAsset> compiled(m_dataSet->LoadAssetFile(Path("a.tex").c_str(), bExisting));
    ASSERT_NE(compiled, nullptr) << "the compiled file was written again";
}

TEST_F(SourceDataSetTest, TwoNamesWithTheSamePayloadShareOneAsset)
{
    const std::string a = WriteTarga("a.tga", "same");
    const std::string b = WriteTarga("b.tga", "same");
    CSourceAsset* first = m_dataSet->GetAssetByName(a.c_str());
    // Taken after the first load, so the difference counts just what the second lookup deletes.
    // The payload of b.tga has to be loaded before its identity can be known, so a second object
    // exists for a moment and is then dropped, leaving its name on the first.
    const int destroyedBefore = CBlobAsset::s_destroyed;
    CSourceAsset* second = m_dataSet->GetAssetByName(b.c_str());
    EXPECT_EQ(first, second);
    EXPECT_EQ(CBlobAsset::s_destroyed, destroyedBefore + 1) << "the second copy is deleted";
    ASSERT_EQ(first->GetFileRefCount(), 2u);
    EXPECT_STREQ(first->GetFileRefName(1), b.c_str());

    // Compiled records of one payload under two names: the second load reports the known identity.
    FreshDataSet();
    CSourceAsset* texA = m_dataSet->GetAssetByName(Path("a.tex").c_str());
    bool bExisting = false;
    // LoadAssetFile returns the registered asset but does not put the file's name on it; the
    // GetAssetByName call that follows does, which brings the count to 2 (a.tex and b.tex).
    EXPECT_EQ(m_dataSet->LoadAssetFile(Path("b.tex").c_str(), bExisting), texA);
    EXPECT_TRUE(bExisting);
    EXPECT_EQ(m_dataSet->GetAssetByName(Path("b.tex").c_str()), texA);
    EXPECT_EQ(texA->GetFileRefCount(), 2u);
}

TEST_F(SourceDataSetTest, NamesAreFoundWithoutRegardToCase)
{
    // No such file exists, so the lookups below can succeed only through the registered name.
    CBlobAsset* asset = Register({"Data/Textures/Wood.TGA"});
    EXPECT_EQ(m_dataSet->GetAssetByName("data/textures/wood.tga"), asset);
    EXPECT_TRUE(m_dataSet->HasAssetOrFile("DATA/TEXTURES/WOOD.TGA"));
    EXPECT_EQ(m_dataSet->GetAssetIndex("data/textures/WOOD.tga"), asset->GetIndex());
    // The lookup ignores case but the spelling given at registration is kept. Comparing with a
    // std::string compares the text, not the pointers.
    EXPECT_EQ(m_dataSet->GetAssetFileRef(asset->GetIndex()), std::string("Data/Textures/Wood.TGA"));
    EXPECT_EQ(m_dataSet->GetAssetTypeByIndex(asset->GetIndex()), ASSET_TYPE_MATERIAL);
}

// A compiled form that cannot be written beside its source (a folder is in its place) is handed to
// the registered reporter with what happens for want of it; the asset loads from its source.
std::vector<std::pair<std::string, std::string>>& Unsaved()
{
    // The reporter is a lambda without captures, so what it collects must live outside the test
    // body.
    static std::vector<std::pair<std::string, std::string>> said;
    return said;
}

TEST_F(SourceDataSetTest, ACompiledFormThatCannotBeWrittenIsReported)
{
    // The list is static and would otherwise still hold entries when the test is repeated in one
    // process.
    Unsaved().clear();
    RegisterUnsavedFileReporter([](const char* path, const char* outcome)
                                { Unsaved().emplace_back(path, outcome); });
    const std::string written = WriteTarga("written.tga", "p");
    ASSERT_NE(m_dataSet->GetAssetByName(written.c_str()), nullptr);
    // A save that works must stay silent, so the single entry expected later can come only from
    // a.tga.
    EXPECT_TRUE(Unsaved().empty());

    const std::string tga = WriteTarga("a.tga", "p");
    std::filesystem::create_directory(Path("a.tex"));
    CSourceAsset* material = m_dataSet->GetAssetByName(tga.c_str());
    // Taken out before the assertions that follow, since a failing ASSERT leaves the test at once
    // and would keep the reporter registered for later tests.
    RegisterUnsavedFileReporter(nullptr);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(AsBlob(material)->m_bytes, "TGAp");
    ASSERT_EQ(Unsaved().size(), 1u);
    EXPECT_EQ(Unsaved()[0].first, Path("a.tex"));
    EXPECT_EQ(Unsaved()[0].second, "it is compiled again from \"" + tga + "\" on the next load");
}

// Two runs sharing a data folder compile the same files at once: each save succeeds and the file is
// one of theirs, whole, with nothing left beside it.
TEST_F(SourceDataSetTest, TwoProcessesSavingTheSameCompiledFormBothSucceed)
{
    // Enough rounds per process for the two loops to overlap in time; a single save each could
    // easily run one after the other.
    constexpr int SAVES = 200;
    const std::string target = Path("shared.tex");
    // 64 << 10 is 65536 bytes, so a save takes long enough for the other process to interfere and
    // a mixed or cut file would show.
    CBlobAsset* asset = Register({"shared"}, std::string(64 << 10, 'w'));
    pid_t children[2];
    for (pid_t& child : children)
    {
        // Each child gets its own copy of the data set and the registered asset as they are at
        // this point, so the two share nothing but the folder.
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            int failed = 0;
            for (int i = 0; i < SAVES; ++i)
                failed += !m_dataSet->SaveAsset(target.c_str(), asset, false, false);
            // _exit leaves the child without running destructors or going on with the rest of the
            // test. An exit status keeps only the low eight bits, so 256 failures would read as 0;
            // the cap at 100 rules that out if SAVES is raised.
            _exit(std::min(failed, 100));
        }
    }
    for (pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status to read, so this must hold before
        // WEXITSTATUS is used.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "saves that failed in one process";
    }
    // The same asset saved without competition gives the bytes a whole file must have, to compare
    // the contested one with.
    ASSERT_TRUE(m_dataSet->SaveAsset(Path("alone.tex").c_str(), asset, false, false));
    EXPECT_EQ(m_dir.ReadFile("shared.tex"), m_dir.ReadFile("alone.tex"));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        entries += entry.is_regular_file();
    // Exactly shared.tex and alone.tex; any temporary file left by one of the 400 contested saves
    // would raise the count.
    EXPECT_EQ(entries, 2u) << "a file beside the target was left";
}

TEST_F(SourceDataSetTest, ANameWithoutADotLoadsNothing)
{
    // The content would be accepted as an image; it is the missing extension that leaves no way to
    // choose a loader.
    m_dir.WriteFile("noext", "TGAdata");
    EXPECT_EQ(m_dataSet->GetAssetByName(Path("noext").c_str()), nullptr);
    EXPECT_EQ(m_dataSet->GetAssetIndex(Path("noext").c_str()), -1);
    EXPECT_EQ(m_dataSet->GetAssetByName(nullptr), nullptr);
    EXPECT_EQ(m_dataSet->GetAssetByName(Path("missing.tga").c_str()), nullptr);
    EXPECT_EQ(AssetHooks::targaLoads, 0);
    // Failed lookups must not leave a name behind, or a later lookup would find an entry with no
    // asset.
    EXPECT_EQ(m_dataSet->GetNameCount(), 0u);
    // A Targa image the loader refuses gives nothing, and no compiled file.
    m_dir.WriteFile("bad.tga", "not an image");
    EXPECT_EQ(m_dataSet->GetAssetByName(Path("bad.tga").c_str()), nullptr);
    EXPECT_FALSE(FileExists(Path("bad.tex").c_str()));
}

TEST_F(SourceDataSetTest, ReleasingTheLastReferenceFreesTheIndexForTheNextAsset)
{
    CBlobAsset* a = Register({"a"});
    CBlobAsset* b = Register({"b"});
    CBlobAsset* c = Register({"c"});
    EXPECT_EQ(a->GetIndex(), 0);
    EXPECT_EQ(c->GetIndex(), 2);
    EXPECT_EQ(m_dataSet->AddAssetRef(a), a);
    EXPECT_EQ(m_dataSet->AddAssetRef(a), a);
    EXPECT_EQ(m_dataSet->AddAssetRef(c), c);

    m_dataSet->ReleaseAsset(a, true);
    // Two references were taken, so the first release only counts down; the asset is deleted when
    // the count goes from 1 to 0.
    EXPECT_EQ(a->GetRefCount(), 1);
    const int destroyed = CBlobAsset::s_destroyed;
    m_dataSet->ReleaseAsset(a, true);
    EXPECT_EQ(CBlobAsset::s_destroyed, destroyed + 1);
    m_dataSet->ReleaseAsset(c, true);
    EXPECT_EQ(m_dataSet->GetAssetByIndex(0), nullptr);
    EXPECT_EQ(m_dataSet->FindAssetByName("a"), nullptr);

    // Last freed, first reused.
    EXPECT_EQ(Register({"d"})->GetIndex(), 2);
    EXPECT_EQ(Register({"e"})->GetIndex(), 0);
    EXPECT_EQ(Register({"f"})->GetIndex(), 3);

    // A count of 0 stays 0; an unregistered asset gets no reference and is only deleted.
    m_dataSet->ReleaseAsset(b, true);
    // No reference was ever taken on "b", so this release is not a last one and must not delete
    // it.
    EXPECT_EQ(m_dataSet->GetAssetByIndex(1), b);
    // AddAssetRef returns null for an asset that has no index, which tells the caller that no
    // reference was counted. ReleaseAsset still deletes it, so the pointer is dead afterwards.
    auto* loose = new CBlobAsset(ASSET_TYPE_MATERIAL);
    EXPECT_EQ(m_dataSet->AddAssetRef(loose), nullptr);
    m_dataSet->ReleaseAsset(loose, true);
    EXPECT_EQ(m_dataSet->GetAssetByIndex(-1), nullptr);
    EXPECT_EQ(m_dataSet->GetAssetByIndex(99), nullptr);
    EXPECT_EQ(m_dataSet->GetAssetTypeByIndex(99), ASSET_TYPE_NONE);
}

TEST_F(SourceDataSetTest, ANameTakenByAnotherAssetIsLoggedAndKeepsTheFirst)
{
    CBlobAsset* first = Register({"shared"});
    test::LogCapture log;
    // The clash on SHARED does not stop the registration: the asset goes in and is found under
    // "own", while the clashing name keeps leading to the first asset.
    CBlobAsset* second = Register({"SHARED", "own"});
    EXPECT_TRUE(log.Contains("CSourceDataSet: Two different objects share same filename! SHARED\n"));
    EXPECT_EQ(m_dataSet->FindAssetByName("shared"), first);
    // Refused in a third spelling as well; the true result for "extra" shows that a free name is
    // accepted on the same asset.
    EXPECT_FALSE(m_dataSet->AddFileReference(second, "Shared", false));
    EXPECT_TRUE(m_dataSet->AddFileReference(second, "extra", false));
    EXPECT_EQ(m_dataSet->FindAssetByName("extra"), second);

    // Unloading the second leaves the first's registration alone.
    log.Clear();
    m_dataSet->UnloadObject(second, true, true);
    // The second asset still lists SHARED among its own names although the data set gave that name
    // to the first. Unloading has to notice this and not remove an entry that belongs to someone
    // else.
    EXPECT_TRUE(log.Contains("File Ref SHARED is in the object but not in the dataset!\n"));
    EXPECT_EQ(m_dataSet->FindAssetByName("shared"), first);
    EXPECT_EQ(m_dataSet->FindAssetByName("own"), nullptr);
}

TEST_F(SourceDataSetTest, ADuplicateIdentityHandsItsNamesToTheRegisteredAsset)
{
    auto* original = new CBlobAsset(ASSET_TYPE_MATERIAL, "payload");
    CMemoryIOStream scratch;
    // Writing the record is what gives the asset its identity here; the stream itself is thrown
    // away. It comes before registration, so the asset enters the data set with its identity
    // already set.
    ASSERT_TRUE(original->WriteRecord(scratch, false, true));
    original->AddFileRefName("first");
    ASSERT_EQ(m_dataSet->SetHashID(original, false), original);

    auto* duplicate = new CBlobAsset(ASSET_TYPE_MATERIAL, "payload");
    duplicate->AddFileRefName("second");
    duplicate->SetID(original->GetID());
    // Without permission to transfer, a known identity is refused: null comes back, the duplicate
    // stays unregistered and its name stays with it.
    EXPECT_EQ(m_dataSet->SetHashID(duplicate, false), nullptr);
    EXPECT_EQ(duplicate->GetIndex(), -1);

    test::LogCapture log;
    // With the flag set, the caller must go on with the returned asset: the names have moved to
    // the original and lookups by identity lead there, though the duplicate still exists and takes
    // an index of its own.
    EXPECT_EQ(m_dataSet->SetHashID(duplicate, true), original);
    EXPECT_TRUE(log.Contains("CSourceAsset::SetHashID -- Transferring file IDs to duplicate type!\n"));
    EXPECT_EQ(m_dataSet->FindAssetByName("second"), original);
    EXPECT_EQ(original->GetFileRefCount(), 2u);
    EXPECT_EQ(duplicate->GetFileRefCount(), 0u);
    EXPECT_GE(duplicate->GetIndex(), 0) << "moved aside, still indexed";
    EXPECT_EQ(m_dataSet->FindAssetByID(original->GetID()), original);

    // The moved-aside duplicate unloads without complaint; the original keeps its identity.
    log.Clear();
    m_dataSet->UnloadObject(duplicate, true, true);
    EXPECT_FALSE(log.Contains("Error"));
    EXPECT_EQ(m_dataSet->FindAssetByID(original->GetID()), original);
}

TEST_F(SourceDataSetTest, UnloadObjectReportsAnAssetMissingFromItsSet)
{
    CBlobAsset* hashed = Register({"h"});
    CMemoryIOStream scratch;
    // The asset was registered among those without an identity, so gaining one has to move it to
    // the others and keep its name and index.
    ASSERT_TRUE(hashed->WriteRecord(scratch, false, true)); // SetID re-registers it under its identity
    EXPECT_EQ(m_dataSet->FindAssetByID(hashed->GetID()), hashed);
    EXPECT_EQ(m_dataSet->FindAssetByName("h"), hashed);
    EXPECT_EQ(hashed->GetIndex(), 0) << "the freed index is taken again";

    // An identity changed behind the data set's back is reported on unloading.
    CHashID other;
    // SetDigest gets a bare pointer with no length, so keep such literals at their 16 characters.
    other.SetDigest(reinterpret_cast<const uint8_t*>("0123456789abcdef"));
    // ForceID changes the identity without telling the data set, unlike SetID, so the asset stays
    // filed under its old one.
    hashed->ForceID(other);
    test::LogCapture log;
    m_dataSet->UnloadObject(hashed, true, true);
    EXPECT_TRUE(log.Contains("CSourceDataSet::UnloadObject: (with hash) Error - Can't find ''!\n"));
}

TEST_F(SourceDataSetTest, UnloadObjectNamesTheWayAnAssetWentMissing)
{
    CHashID first, second;
    first.SetDigest(reinterpret_cast<const uint8_t*>("first identity.."));
    second.SetDigest(reinterpret_cast<const uint8_t*>("second identity."));
    struct Case
    {
        const char* what;
        CHashID changedTo;
        const char* line;
    } cases[] = {
        // Another asset holds the identity it now claims.
        {"double hash", first, "CSourceDataSet::UnloadObject: (double hash) Error - Can't find ''!\n"},
        // It lost its identity: it is not among the assets without one either.
        {"no identity", CHashID(), "CSourceDataSet::UnloadObject: Error - Can't find ''!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FreshDataSet();
        auto* holder = new CBlobAsset(ASSET_TYPE_MATERIAL, "holder");
        // The identity is forced before registration, which is the harmless order: the asset is
        // filed under it from the start.
        holder->ForceID(first);
        ASSERT_EQ(m_dataSet->SetHashID(holder, false), holder);
        auto* changed = new CBlobAsset(ASSET_TYPE_MATERIAL, "changed");
        changed->ForceID(second);
        changed->AddFileRefName("changed");
        ASSERT_EQ(m_dataSet->SetHashID(changed, false), changed);

        // Now the asset is still filed under "second" but claims something else: in one case the
        // holder's identity, so that a search finds a different asset, in the other none at all.
        changed->ForceID(c.changedTo);
        test::LogCapture log;
        m_dataSet->UnloadObject(changed, true, true);
        // Compares the whole log, so one message and no other may appear.
        EXPECT_EQ(log.Text(), c.line);
        // Nothing keeps pointing at the deleted asset; the holder keeps its identity.
        EXPECT_EQ(m_dataSet->FindAssetByID(second), nullptr);
        EXPECT_EQ(m_dataSet->FindAssetByID(first), holder);
        EXPECT_EQ(m_dataSet->FindAssetByName("changed"), nullptr);
    }
}

TEST_F(SourceDataSetTest, UnloadingRepeatsPassesUntilOneUnloadsNothing)
{
    Register({"first"});
    // Registered between two others so that it gets index 1, with an asset still to visit after
    // it.
    auto* replaced = new CReplacedAsset;
    replaced->AddFileRefName("replaced");
    ASSERT_EQ(m_dataSet->SetHashID(replaced, false), replaced);
    Register({"last"});

    const std::vector<uint16_t> materials{ASSET_TYPE_MATERIAL};
    std::vector<std::string> names;
    m_dataSet->UnloadUnreferenced(&materials, nullptr, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"first", "replaced", "last", "stand-in"}));
    EXPECT_EQ(m_dataSet->FindAssetByName("stand-in"), nullptr);
    EXPECT_EQ(m_dataSet->GetNameCount(), 0u);
}

TEST_F(SourceDataSetTest, AFullCleanUpLeavesAnExternallyReferencedAssetAliveAndUnregistered)
{
    CBlobAsset* held = Register({"held.tex", "alias.tex"});
    CMemoryIOStream scratch;
    // Gives the asset an identity, so it is counted among the hashed survivors in the log.
    ASSERT_TRUE(held->WriteRecord(scratch, false, true));
    m_dataSet->AddAssetRef(held);
    Register({"loose.tex"});
    // An asset with no name at all must be unloaded too; it cannot be reached by walking the
    // names.
    Register({});

    test::LogCapture log;
    // No type list means a complete clean-up, not one limited to some types.
    m_dataSet->UnloadUnreferenced(nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.Contains("Externally Referenced Un-Hashed Assets Remaining! - Count = 0!\n"));
    EXPECT_TRUE(log.Contains("Externally Referenced Hashed Assets Remaining! - Count = 1!\n--held.tex, refs: 1\n"));
    // The two are held.tex and alias.tex, still registered because their asset was not unloaded;
    // loose.tex went with its asset.
    EXPECT_TRUE(log.Contains("CSourceDataSet: Unreferenced Filenames - Count = 2!\n"));
    EXPECT_EQ(held->GetIndex(), -1);
    // The survivor keeps its own list of names, so its holder can still tell what it is after the
    // data set has forgotten it.
    EXPECT_EQ(held->GetFileRefCount(), 2u);
    EXPECT_STREQ(held->GetFileRef(), "held.tex");
    EXPECT_EQ(m_dataSet->FindAssetByName("held.tex"), nullptr);
    EXPECT_EQ(m_dataSet->GetAssetByIndex(0), nullptr);

    // The data set is usable again, and the holder deletes the survivor (its names freed once).
    EXPECT_EQ(Register({"next"})->GetIndex(), 0);
    const int destroyed = CBlobAsset::s_destroyed;
    // The survivor is in no data set any more, so releasing the one reference taken above has to
    // delete it without an index.
    m_dataSet->ReleaseAsset(held, true);
    EXPECT_EQ(CBlobAsset::s_destroyed, destroyed + 1);
}

TEST_F(SourceDataSetTest, UnloadUnreferencedKeepsToTheGivenTypesAndDefinitions)
{
    auto* mesh = new CBlobAsset(ASSET_TYPE_SHADED_MESH);
    mesh->AddFileRefName("m.mesh");
    m_dataSet->SetHashID(mesh, false);
    Register({"t.tex"});
    auto* parameters = new CParameterAsset(test::FakeDef(), new std::string("v"));
    parameters->AddFileRefName("p.param");
    m_dataSet->SetHashID(parameters, false);
    // The address of a local serves as a definition that differs from the fake one; it points at
    // no real CParamDef and must not be read through.
    auto* otherParameters = new CParameterAsset(reinterpret_cast<CParamDef*>(&mesh), nullptr);
    otherParameters->AddFileRefName("q.param");
    m_dataSet->SetHashID(otherParameters, false);
    EXPECT_EQ(m_dataSet->GetParameterBlockByIndex(parameters->GetIndex(), test::FakeDef()), parameters->GetBlock());
    // A null definition accepts a block of any definition, while a given one has to match.
    EXPECT_EQ(m_dataSet->GetParameterBlockByIndex(parameters->GetIndex(), nullptr), parameters->GetBlock());
    EXPECT_EQ(m_dataSet->GetParameterBlockByIndex(otherParameters->GetIndex(), test::FakeDef()), nullptr);
    EXPECT_EQ(m_dataSet->GetParameterBlockByIndex(0, nullptr), nullptr) << "not a parameter asset";

    std::vector<std::string> names;
    const std::vector<uint16_t> meshes{ASSET_TYPE_SHADED_MESH};
    // Only the type in the list is unloaded, although the material and both parameter assets are
    // unreferenced as well.
    m_dataSet->UnloadUnreferenced(&meshes, nullptr, &names);
    EXPECT_EQ(names, std::vector<std::string>{"m.mesh"});
    names.clear();
    // Narrower than a type list: both parameter assets have the same type, and "q.param" stays
    // because its definition is another one.
    m_dataSet->UnloadUnreferencedParameters(test::FakeDef(), &names);
    EXPECT_EQ(names, std::vector<std::string>{"p.param"});
    EXPECT_NE(m_dataSet->FindAssetByName("t.tex"), nullptr);
    EXPECT_NE(m_dataSet->FindAssetByName("q.param"), nullptr);
}

TEST_F(SourceDataSetTest, ParameterTextCompilesToParamAndLoadsBack)
{
    const std::string source = m_dir.WriteFile("fx/spark.psys", "Fake glowing");
    void* block = m_dataSet->GetParameters(source.c_str(), test::FakeDef());
    ASSERT_NE(block, nullptr);
    // The leading word selects the definition and the rest becomes the block, so "Fake glowing"
    // yields "glowing".
    EXPECT_EQ(*static_cast<std::string*>(block), "glowing");
    ASSERT_TRUE(FileExists(Path("fx/spark.param").c_str()));
    MakeNewer(Path("fx/spark.param"), source);

    FreshDataSet();
    std::filesystem::remove(source);
    m_dir.WriteFile("fx/spark.psys", "not parameter text"); // older than the .param: never read
    // Rewriting the source gave it a new time, so the .param has to be moved ahead of it again.
    MakeNewer(Path("fx/spark.param"), source);
    void* loaded = m_dataSet->GetParameters(source.c_str(), test::FakeDef());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(*static_cast<std::string*>(loaded), "glowing");
    // The asset is registered by now, but asking for it under another definition must give null
    // and not a block of the wrong kind.
    EXPECT_EQ(m_dataSet->GetParameters(source.c_str(), reinterpret_cast<CParamDef*>(this)), nullptr);

    // .const is parameter text that is never compiled; text the reader refuses gives nothing.
    const std::string constant = m_dir.WriteFile("c.const", "Fake 1");
    EXPECT_NE(m_dataSet->GetParameters(constant.c_str(), nullptr), nullptr);
    EXPECT_FALSE(FileExists(Path("c.param").c_str()));
    const std::string wrong = m_dir.WriteFile("w.cconst", "Other 1");
    EXPECT_EQ(m_dataSet->GetAssetByName(wrong.c_str()), nullptr);
}

TEST_F(SourceDataSetTest, AParameterAssetWithoutBlockDoesNotWrite)
{
    // Default-constructed, so there is no block to serialize, and the failure has to reach the
    // caller through both functions instead of producing an empty record.
    CParameterAsset empty;
    CMemoryIOStream stream;
    EXPECT_FALSE(empty.Serialize(stream, true));
    EXPECT_FALSE(empty.WriteRecord(stream, false, true));
}

TEST_F(SourceDataSetTest, PackedAssetsAreSharedPerContainerEntry)
{
    const std::string first = test::RecordBytes(ASSET_TYPE_MATERIAL, "one");
    const std::string second = test::RecordBytes(ASSET_TYPE_MATERIAL, "two");
    const std::string mob = Path("m_materials.mob");
    const void* data[] = {first.data(), second.data()};
    const uint32_t sizes[] = {uint32_t(first.size()), uint32_t(second.size())};
    // The entries are addressed by these ids: 0 holds "one" and 1 holds "two".
    const int32_t ids[] = {0, 1};
    const int32_t types[] = {1, 1};
    ASSERT_TRUE(UpdateMobFile(mob.c_str(), 2, data, sizes, ids, nullptr, types));

    CFileReference reference(mob.c_str(), 1, -1);
    CSourceAsset* asset = m_dataSet->GetPackedAsset(reference, ASSET_TYPE_MATERIAL);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(AsBlob(asset)->m_bytes, "two");
    // A packed asset is registered as the container path, a '#' and the entry id, which is how
    // later references find it.
    EXPECT_EQ(m_dataSet->FindAssetByName((mob + "#1").c_str()), asset);
    const int serialized = CBlobAsset::s_serializeCalls;
    // A second reference object is used so that nothing remembered in the first can answer; the
    // unchanged serialize count shows that the entry was not read again.
    CFileReference again(mob.c_str(), 1, -1);
    EXPECT_EQ(m_dataSet->GetPackedAsset(again, ASSET_TYPE_MATERIAL), asset);
    EXPECT_EQ(CBlobAsset::s_serializeCalls, serialized);
    EXPECT_TRUE(m_dataSet->HasFileReference(again));

    // -1 counts entries of every type, and 1 counts those stored with type 1, which here is both.
    EXPECT_EQ(m_dataSet->CountPackedAssets(mob.c_str(), -1), 2);
    EXPECT_EQ(m_dataSet->CountPackedAssets(mob.c_str(), 1), 2);
    CFileReference missing(mob.c_str(), 5, -1);
    EXPECT_EQ(m_dataSet->GetPackedAsset(missing, ASSET_TYPE_MATERIAL), nullptr);

    // Without the container, the registered entries are counted.
    CFileReference zero(mob.c_str(), 0, -1);
    // Registers entry 0 beside entry 1, so that two names of this container are known before the
    // file is removed.
    ASSERT_NE(m_dataSet->GetPackedAsset(zero, ASSET_TYPE_MATERIAL), nullptr);
    std::filesystem::remove(mob);
    EXPECT_EQ(m_dataSet->CountPackedAssets(mob.c_str(), -1), 2);
    // Counting from names alone cannot confirm the stored type, so a count limited to one type
    // gives 0.
    EXPECT_EQ(m_dataSet->CountPackedAssets(mob.c_str(), 1), 0);

    // A whole-file reference is a lookup by name.
    const std::string tga = WriteTarga("w.tga", "w");
    CFileReference whole(tga.c_str(), -1, -1);
    CSourceAsset* material = m_dataSet->GetPackedAsset(whole, ASSET_TYPE_MATERIAL);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(m_dataSet->FindAssetByName(tga.c_str()), material);
}

TEST_F(SourceDataSetTest, GetObjectNamesRecordsAfterTheStreamAndShares)
{
    const std::string one = test::RecordBytes(ASSET_TYPE_TEXTURE_BITMAP, "bitmap");
    // Two identical records and a different one, read one after the other from the same stream.
    const std::string bytes = one + one + test::RecordBytes(ASSET_TYPE_TEXTURE_BITMAP, "other");
    const std::string file = m_dir.WriteFile("objects.bin", bytes);
    CFileIOStream stream;
    stream.Open(file.c_str(), false);
    CSourceAsset* first = m_dataSet->GetObject(stream, nullptr, ASSET_TYPE_TEXTURE_BITMAP);
    ASSERT_NE(first, nullptr);
    // The record at offset 0 is named after the file alone; a later one gets '@' and its offset.
    EXPECT_EQ(m_dataSet->FindAssetByName(file.c_str()), first);
    CSourceAsset* second = m_dataSet->GetObject(stream, nullptr, ASSET_TYPE_TEXTURE_BITMAP);
    EXPECT_EQ(second, first) << "same identity";
    // The second record starts where the first ends, at one.size(). It has the same identity, so
    // its name is added to the first asset and the count below becomes 2.
    EXPECT_EQ(m_dataSet->FindAssetByName((file + "@" + std::to_string(one.size())).c_str()), first);
    CSourceAsset* third = m_dataSet->GetObject(stream, "named", ASSET_TYPE_TEXTURE_BITMAP);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, first);
    EXPECT_EQ(m_dataSet->FindAssetByName("named"), third);
    EXPECT_EQ(first->GetFileRefCount(), 2u);
    // With the stream at its end the name alone decides: "named" is registered and is returned,
    // "nobody" is not and gives null.
    EXPECT_EQ(m_dataSet->GetObject(stream, "named", ASSET_TYPE_TEXTURE_BITMAP), third) << "nothing left to read";
    EXPECT_EQ(m_dataSet->GetObject(stream, "nobody", ASSET_TYPE_TEXTURE_BITMAP), nullptr);
}

TEST_F(SourceDataSetTest, GetObjectPrefersTheAssetAlreadyRegisteredUnderTheName)
{
    CBlobAsset* named = Register({"slot"});
    CMemoryIOStream stream;
    const std::string record = test::RecordBytes(ASSET_TYPE_TEXTURE_BITMAP, "fresh");
    stream.SetBuffer(record.data(), int32_t(record.size()), false);
    // Taken after the record bytes are made, so the count covers nothing but GetObject.
    const int destroyed = CBlobAsset::s_destroyed;
    EXPECT_EQ(m_dataSet->GetObject(stream, "slot", ASSET_TYPE_TEXTURE_BITMAP), named);
    // The record is read, but the asset already holding the name wins, even with a different type
    // and payload, and the fresh one is deleted.
    EXPECT_EQ(CBlobAsset::s_destroyed, destroyed + 1);
}

TEST_F(SourceDataSetTest, SaveAssetKeepsTheOldFileWhenTheWriteFails)
{
    const std::string path = m_dir.WriteFile("keep.tex", "stored");
    CParameterAsset empty; // cannot write its payload
    test::LogCapture log;
    EXPECT_FALSE(m_dataSet->SaveAsset(path.c_str(), &empty, false, true));
    EXPECT_TRUE(log.Contains("Saving File " + path + "... Failed!\n"));
    // The failure comes while the payload is being written, so the target must not be emptied or
    // replaced before the new content is complete.
    EXPECT_EQ(m_dir.ReadFile("keep.tex"), "stored");

    // An unwritable path still gives the asset its identity.
    CBlobAsset blob(ASSET_TYPE_MATERIAL, "b");
    // The asset lives on the stack and is not registered: saving neither takes ownership nor needs
    // an index.
    EXPECT_FALSE(m_dataSet->SaveAsset(Path("no/such/folder/b.tex").c_str(), &blob, false, true));
    EXPECT_TRUE(blob.GetID().IsSet());
    EXPECT_TRUE(m_dataSet->SaveAsset(path.c_str(), &blob, false, true));
    EXPECT_TRUE(log.Contains("Saving File " + path + "... Success!\n"));
}

TEST_F(SourceDataSetTest, AFailedSaveNamesTheFileTheCallerGave)
{
    CBlobAsset blob(ASSET_TYPE_MATERIAL, "b");
    const std::string path = Path("no/such/folder/b.tex");
    test::LogCapture log;
    EXPECT_FALSE(m_dataSet->SaveAsset(path.c_str(), &blob, false, true));
    // The full log is compared, so a temporary file name used during the write would show up as a
    // difference. Both messages must carry the path the caller passed.
    EXPECT_EQ(log.Text(), "ThrowBadFileException: " + path + "\nSaving File " + path + "... Failed!\n");
}

TEST_F(SourceDataSetTest, AssetExistsAsksTheWorldsDataSetOrTheFiles)
{
    // One name exists only in the data set and the other only on disk, so each answer can come
    // from one source alone.
    Register({"only/registered.tex"});
    m_dir.WriteFile("on_disk.tex", "x");
    EXPECT_TRUE(AssetExists("only/registered.tex"));
    EXPECT_TRUE(AssetExists(Path("on_disk.tex").c_str()));
    EXPECT_FALSE(AssetExists(Path("nowhere.tex").c_str()));
    // Without a world data set the question must still be answered from the files and must not go
    // through a null pointer.
    SetWorldDataSet(nullptr);
    EXPECT_FALSE(AssetExists("only/registered.tex"));
    EXPECT_TRUE(AssetExists(Path("on_disk.tex").c_str()));
    // Put back so that the fixture ends with the data set it set up.
    SetWorldDataSet(m_dataSet.get());
}

TEST_F(SourceDataSetTest, DeletingARegisteredAssetDirectlyUnregistersIt)
{
    CBlobAsset* asset = Register({"direct"});
    // Goes round ReleaseAsset and UnloadObject, so the asset's own destruction has to remove its
    // name and index; otherwise both lookups below would return a dangling pointer.
    delete asset;
    EXPECT_EQ(m_dataSet->FindAssetByName("direct"), nullptr);
    EXPECT_EQ(m_dataSet->GetAssetByIndex(0), nullptr);
}

} // namespace
