// A recording sound manager that also knows looping, 3-D and ranged cues and records volumes,
// emitter poses and positions; a carrier with set trigger values; a box mesh instance.
#pragma once

#include "support/RecordingSoundMan.h"

#include "core/XForm.h"
#include "mesh/AttachObjects.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tsound
{

// Stands in for the sound manager, the carrier and the mesh that a triggered sound needs. Tests
// set cue properties and trigger values in public maps keyed by cue name or trigger id; the object
// under test reads them through the overridden virtual calls, and what it sends back piles up in
// lists and maps for the test to inspect. Two helpers build the box mesh and its attach point.
class SoundMan : public test::RecordingSoundMan
{
public:
    struct Pose
    {
        int32_t key;
        C3DVector position;
        C3DVector direction;
        C3DVector velocity;
    };

    bool IsCueLooping(int32_t cue) override { return Has(looping, cue); }
    bool IsCue3D(int32_t cue) override { return Has(threeD, cue); }
    float GetCueMaxRange(int32_t cue) override
    {
        const Cue* record = FindCueRecord(cue);
        if (!record)
            return 0.0f;
        auto it = ranges.find(record->name);
        // A known cue has a range of 30 unless the test sets one, so a test that wants a
        // non-positional sound must set 0.
        return it == ranges.end() ? 30.0f : it->second;
    }
    const CXForm* GetListenerTransform() override { return &listener; }
    int32_t PlayCueAt(int32_t cue, int32_t emitterKey, C3DVector position, int32_t a, int32_t b) override
    {
        if (failPlays)
        {
            // Logged in place of a play entry, so Plays does not count a failed start.
            calls.push_back("fail");
            return SOUND_HANDLE_NONE;
        }
        const int32_t handle = RecordingSoundMan::PlayCueAt(cue, emitterKey, position, a, b);
        if (handle != SOUND_HANDLE_NONE)
            playedAt[handle] = position;
        return handle;
    }
    // Keeps the whole history per handle, so tests can tell how many updates set a volume as well
    // as which values they set.
    void SetSoundVolume(int32_t handle, float volume) override { volumes[handle].push_back(volume); }
    void SetEmitterPose(int32_t key, const C3DVector* position, const C3DVector* direction,
                        const C3DVector* velocity) override
    {
        // Copies the values at once, since the pointers may not outlive the call; none of the
        // three may be null.
        poses.push_back({key, *position, *direction, *velocity});
    }
    void SetEmitterPosition(int32_t key, const C3DVector* position, const C3DVector*) override
    {
        emitterPositions[key] = *position;
    }
    // Plays of one cue name so far.
    int Plays(const std::string& name) const
    {
        int count = 0;
        // Compares the whole entry, so a cue whose name merely begins with the asked one is not
        // counted.
        for (const std::string& call : calls)
            count += call == "play " + name ? 1 : 0;
        return count;
    }

    std::set<std::string> looping;
    std::set<std::string> threeD;
    std::map<std::string, float> ranges;
    CXForm listener;
    bool failPlays = false;
    std::map<int32_t, std::vector<float>> volumes;
    std::map<int32_t, C3DVector> playedAt;
    std::vector<Pose> poses;
    std::map<int32_t, C3DVector> emitterPositions;

private:
    bool Has(const std::set<std::string>& names, int32_t cue) const
    {
        const Cue* record = FindCueRecord(cue);
        // A cue id without a record answers false instead of being followed.
        return record && names.count(record->name) != 0;
    }
};

// Answers the values the test sets (1 for id 0 unless set).
class Carrier : public CAttachObjectCarrier
{
public:
    float GetTriggerValue(int32_t id) const override
    {
        auto it = values.find(id);
        if (it != values.end())
            return it->second;
        return id == 0 ? 1.0f : 0.0f;
    }
    std::map<int32_t, float> values;
};

inline std::unique_ptr<CShadedMesh> BoxMesh(const char* name)
{
    return BuildShadedMesh(name, BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
}

// A generic attach point at the position; its index.
inline uint32_t AddPoint(CShadedMesh& mesh, const C3DVector& position)
{
    auto point = CreateAttachPoint(ATTACH_GENERIC);
    point->m_xform = CXForm(position);
    return uint32_t(mesh.AddAttachPoint(std::move(point), false, -1));
}

} // namespace tsound
