// One record of a mesh's animation sound-trigger file (".sndt" beside the ".mesh"): which cue starts
// when which animation passes which time, on which node. Records hang on the sub-mesh they sit on
// and live as long as the loaded mesh; the sound subsystem reads and plays them.
#pragma once

#include "core/Vector.h"
#include "mesh/ShadedMesh.h"

#include <cstdint>
#include <memory>

// Field sizes with their NUL.
constexpr uint32_t SOUND_TRIGGER_WAV_BYTES = 260;
constexpr uint32_t SOUND_TRIGGER_NAME_BYTES = 256;

class CSoundTrigger : public CMeshSoundTrigger
{
public:
    // Cue name, looked up by name at play time.
    char m_WavFilename[SOUND_TRIGGER_WAV_BYTES] = {};
    // Sequence whose time triggers the sound; compared exactly.
    char m_AnimationName[SOUND_TRIGGER_NAME_BYTES] = {};
    // Node the sound sits on; empty for the root.
    char m_JointName[SOUND_TRIGGER_NAME_BYTES] = {};
    // Local trigger id whose carrier value gates the sound.
    int32_t m_EventID = 0;
    float m_LocalAnimationTriggerTime = 0.0f;
    uint8_t m_bStackablePlayedSound = 0;
    uint8_t m_bEndWithAnimation = 0;
    float m_VolumeScalar = 0.0f;
    float m_OrthoRadius = 0.0f;
    float m_MinOrthoRadius = 0.0f;
    // What the cue was when the file was read.
    uint8_t m_looping = 0;
    uint8_t m_is3D = 0;
    // Offset from the joint, in the joint's space.
    C3DVector m_AttachPosition;
    // The mesh the record hangs on (not owned) and the attach point made for it there.
    CShadedMesh* m_jointNode = nullptr;
    int32_t m_attachIndex = -1;
    uint8_t m_bOnScreenOnly = 1;
};

// True when any mesh of the tree below (and including) root holds a record.
bool MeshTreeHasSoundTriggers(CShadedMesh& root);
// Hangs the record on its joint: the sub-mesh named m_JointName, else the mesh of the tree whose
// skeleton has a bone of that name (the attach point takes the bone index), else the root. An attach
// point at m_AttachPosition with identity orientation is added there; the record is appended to
// that mesh's list. Returns the joint.
CShadedMesh* HangSoundTrigger(CShadedMesh& root, std::unique_ptr<CSoundTrigger> trigger);
