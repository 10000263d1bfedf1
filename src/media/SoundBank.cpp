/*
 * Loads a named sound bank from a text file under data/sounds and answers lookups of its cues and
 * their candidate sound files. The layout of that text is described by parameter definitions
 * registered with the parameter manager. Load parses the text through them into a raw instance,
 * reads each cue into a plain record and resolves the cue's file entries to names that exist. The
 * raw instance stays beside the records because FindCue searches it by name, and the index found
 * there also serves GetCue and GetFileList. The cache of opened sound files is looked up under the
 * bank's own lock.
 */
#include "media/SoundBank.h"

#include "app/GameApp.h"
#include "core/Files.h"
#include "core/Log.h"
#include "media/SoundFile.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/VectorParamDef.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace
{

// A bank that is not there is said once: a reload of the banks asks for it again.
void ReportMissingBank(const char* path)
{
    static std::mutex lock;
    static std::set<std::string> reported;
    {
        // The lock covers only the set and is released before the report. When several threads
        // miss the same path, only the one whose insert succeeds goes on to report it.
        std::lock_guard guard(lock);
        if (!reported.insert(path).second)
            return;
    }
    ReportDataProblem(path, "the game goes on without those sounds");
}

// Member indexes of "SoundBankEntry", in the record's order.
enum : int32_t
{
    // These values are the positions of the AddParam calls in CSoundBankEntryDef, from 0 for the
    // name to 13 for the fade-out time. A member added or moved there must be added or moved here
    // too, or the defaults and ReadCue would use another field's offset.
    CUE_NAME,
    CUE_FILES,
    CUE_CATEGORY,
    CUE_MIN_RANGE_PERCENT,
    CUE_MAX_RANGE,
    CUE_MIN_CONE_ANGLE,
    CUE_MAX_CONE_ANGLE,
    CUE_LOOPING,
    CUE_3D_ENABLE,
    CUE_VOLUME_ADJUST,
    CUE_PITCH_ADJUST,
    CUE_LAYER_ID,
    CUE_FADE_IN,
    CUE_FADE_OUT,
};

class CSoundFileEntryDef final : public CMultiParamDef
{
public:
    CSoundFileEntryDef() : CMultiParamDef("SoundFileEntry")
    {
        AddParam(FindParamDef("String"), "Filename",
                 "Sound filename and path relative to the game executable", 0);
        AddParam(FindParamDef("Number"), "Weight", "Weight for random play.", 0);
    }
    void InitInstance(void* data) const override
    {
        // The base initialises first, so the weight of 1.0 written after it is the value that
        // stays. Member 1 is Weight, the second parameter added above.
        CMultiParamDef::InitInstance(data);
        StoreParamField(data, 1.0f, GetMember(1)->m_offset);
    }
    const char* GetClassNameText() const override { return "class CSoundFileEntryDef"; }
};

class CSoundBankEntryDef final : public CMultiParamDef
{
public:
    explicit CSoundBankEntryDef(CParamDef* filesVector) : CMultiParamDef("SoundBankEntry")
    {
        CParamDef* number = FindParamDef("Number");
        CParamDef* boolean = FindParamDef("Boolean");
        AddParam(FindParamDef("String"), "CueName", "Sound cue trigger name", 0);
        AddParam(filesVector, "Files", "Source files (with variation) that may be played", 0);
        AddParam(FindParamDef("SoundCategory"), "Category", "Category of sound.", 0);
        AddParam(number, "MinRangePercent",
                 "Percent of range which full sound is heard -- affects falloff with dist as well.", 0);
        AddParam(number, "MaxRange", "Max Range in meters for a 3D sound.", 0);
        AddParam(number, "MinConeAngle", "Min Cone Angle in degrees for a 3D sound.", 0);
        AddParam(number, "MaxConeAngle", "Max Cone Angle in degrees for a 3D sound.", 0);
        AddParam(boolean, "Looping", "True if sound is looping.", 0);
        AddParam(boolean, "3DEnable", "True to enable a 3d sound.", 0);
        AddParam(boolean, "VolumeAdjustEnable", "True to enable volume adjustment.", 0);
        AddParam(boolean, "PitchAdjustEnable", "True to enable pitch adjustment.", 0);
        AddParam(FindParamDef("Integer"), "LayerID", "Unique Layer on which only one sound can play.", 0);
        AddParam(number, "FadeInTime", "Fade-in time for sounds on the same layer", 0);
        AddParam(number, "FadeOutTime", "Fade-out time for sounds on the same layer", 0);
        // The cue name is the key because the vector of these records is sorted and FindCue
        // searches it with a probe that has nothing but its name filled in.
        SetKeyMember(CUE_NAME);
    }
    void InitInstance(void* data) const override
    {
        CMultiParamDef::InitInstance(data);
        StoreParamField<int32_t>(data, 0, Offset(CUE_CATEGORY));
        StoreParamField(data, 0.2f, Offset(CUE_MIN_RANGE_PERCENT));
        StoreParamField(data, 30.0f, Offset(CUE_MAX_RANGE));
        StoreParamField(data, 360.0f, Offset(CUE_MIN_CONE_ANGLE));
        StoreParamField(data, 360.0f, Offset(CUE_MAX_CONE_ANGLE));
        for (int32_t flag : {CUE_LOOPING, CUE_3D_ENABLE, CUE_VOLUME_ADJUST, CUE_PITCH_ADJUST})
            StoreParamField<int32_t>(data, 0, Offset(flag));
        StoreParamField<int32_t>(data, -1, Offset(CUE_LAYER_ID));
        StoreParamField(data, 0.0f, Offset(CUE_FADE_IN));
        StoreParamField(data, 0.0f, Offset(CUE_FADE_OUT));
    }
    const char* GetClassNameText() const override { return "class CSoundBankEntryDef"; }

    // Byte offset of a member inside a raw instance. The definition lays the record out at run
    // time, so fields are reached through this and not through a C++ struct.
    uint32_t Offset(int32_t member) const { return GetMember(member)->m_offset; }
};

class CSoundBankDef final : public CMultiParamDef
{
public:
    explicit CSoundBankDef(CParamDef* cueVector) : CMultiParamDef("SoundBank")
    {
        // Sounds has to stay the first member: Load and FindCue both fetch the cue vector as child
        // 0 of the bank's instance.
        AddParam(cueVector, "Sounds", "Sound Cues and their attributes", 0);
    }
    const char* GetClassNameText() const override { return "class CSoundBankDef"; }
};

// Registers the definition, or deletes it when the name is taken; the registered one either way.
CParamDef* Register(CParamManager& manager, CParamDef* def)
{
    // The name is copied first because def may be deleted before the lookup below needs it.
    // Callers must go on with the returned pointer, since the one they passed in may be gone.
    const std::string name = def->GetTypeName();
    if (!manager.RegisterParamDef(def))
        delete def;
    return manager.FindParamDef(name.c_str());
}

// Counts characters and does not look for a dot: "step.ogg" with ".vgg" gives "step.vgg", and a
// text shorter than four characters is replaced altogether.
std::string ReplaceLastFour(const std::string& text, const char* with)
{
    return text.size() >= 4 ? text.substr(0, text.size() - 4) + with : std::string(with);
}

} // namespace

