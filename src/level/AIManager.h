// The AI manager: the registries of action and predicate prototypes that "Script" and "Predicate"
// values index, the alias table through which scripts find objects, the level's paths and the
// level's logic script. The world owns one; while it lives it is also the current manager
// (GetAIMan), installed as the registries of "Script" and "Predicate" and the source of "Path".
// Registry indices are only meaningful against this manager: any index outside 0 to size - 1
// names no prototype. Also declares the object factory CreateGameObjectByClass.
#pragma once

#include "core/Color.h"
#include "core/XForm.h"
#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/PolyParamDef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class C3DPath;
class CAIGameObject;
class CEnumParamDef;
class CGameObject;
class CRasterizerInterface;
class CSceneDrawContext;
struct CSpawnRecord;

// Scope types of registered prototypes; the registries keep their records sorted by scope.
constexpr int32_t SCOPE_CONTAINER = 0;
constexpr int32_t SCOPE_WORLD_CORE = 1;
constexpr int32_t SCOPE_WORLD_CUSTOM = 2;
constexpr int32_t SCOPE_OBJECT_CORE = 3;
constexpr int32_t SCOPE_OBJECT_CUSTOM = 4;

// "Undefined" for a scope outside the table.
const char* GetScopeTypeName(int32_t scope);
// The scope's editor colour; grey for a scope outside the table.
void GetScopeTypeColor(CColor& out, int32_t scope);

// Object class numbers of CreateGameObjectByClass and the "Class" enumeration.
constexpr int32_t OBJECT_CLASS_COUNT = 6;
extern const char* const OBJECT_CLASS_NAMES[OBJECT_CLASS_COUNT];

// A new game object of the class (0 body, 1 creature, 2 vehicle, 3 player, 4 team, 5 level), or
// null for any other number, for a body class while the physics has not registered its bodies, or
// when allocation fails.
CGameObject* CreateGameObjectByClass(int32_t classNumber);

// The base of every action. Its life: CAIMan::CreateScript (the instance, then SetParams), Start
// with the host, Update each tick until it answers true, then deletion by its owner.
class CAIActionScript
{
public:
    CAIActionScript() = default;
    CAIActionScript(const CAIActionScript&) = delete;
    CAIActionScript& operator=(const CAIActionScript&) = delete;
    virtual ~CAIActionScript() = default;

    // True when the action is done; the base is done at once.
    virtual bool Update(float seconds);
    // Stores the host (null for the level script).
    virtual void Start(CAIGameObject* host);
    // The action is set aside to be resumed later.
    virtual void Suspend();
    // The record belongs to the script value the action was created from.
    virtual void SetParams(void* record);
    virtual void DrawDebug(CSceneDrawContext* context);
    // The registry name.
    virtual const char* GetDisplayName() const = 0;
    // A new action of the same class with empty fields; null in the base.
    virtual CAIActionScript* CreateInstance() const;
    // The record type, created and registered on the call; null when the action has none.
    virtual CParamDef* GetParamDef();
    // Sets up a record switched to this type and, given the previous script value, places it into
    // the record: true when it took the previous value over.
    virtual bool InitNewParams(void* newRecord, void* previousValue);

    CAIGameObject* GetHost() const { return m_host; }
    void* GetParams() const { return m_params; }

protected:
    CAIGameObject* m_host = nullptr;
    void* m_params = nullptr;
};

// A stateless test evaluated on a host; a value above 0 counts as true.
class CAIPredicate
{
public:
    CAIPredicate() = default;
    CAIPredicate(const CAIPredicate&) = delete;
    CAIPredicate& operator=(const CAIPredicate&) = delete;
    virtual ~CAIPredicate() = default;

    // The registry name.
    virtual const char* GetName() const = 0;
    // The host is an AI object or null.
    virtual float Evaluate(CAIGameObject* host, void* record) = 0;
    // The record type, created and registered on the call; null when the predicate has none.
    virtual CParamDef* GetParamDef();
    // As CAIActionScript::InitNewParams; the base does nothing and answers false.
    virtual bool InitNewParams(void* newRecord, void* previousValue);
};

