// A scene mesh built in memory for the cut-scene tests.
#pragma once

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "level/CutScene.h"

#include <memory>
#include <string>

constexpr const char* SCENE_NAME = "intro.mesh";

struct SceneOptions
{
    uint32_t m_cameraKind = CUTSCENE_CAMERA_KIND;
    float m_near = 0.0f;
    const char* m_sequence = "idle";
    bool m_withXRef = false;
    float m_fieldOfView = 1.0f;
    // 5 m up the root's Y axis, turned a quarter about Z so the camera's rows differ from the point's.
    CXForm m_cameraPoint = CXForm(COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1)),
                                  C3DVector(0, 5, 1));
};


// A box scene: a kind-given camera point (field of view 1.0, far 300), an animation table whose
// sequence (2 s, 30 frames a second) moves the root 10 m along X, with trigger 7 from 0.5 to 1.0 s,
// and optionally an XRef to a box file.
// The base is the scene's geometry; a unit box without material when null.
inline CShadedMesh* BuildScene(const SceneOptions& options, const std::string& xrefFile,
                               std::unique_ptr<CShadedMesh> base = nullptr)
{
    std::unique_ptr<CShadedMesh> mesh = std::move(base);
    if (!mesh)
    {
        mesh = BuildShadedMesh("Scene", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        FinishShadedMesh(*mesh, nullptr);
    }

    auto camera = std::make_unique<CCameraAttachInfo>();
    camera->m_attachType = ATTACH_CAMERA;
    camera->m_primary = options.m_cameraKind;
    camera->m_fieldOfView = options.m_fieldOfView;
    camera->m_near = options.m_near;
    camera->m_far = 300.0f;
    camera->m_xform = options.m_cameraPoint;
    mesh->AddAttachPoint(std::move(camera), false, -1);

    auto table = std::make_unique<CAnimationInfo>();
    table->m_attachType = ATTACH_ANIMATION_INFO;
    table->AllocateSequences(3);
    CAnimationSequence& header = *table->GetSequence(0);
    header.SetName(options.m_sequence);
    header.m_kind = ANIM_SEQUENCE_KIND_HEADER;
    header.m_countOrId = 2;
    CAnimationSequence& clip = *table->GetSequence(1);
    clip.SetName("");
    clip.m_kind = ANIM_SEQUENCE_KIND_CLIP;
    CAnimationSequence& event = *table->GetSequence(2);
    event.SetName("");
    event.m_kind = ANIM_SEQUENCE_KIND_EVENT;
    event.m_countOrId = 7;
    for (CAnimationSequence* entry : {&header, &clip})
    {
        entry->m_wrapMode = WRAP_CLAMP;
        entry->m_firstFrame = 0;
        entry->m_frameCount = 60;
        entry->m_framesPerSecond = 30.0f;
        entry->m_duration = 2.0f;
        entry->m_inverseDuration = 0.5f;
    }
    event.m_wrapMode = WRAP_CLAMP;
    event.m_firstFrame = 15;
    event.m_frameCount = 15;
    table->m_sorted = 0;
    mesh->AddAttachPoint(std::move(table), false, -1);

    auto tracks = std::make_unique<CNodeKeyTracksArray>();
    auto record = std::make_unique<CNodeKeyTracks>();
    record->m_rate = 30.0f;
    record->m_inverseRate = 1.0f / 30.0f;
    record->m_positionKeys = {CPositionKey{0, 0.5f, C3DVector(0, 0, 0)},
                              CPositionKey{2.0f, 0, C3DVector(10, 0, 0)}};
    record->m_hasTransformKeys = 1;
    tracks->m_records.push_back(std::move(record));
    mesh->SetKeyTracks(std::move(tracks));

    if (options.m_withXRef)
    {
        auto xref = std::make_unique<CXRefObjectParams>();
        xref->m_attachType = ATTACH_XREF;
        xref->m_fileName = xrefFile;
        xref->m_referenceKind = XREF_KIND_MESH;
        xref->m_xform = CXForm(C3DVector(0, 20, 0));
        mesh->AddAttachPoint(std::move(xref), false, -1);
    }
    return mesh.release();
}