void RegisterSoundSchemas()
{
    CParamManager* manager = GetParamManager();
    // SoundBank is registered last, so finding it means the definitions it is built from have
    // already been through registration, and repeated calls from Load end here.
    if (!manager || manager->FindParamDef("SoundBank"))
        return;
    if (!manager->FindParamDef("SoundCategory"))
    {
        auto* category = new CEnumParamDef("SoundCategory");
        for (const char* name : {"Effects", "Music", "Ambient", "Voice"})
            category->AddValue(name);
        Register(*manager, category);
    }
    // Definitions are built from the inside out, because each one takes a pointer to the
    // registered definition it contains: file entry, vector of files, cue, vector of cues, bank.
    CParamDef* fileEntry = Register(*manager, new CSoundFileEntryDef());
    CParamDef* files = Register(*manager, new CVectorParamDef(fileEntry));
    CParamDef* cueEntry = Register(*manager, new CSoundBankEntryDef(files));
    auto* cues = new CVectorParamDef(cueEntry);
    cues->SetSorted(true);
    CParamDef* cueVector = Register(*manager, cues);
    Register(*manager, new CSoundBankDef(cueVector));
}

namespace
{

const CSoundBankEntryDef* GetCueDef()
{
    return dynamic_cast<const CSoundBankEntryDef*>(FindParamDef("SoundBankEntry"));
}

const CVectorParamDef* GetCueVectorDef()
{
    // No name is passed when the cue vector is registered, so this text has to match the type name
    // CVectorParamDef reports for a vector of SoundBankEntry. The cast also gives null when
    // nothing is registered under it.
    return dynamic_cast<const CVectorParamDef*>(FindParamDef("SoundBankEntryVector"));
}

CSoundCueRecord ReadCue(const CSoundBankEntryDef& def, const void* data)
{
    CSoundCueRecord cue;
    cue.m_cueName = CStringParamDef::GetText(static_cast<const uint8_t*>(data) + def.Offset(CUE_NAME));
    const uint8_t* files = static_cast<const uint8_t*>(data) + def.Offset(CUE_FILES);
    const auto* filesDef = static_cast<const CVectorParamDef*>(def.GetMember(CUE_FILES)->m_definition);
    const auto* entryDef = static_cast<const CMultiParamDef*>(filesDef->GetElementDef());
    const uint32_t count = CVectorParamDef::GetCount(files);
    for (uint32_t i = 0; i < count; ++i)
    {
        const void* entry = filesDef->GetChildData(const_cast<uint8_t*>(files), int32_t(i));
        CSoundFileEntry file;
        // The filename is read from the very start of the entry, which relies on Filename being
        // the first member of SoundFileEntry; the weight goes through its offset.
        file.m_filename = CStringParamDef::GetText(entry);
        file.m_weight = LoadParamField<float>(entry, entryDef->GetMember(1)->m_offset);
        cue.m_files.push_back(file);
    }
    cue.m_category = LoadParamField<int32_t>(data, def.Offset(CUE_CATEGORY));
    cue.m_minRangePercent = LoadParamField<float>(data, def.Offset(CUE_MIN_RANGE_PERCENT));
    cue.m_maxRange = LoadParamField<float>(data, def.Offset(CUE_MAX_RANGE));
    cue.m_minConeAngle = LoadParamField<float>(data, def.Offset(CUE_MIN_CONE_ANGLE));
    cue.m_maxConeAngle = LoadParamField<float>(data, def.Offset(CUE_MAX_CONE_ANGLE));
    // Booleans are held as 32-bit integers in the raw instance, and any value but zero counts as
    // true.
    cue.m_looping = LoadParamField<int32_t>(data, def.Offset(CUE_LOOPING)) != 0;
    cue.m_3DEnable = LoadParamField<int32_t>(data, def.Offset(CUE_3D_ENABLE)) != 0;
    cue.m_volumeAdjustEnable = LoadParamField<int32_t>(data, def.Offset(CUE_VOLUME_ADJUST)) != 0;
    cue.m_pitchAdjustEnable = LoadParamField<int32_t>(data, def.Offset(CUE_PITCH_ADJUST)) != 0;
    cue.m_layerId = LoadParamField<int32_t>(data, def.Offset(CUE_LAYER_ID));
    cue.m_fadeInTime = LoadParamField<float>(data, def.Offset(CUE_FADE_IN));
    cue.m_fadeOutTime = LoadParamField<float>(data, def.Offset(CUE_FADE_OUT));
    return cue;
}

} // namespace