struct CAIActionRecord
{
    std::unique_ptr<CAIActionScript> m_prototype;
    int32_t m_scope = SCOPE_CONTAINER;
    CParamDef* m_paramDef = nullptr; // asked once, at registration
};

struct CAIPredicateRecord
{
    std::unique_ptr<CAIPredicate> m_prototype;
    int32_t m_scope = SCOPE_CONTAINER;
    CParamDef* m_paramDef = nullptr;
};

// The colour of a spawn point's gizmo for a class index: 0xFFFFFFFF stepped n times by
// x = x * 1664525 + 1013904223, alpha set to 255 (computed by skipping ahead, so any n is quick).
uint32_t GetSpawnGizmoColor(int32_t classIndex);

// "SpawnParams": what the world spawns. New instances are aliased "NoName".
class CSpawnParamDef : public CMultiParamDef
{
public:
    // Members from the registered types; classDef is the "Class" enumeration.
    explicit CSpawnParamDef(CEnumParamDef* classDef);

    void InitInstance(void* data) const override;
    // The class name and, for a non-empty alias, "." and the alias between single quotes.
    void WriteDisplayText(const void* data, std::string& out) const override;
    // Nothing for class -1; else a sphere at the spawn point, the mesh's box when "SourceFile" names
    // a shaded mesh, then the members' own gizmos.
    void DrawGizmos(CSceneDrawContext* drawContext, void* data) override;
    const char* GetClassNameText() const override { return "class CSpawnParamDef"; }

    int32_t GetClassIndex(const void* data) const;
    const char* GetSourceFile(const void* data) const;
    const char* GetAlias(const void* data) const;
    CXForm GetSpawnPoint(const void* data) const;
    // The "Behavior" script value inside the record.
    void* GetBehavior(void* data) const;

private:
    CEnumParamDef* m_classDef;
    uint32_t MemberOffset(const char* name) const;
};

class CAIMan : public CPathSource
{
public:
    // Registers "Class", "SpawnParams" and its vector with the current parameter manager, then the
    // built-in prototypes in construction order, and installs itself.
    CAIMan();
    // Paths, spawned objects and the level script go, then the prototypes.
    ~CAIMan() override;
    CAIMan(const CAIMan&) = delete;
    CAIMan& operator=(const CAIMan&) = delete;

    // Registries. A prototype whose name is taken (case ignored) is neither registered nor deleted:
    // false, the caller keeps it. Otherwise the manager owns it and inserts it before the first
    // record of a greater scope.
    bool RegisterAction(CAIActionScript* prototype, int32_t scope);
    bool RegisterPredicate(CAIPredicate* prototype, int32_t scope);
    // Index of the first prototype of that name (case ignored), or -1.
    int32_t FindActionIndex(const char* displayName) const;
    int32_t FindPredicateIndex(const char* name) const;
    const std::vector<CAIActionRecord>& GetActionRecords() const { return m_actions; }
    const std::vector<CAIPredicateRecord>& GetPredicateRecords() const { return m_predicates; }

    // A new, unstarted action from a "Script" value, which the caller owns; null for no value, an
    // index outside the registry or a prototype that makes none.
    CAIActionScript* CreateScript(const void* scriptReference);
    // A "Predicate" value evaluated on the host; 0.0 for no value or an index outside the registry.
    float EvaluatePredicate(const void* predicateReference, CAIGameObject* host);

    // Aliases. Registers the object under its alias ("NoName" when empty), renamed "%s_%d" until
    // unique; true when renamed. An object already registered under its alias stays as it is.
    bool RegisterAlias(CAIGameObject* object);
    CAIGameObject* FindByAlias(const char* name) const;
    // True when the object was registered under its alias and has been removed.
    bool RemoveAlias(CAIGameObject* object);
    uint32_t GetAliasCount() const { return uint32_t(m_aliases.size()); }

