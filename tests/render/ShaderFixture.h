// Linked-shader tests over the recording device: a rasterizer working in a temporary folder (where
// the cache files go), a fake shader linker that records its calls, and sources whose geometry
// reports the features the shader choice reads.
#pragma once

#include "support/RecordingFixture.h"
#include "anim/KeyTracks.h"
#include "core/Files.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"
#include "platform/shaderlink/ShaderLinker.h"
#include "render/DynamicShader.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace shadertest
{

// A program every vertex format's inputs make valid.
inline const char* const LINKED_TEXT = "vs.1.1\r\nmov oPos, v0\r\nmov d0, c0\r\n; end\r\ntrailing words\r\n";

// Heap-only: Release deletes the object itself, so it must come from new, as in GetShaderText, and
// be released exactly once. The pointer GetText returns dies with it.
class FakeLinkerText : public platform::IShaderLinkerText
{
public:
    explicit FakeLinkerText(std::string text) : m_text(std::move(text)) {}
    void Release() override { delete this; }
    const char* GetText() override { return m_text.c_str(); }

private:
    std::string m_text;
};

// Ids by name in order of first lookup (from 1); names listed as unknown answer -1.
class FakeLinker : public platform::IShaderLinker
{
public:
    // Only records the call. The linker is a member of the ShaderTest fixture, so deleting it here
    // would destroy an object that was never allocated with new.
    void Release() override { released = true; }
    int32_t AddFragments(const void* data, uint32_t size) override
    {
        ++calls;
        files.emplace_back(static_cast<const char*>(data), size);
        // The whole buffer is compared, so only a file of exactly these three bytes fails; "bad
        // lighting" is accepted. The contents are logged either way.
        return files.back() == "bad" ? -1 : 0;
    }
    int32_t GetFragmentID(const char* name, uint32_t* id) override
    {
        return Lookup(name, id, fragmentLookups);
    }
    int32_t GetConstantID(const char* name, uint32_t* id) override
    {
        return Lookup(name, id, constantLookups);
    }
    int32_t ReserveConstantRange(uint32_t first, uint32_t last) override
    {
        ++calls;
        reserved.emplace_back(first, last);
        return 0;
    }
    int32_t LinkShader(const uint32_t* fragmentIds, uint32_t* result, uint32_t flags) override
    {
        ++calls;
        std::vector<std::string> names;
        // The id list ends at a zero, which cannot clash with a real id because Lookup numbers
        // names from 1.
        for (const uint32_t* id = fragmentIds; *id != 0; ++id)
            names.push_back(NameOf(*id));
        links.push_back(names);
        linkFlags = flags;
        *result = 1;
        // A negative linkResult counts as a failed link. The names, flags and *result have been
        // written by then, so tests can inspect a failed link too.
        linked = linkResult >= 0;
        return linkResult;
    }
    int32_t GetShaderText(platform::IShaderLinkerText** out) override
    {
        ++calls;
        // With the default textAfterFailure the text is handed out even when the link failed or
        // never ran. Set it to false to get -1 with *out left untouched.
        if (!linked && !textAfterFailure)
            return -1;
        *out = new FakeLinkerText(text);
        return 0;
    }
    int32_t GetConstantRegister(uint32_t constantId, uint32_t element, int32_t* reg) override
    {
        ++calls;
        // A register missing from the map is reported as -1 through *reg while the call itself
        // still succeeds, so callers must check the value and not just the result.
        auto found = registers.find({NameOf(constantId), element});
        *reg = found == registers.end() ? -1 : found->second;
        // Logged as name and element, so element 2 of a constant called "bones" reads "bones#2".
        registerQueries.push_back(NameOf(constantId) + "#" + std::to_string(element));
        return 0;
    }

    std::string NameOf(uint32_t id) const
    {
        // Linear search backwards through the map. Ids are unique, so at most one name matches; an
        // id that Lookup never issued gives "?".
        for (const auto& [name, value] : ids)
            if (value == id)
                return name;
        return "?";
    }

    std::map<std::string, uint32_t> ids;
    std::set<std::string> unknown;
    std::vector<std::string> files;
    std::vector<std::string> fragmentLookups;
    std::vector<std::string> constantLookups;
    std::vector<std::pair<uint32_t, uint32_t>> reserved;
    std::vector<std::vector<std::string>> links;
    std::vector<std::string> registerQueries;
    std::map<std::pair<std::string, uint32_t>, int32_t> registers;
    std::string text = LINKED_TEXT;
    int32_t linkResult = 0;
    uint32_t linkFlags = 99;
    bool linked = false;
    bool textAfterFailure = true;
    bool released = false;
    int calls = 0;

private:
    int32_t Lookup(const char* name, uint32_t* id, std::vector<std::string>& log)
    {
        ++calls;
        // Logged before the unknown check, so failed lookups show up as well. On failure *id stays
        // unwritten.
        log.emplace_back(name);
        if (unknown.count(name))
            return -1;
        // The size is read before the insertion, so the third new name gets 3. A repeated name
        // keeps its first id, since emplace leaves an existing entry alone.
        auto [it, added] = ids.emplace(name, uint32_t(ids.size() + 1));
        (void)added;
        *id = it->second;
        return 0;
    }
};

// MakeFakeLinker takes no context argument, so it reaches the current fixture's linker through
// this pointer, set in SetUp and cleared in TearDown.
inline FakeLinker* g_fakeLinker = nullptr;
inline platform::IShaderLinker* MakeFakeLinker(uint32_t a, uint32_t b)
{
    return a == 0 && b == 1 ? g_fakeLinker : nullptr;
}

// A geometry of one section of three faces with the features the choice reads.
class FeatureGeometry : public CGeometryBuffer
{
public:
    void GetVertexPosition(uint32_t v, C3DVector& out) const override { out = C3DVector(float(v), 0, 0); }
    void GetNormal(uint32_t, C3DVector& out) const override { out = C3DVector(0, 0, 1); }
    uint32_t GetFaceCount() const override { return faces; }
    uint32_t GetVertexCount() const override { return 4; }
    uint32_t GetFrameCount() const override { return frames; }
    // Wraps over the four vertices, so indices stay valid for whatever face count a test sets:
    // face 2 has corners 2, 3 and 0.
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override { return (face + corner) % 4; }
    uint32_t GetNormalCount() const override { return 1; }
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t) const override { return 0; }
    void GetChannelIds(std::vector<uint32_t>& out) const override
    {
        out.assign(channels.begin(), channels.end());
    }
    bool HasChannel(uint32_t channel) const override { return channels.count(channel) != 0; }
    uint32_t GetChannelEntryCount(uint32_t) const override { return 0; }
    int32_t GetFaceCornerUV(uint32_t, uint32_t, uint32_t) const override { return -1; }
    uint32_t GetSectionCount() const override { return 1; }
    uint32_t GetSectionFaceCount(uint32_t) const override { return faces; }
    uint32_t GetSectionVertexCount(uint32_t) const override { return 4; }
    uint32_t GetBoneCount() const override { return bones; }
    // Builds nothing; it keeps the requested limit so that tests can check whether and with what
    // size palettes were asked for.
    void BuildBonePalettes(uint32_t largest) override { paletteSizes.push_back(largest); }

    uint32_t faces = 3;
    uint32_t frames = 1;
    uint32_t bones = 0;
    std::set<uint32_t> channels;
    std::vector<uint32_t> paletteSizes;
};