std::unique_ptr<CSoundBank> CSoundBank::Load(const char* name)
{
    RegisterSoundSchemas();
    const CParamDef* bankDef = FindParamDef("SoundBank");
    const CSoundBankEntryDef* cueDef = GetCueDef();
    CParamManager* manager = GetParamManager();
    if (!name || !bankDef || !cueDef || !manager)
        return nullptr;
    char path[512];
    // The name "weapons" gives "data/sounds/weapons.ini"; a name too long for the buffer is cut
    // off by snprintf, not written past its end.
    std::snprintf(path, sizeof(path), "data/sounds/%s.ini", name);
    uint32_t size = 0;
    char* text = FileLoad(path, &size);
    if (!text)
    {
        ReportMissingBank(path);
        return nullptr;
    }
    std::unique_ptr<CSoundBank> bank(new CSoundBank());
    bank->m_lock = NewThreadLock();
    bank->m_path = path;
    bank->m_name = name;
    bank->m_data = manager->ReadInstanceText(bankDef, text, false);
    FileFreeBuffer(text);
    // Text that is no sound bank leaves the bank without cues, and the user told which file it was.
    if (!bank->m_data)
    {
        ReportDataProblem(path, "the game goes on without those sounds");
        bank->m_data = bankDef->NewInstance();
    }
    if (bank->m_data)
    {
        const auto* multi = static_cast<const CMultiParamDef*>(bankDef);
        void* sounds = multi->GetChildData(bank->m_data, 0);
        const CVectorParamDef* cueVector = GetCueVectorDef();
        const uint32_t count = CVectorParamDef::GetCount(sounds);
        // Records are appended in the order of the raw vector, so an index found by searching that
        // vector also fits m_cues and the two lists sized below. Reordering one alone would pair
        // cues with the wrong files.
        for (uint32_t i = 0; i < count; ++i)
            bank->m_cues.push_back(ReadCue(*cueDef, cueVector->GetChildData(sounds, int32_t(i))));
    }
    bank->m_fileLists.resize(bank->m_cues.size());
    bank->m_lastPicks.resize(bank->m_cues.size());
    for (size_t c = 0; c < bank->m_cues.size(); ++c)
    {
        const CSoundCueRecord& cue = bank->m_cues[c];
        bank->m_fileLists[c].resize(cue.m_files.size());
        // One slot per file entry, not per resolved file, each starting at -1, which is no valid
        // index. A cue with the entries "step*.ogg", matching three files, and "hit.ogg" gets two
        // slots and file lists of three names and one.
        bank->m_lastPicks[c].assign(cue.m_files.size(), -1);
        for (size_t f = 0; f < cue.m_files.size(); ++f)
            bank->ResolveEntry(cue.m_files[f].m_filename, bank->m_fileLists[c][f]);
    }
    return bank;
}

