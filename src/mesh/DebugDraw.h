// Wire shapes for debugging views, every one drawn as lines through the draw context, and the blob
// shadow laid on the ground under a body. Colours are 0xAARRGGBB words. Main thread only: the
// sphere's point tables are process-wide.
#pragma once

#include "core/Box.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>

class CCamera;
class CMaterial;
class CMeshInstance;
class COctreeNode;
class CPatchGroup;
class CRenderableSource;
class CSceneDrawContext;

constexpr uint32_t DEBUG_COLOR_RED = 0xFFFF0000u;
constexpr uint32_t DEBUG_COLOR_GREEN = 0xFF00FF00u;
constexpr uint32_t DEBUG_COLOR_BLUE = 0xFF0000FFu;
constexpr int DEBUG_SPHERE_POINTS = 24;

void DebugDrawBox(CSceneDrawContext& context, const CBox& box, uint32_t color);
// Each corner through the matrix as (x, y, z, 1).
void DebugDrawTransformedBox(CSceneDrawContext& context, const CBox& box, const CMatrix4x4& matrix,
                             uint32_t color);
// The transformed box's edges as corner brackets a quarter of each edge long.
void DebugDrawTransformedBoxCorners(CSceneDrawContext& context, const CBox& box, const CMatrix4x4& matrix,
                                    uint32_t color);
// The first and the last fraction of the segment.
void DebugDrawLineEnds(CSceneDrawContext& context, const C3DVector& start, const C3DVector& end,
                       uint32_t color, float fraction);
void DebugDrawCameraVolume(CSceneDrawContext& context, const CCamera& camera, uint32_t color);
void DebugDrawCross(CSceneDrawContext& context, const C3DVector& centre, float halfSize, uint32_t color);
// Five segments per radian, at least two; nothing unless start < end and both are finite.
void DebugDrawArc(CSceneDrawContext& context, const C3DVector& centre, const C3DVector& axisU,
                  const C3DVector& axisV, float radius, float startAngle, float endAngle, uint32_t color);
// Three 8-segment great circles, scaled by the radius and placed by the transform.
void DebugDrawSphere(CSceneDrawContext& context, const CXForm& xform, float radius, uint32_t color);
// The sphere's unit points, built on first use and kept: circle i holds entries 8i to 8i + 7.
const C3DVector* GetDebugSphereUnitPoints();
void DebugDrawArrow(CSceneDrawContext& context, const C3DVector& origin, const C3DVector& direction,
                    float length, uint32_t color);
// Red, green and blue arrows along the transform's rows from its position.
void DebugDrawAxes(CSceneDrawContext& context, const CXForm& xform, float length);
// An arrow along every face corner's normal from the corner's position.
void DebugDrawFaceNormals(CSceneDrawContext& context, const CRenderableSource& source, float length,
                          uint32_t color);
// The octree's nodes breadth first from the root: a node whose flags hold every bit of the mask
// draws its box and opens its children; any other node's subtree is skipped.
void DebugDrawNodeBoxes(CSceneDrawContext& context, const COctreeNode* root, uint32_t mask, uint32_t color);

// A square of half size around the ground point, lying in the ground plane and pulled toward the
// viewer by 5 x offset; nothing on ground steeper than a normal z of 0.05.
void DrawShadowQuad(CSceneDrawContext& context, const C3DVector& groundPoint, const C3DVector& groundNormal,
                    CMaterial* material, float halfSize, uint32_t color, float offset);

// The blob shadow of an instance (attach index -1) or of one of its attach points, sized from its local
// bounds and world scale, in the shadow colour of the first shadow-casting light its receiver lists,
// laid on the terrain (flat ground at the position without one) with its shadow material. Nothing
// without a receiver or a shadow-casting light.
void DrawShadowDisc(CSceneDrawContext& context, const CPatchGroup* terrain, CMeshInstance& instance,
                    int32_t attachIndex);