class FeatureSource : public CRenderableSource
{
public:
    FeatureSource() { SetGeometry(new FeatureGeometry(), true); }
    ~FeatureSource() override
    {
        for (CMaterial* material : materials)
            delete material;
    }
    uint32_t GetMaterialCount() const override { return uint32_t(materials.size()); }
    CMaterial* GetMaterial(uint32_t i) const override
    {
        return i < materials.size() ? materials[i] : nullptr;
    }
    // The unchecked cast holds only while the geometry set in the constructor is in place.
    FeatureGeometry& Geometry() { return *static_cast<FeatureGeometry*>(GetGeometryBuffer()); }
    // The source owns the material and deletes it in its destructor, so the returned pointer must
    // not be deleted or outlive the source.
    CMaterial* AddMaterial(uint32_t renderFlags, bool textureTransform)
    {
        auto* material = new CMaterial();
        material->m_renderFlags = renderFlags;
        if (textureTransform)
            material->SetKeyTracks(new CNodeKeyTracks());
        materials.push_back(material);
        return material;
    }

    std::vector<CMaterial*> materials;
};

constexpr uint32_t REFLECTIVE = 0x1000000;

class ShaderTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_temp.Path());
        g_fakeLinker = &m_linker;
        m_previousFactory = SetShaderLinkerFactory(MakeFakeLinker);
        // Done after the factory swap, so that the next load goes through MakeFakeLinker and not
        // through a linker left loaded earlier.
        UnloadShaderLinker();
        // Baseline for leak checks: compare later counts with this value, as shaders may already
        // be alive.
        m_liveAtStart = CDynamicShader::GetLiveCount();
    }
    // Sources go before the rasterizer, and the linker is unloaded while m_linker still exists and
    // the fake factory is still set. The former factory returns only after that.
    void TearDown() override
    {
        m_sources.clear();
        m_rasterizer.reset();
        UnloadShaderLinker();
        SetShaderLinkerFactory(m_previousFactory);
        g_fakeLinker = nullptr;
        m_folder.reset();
        RecordingTest::TearDown();
    }
    // Each file's text ends in its own name, such as "fragments lighting", so the linker's files
    // log shows which were loaded and in what order.
    void WriteFragmentFiles(const std::string& contents = "fragments")
    {
        for (const char* name :
             {"basisskinning", "miscvertex", "lighting", "objectspace", "eyespace", "skinning", "spacewarps"})
            m_temp.WriteFile(std::string("data/engine/dx9/") + name + ".nvo", contents + " " + name);
    }
    // A rasterizer; with a linker its fragment files are written and it is loaded.
    void Start(bool withLinker)
    {
        if (withLinker)
            WriteFragmentFiles();
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        ASSERT_TRUE(m_rasterizer->Init(nullptr, Video(false, 640, 480), false, true));
        if (withLinker)
            ASSERT_TRUE(LoadShaderLinker());
        else
            UnloadShaderLinker();
        // Loading already calls the linker, so the count restarts here and tests see only later
        // calls. The other logs keep their loading entries.
        m_linker.calls = 0;
    }
    FeatureSource* Source()
    {
        // Held by unique_ptr so that earlier returned pointers stay valid when the vector grows.
        m_sources.push_back(std::make_unique<FeatureSource>());
        return m_sources.back().get();
    }
    CD3DRasterizer& R() { return *m_rasterizer; }
    size_t TableSize() { return R().GetShaderTable().size(); }
    bool CacheExists(int32_t id, const char* extension)
    {
        return FileExists(GetShaderCacheName(id, extension).c_str());
    }

    // Declared before m_folder so that it is destroyed after it, even if TearDown did not reset
    // the folder.
    test::TempDir m_temp;
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
    FakeLinker m_linker;
    ShaderLinkerFactory m_previousFactory = nullptr;
    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    std::vector<std::unique_ptr<FeatureSource>> m_sources;
    int32_t m_liveAtStart = 0;
};

} // namespace shadertest
