// The colour a shadow-casting light gives the shadows of the objects it reaches: its colour, dimmed
// as the light leaves the vertical and by the global shadow intensity, then by the fog and opacity
// of the caster. The ground shadows and the blob shadows share it. Main thread only: the shadow
// intensity is process-wide.
#pragma once

#include "core/Vector.h"

class CLight;
class CMeshInstance;
class CSceneDrawContext;

constexpr float DEFAULT_SHADOW_INTENSITY = 0.75f;

// The level's shadow intensity, 0.75 until a level sets it.
void SetShadowIntensity(float intensity);
float GetShadowIntensity();

// Red, green and blue: the light's colour x (|z of its direction| + 1) / 2 x the shadow intensity.
C3DVector GetLightShadowColor(CLight& light);
// The light's shadow colour x the fog visibility at the caster x its opacity x the intensity. The fog
// is the current environment's; the distance is the caster's estimated distance from the camera.
C3DVector GetShadowColor(CMeshInstance& mesh, CLight& light, float intensity, CSceneDrawContext& context);
// The largest component of GetShadowColor.
float GetShadowStrength(CMeshInstance& mesh, CLight& light, float intensity, CSceneDrawContext& context);