    // Paths of the level folder. The name is cut at its first "."; "NULL" (any case) and a name
    // without a loaded level give null. A path not held yet is loaded from "<folder><name>.path",
    // or kept empty under its name when that file does not exist.
    C3DPath* GetPath(const char* name) override;
    const char* GetPathName(const C3DPath* path) const override;
    // Writes the path (version 102) to its file beside it and renames it over; without a loaded
    // level it logs and writes nothing.
    bool SavePath(C3DPath* path);
    int32_t FindPathIndex(const C3DPath* path) const;
    void DestroyPaths();
    const std::vector<std::unique_ptr<C3DPath>>& GetPaths() const { return m_paths; }
    // The loaded level's folder (ending in a separator), or null without a loaded level; the game
    // level installs it. Null (the default) means no level is loaded.
    static void SetLevelFolderQuery(const char* (*query)());

    // The level script.
    void SetLevelScriptName(const char* name);
    // Starts the "Script" parameter asset of the level script's name with no host.
    void StartLevelScript();
    // Loads every mesh, texture and file the level script names, and readies meshes and textures
    // for the rasterizer (when given).
    void PreloadScriptAssets(CRasterizerInterface* rasterizer);
    void Tick(float seconds);
    // Nothing while the parameter editor is open.
    void DrawScripts(CSceneDrawContext* context);
    // Destroys every aliased object and ends the level script.
    void DestroySpawnedObjects();
    const std::string& GetLevelScriptName() const { return m_levelScriptName; }
    void* GetLevelScriptAsset() const { return m_levelScriptAsset; }
    CAIActionScript* GetLevelScript() const { return m_levelScript.get(); }

    // The world's hand-over of a spawned object: an AI object takes the record's alias, is
    // registered and starts the record's "Behavior" action.
    void TakeSpawnedObject(CGameObject* object, const CSpawnRecord& record);
    // The world's level unload: spawned objects, then the paths.
    void Reset();

    CSpawnParamDef* GetSpawnParamDef() const { return m_spawnParamDef; }

private:
    struct NoCaseHash
    {
        size_t operator()(const std::string& name) const;
    };
    struct NoCaseEqual
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    // The registries as the parameter types see them.
    class CActionRegistryView : public CAIPrototypeRegistry
    {
    public:
        explicit CActionRegistryView(CAIMan& manager) : m_manager(manager) {}
        int32_t GetPrototypeCount() const override;
        CParamDef* GetPrototypeParamDef(int32_t index) const override;
        const char* GetPrototypeName(int32_t index) const override;
        const char* GetPrototypeScopeName(int32_t index) const override;
        void GetPrototypeScopeColor(CColor& out, int32_t index) const override;
        bool InitNewParams(int32_t index, void* newRecord, void* previousValue) const override;

    private:
        CAIMan& m_manager;
    };
    class CPredicateRegistryView : public CAIPrototypeRegistry
    {
    public:
        explicit CPredicateRegistryView(CAIMan& manager) : m_manager(manager) {}
        int32_t GetPrototypeCount() const override;
        CParamDef* GetPrototypeParamDef(int32_t index) const override;
        const char* GetPrototypeName(int32_t index) const override;
        const char* GetPrototypeScopeName(int32_t index) const override;
        void GetPrototypeScopeColor(CColor& out, int32_t index) const override;
        bool InitNewParams(int32_t index, void* newRecord, void* previousValue) const override;

    private:
        CAIMan& m_manager;
    };

    void RegisterSpawnTypes();

    std::vector<CAIActionRecord> m_actions;
    std::vector<CAIPredicateRecord> m_predicates;
    std::vector<std::unique_ptr<C3DPath>> m_paths;
    std::unordered_map<std::string, CAIGameObject*, NoCaseHash, NoCaseEqual> m_aliases;
    std::string m_levelScriptName;
    void* m_levelScriptAsset = nullptr; // a "Script" value of the data set
    std::unique_ptr<CAIActionScript> m_levelScript;
    CSpawnParamDef* m_spawnParamDef = nullptr; // the parameter manager's
    CActionRegistryView m_actionView{*this};
    CPredicateRegistryView m_predicateView{*this};
};

// The manager created last that still lives (the world's), or null.
CAIMan* GetAIMan();

// Fills the world's AI seams and object factory and the session's health query.
void RegisterAIManager();