CSoundBank::~CSoundBank()
{
    m_fileCache.clear();
    if (m_data)
        if (const CParamDef* def = FindParamDef("SoundBank"))
            def->DeleteInstance(&m_data);
    Lock();
    Unlock();
}

// Expects out to be empty, as Load's freshly sized lists are, because emptiness is the test for
// trying the fallback. When nothing matches, out stays empty and nothing is reported.
void CSoundBank::ResolveEntry(const std::string& filename, std::vector<std::string>& out)
{
    const size_t star = filename.find('*');
    if (star != std::string::npos)
    {
        const size_t slash = filename.find_last_of("\\/");
        // Only the part after the last slash of either kind serves as the pattern, and the folder
        // keeps its slash: "fx/step*.ogg" becomes "fx/" and "step*.ogg", then "step*.vgg" if the
        // first listing is empty. The two listings are never mixed.
        const std::string folder = slash == std::string::npos ? std::string() : filename.substr(0, slash + 1);
        const std::string pattern = slash == std::string::npos ? filename : filename.substr(slash + 1);
        FileListSorted(folder.c_str(), pattern.c_str(), out, false);
        if (out.empty())
            FileListSorted(folder.c_str(), ReplaceLastFour(pattern, ".vgg").c_str(), out, false);
        return;
    }
    if (FileExists(filename.c_str()))
    {
        out.push_back(filename);
        return;
    }
    const std::string fallback = ReplaceLastFour(filename, ".vgg");
    if (FileExists(fallback.c_str()))
        out.push_back(fallback);
}

const CSoundCueRecord* CSoundBank::GetCue(int32_t index) const
{
    // An index of -1 gives null, so a failed FindCue can be passed straight in. The pointer refers
    // into the bank's own vector and must not outlive the bank.
    return index >= 0 && index < int32_t(m_cues.size()) ? &m_cues[size_t(index)] : nullptr;
}

int32_t CSoundBank::FindCue(const char* name) const
{
    const CSoundBankEntryDef* cueDef = GetCueDef();
    const CVectorParamDef* cueVector = GetCueVectorDef();
    const CParamDef* bankDef = FindParamDef("SoundBank");
    if (!name || !m_data || !cueDef || !cueVector || !bankDef)
        return -1;
    // The search compares whole records by their key, so a temporary cue is made with the wanted
    // name and deleted again once the index is known.
    void* probe = cueDef->NewInstance();
    CStringParamDef::SetText(static_cast<uint8_t*>(probe) + cueDef->Offset(CUE_NAME), name);
    const void* sounds = static_cast<const CMultiParamDef*>(bankDef)->GetChildData(m_data, 0);
    const int32_t index = cueVector->FindSortedElement(sounds, probe);
    cueDef->DeleteInstance(&probe);
    return index;
}

const std::vector<std::string>* CSoundBank::GetFileList(int32_t cue, int32_t entry) const
{
    if (cue < 0 || cue >= int32_t(m_fileLists.size()) || entry < 0 ||
        entry >= int32_t(m_fileLists[size_t(cue)].size()))
        return nullptr;
    // A null answer means an index out of range; an entry whose files were not found still gives a
    // list, but an empty one.
    return &m_fileLists[size_t(cue)][size_t(entry)];
}

void CSoundBank::Lock()
{
    if (m_lock)
        m_lock->Lock(true);
}

void CSoundBank::Unlock()
{
    if (m_lock)
        m_lock->Unlock();
}

CSoundFile* CSoundBank::FindCachedFile(const std::string& path)
{
    Lock();
    auto it = m_fileCache.find(path);
    // A path not in the cache gives null and nothing is opened here. The cache keeps ownership, so
    // the pointer holds only as long as its entry does, and the lock is already released when the
    // caller gets it.
    CSoundFile* file = it == m_fileCache.end() ? nullptr : it->second.get();
    Unlock();
    return file;
}

std::vector<CSoundFile*> CSoundBank::GetCachedFiles()
{
    // The result is a snapshot: the caller can walk it without the lock, but files cached later
    // are missing from it and it keeps none of the listed ones alive.
    std::vector<CSoundFile*> files;
    Lock();
    for (auto& [path, file] : m_fileCache)
        files.push_back(file.get());
    Unlock();
    return files;
}
