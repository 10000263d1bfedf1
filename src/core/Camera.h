// The camera record: eye transform, perspective or orthographic projection, screen viewport, and the
// matrices and frustum volumes derived from them. Camera space is X forward, Y left, Z up.
// The camera owns its two frustum polyhedra and builds them on request; a copy never carries them.
#pragma once

#include "core/Box.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>

class CCamera;
class CPolyhedron;

// The frusta are scene-space polyhedra, which live above the core: the scene code installs these
// at start-up. Until it does, the camera builds no frustum.
struct CFrustumHooks
{
    CPolyhedron* (*create)() = nullptr;
    void (*destroy)(CPolyhedron* polyhedron) = nullptr;
    // CPolyhedron::SetFromCamera: clears the polyhedron and builds the camera's view volume by the
    // construction method the flag picks.
    bool (*setFromCamera)(CPolyhedron* polyhedron, const CCamera& camera, bool flag) = nullptr;
};
void SetFrustumHooks(const CFrustumHooks& hooks);

constexpr float CAMERA_DEFAULT_NEAR = 0.3f;
constexpr float CAMERA_DEFAULT_FAR = 1000.0f;
constexpr float CAMERA_DEFAULT_FIELD_OF_VIEW = 2.0943952f; // 120 degrees, the full horizontal angle
constexpr float CAMERA_DEFAULT_ASPECT = 1.3333334f;
constexpr float CAMERA_DEFAULT_ORTHOGRAPHIC_WIDTH = 100.0f;

class CCamera
{
public:
    CCamera();
    // Copies everything but the frusta: the copy starts without any.
    CCamera(const CCamera& other);
    CCamera& operator=(const CCamera& other);
    ~CCamera();

    // Row 0 is the viewing direction, row 1 left, row 2 up.
    const CXForm& GetXForm() const { return m_xform; }
    void SetXForm(const CXForm& xform) { m_xform = xform; }
    float GetNear() const { return m_near; }
    void SetNear(float distance) { m_near = distance; }
    float GetFar() const { return m_far; }
    void SetFar(float distance) { m_far = distance; }

    // The full horizontal angle in radians; tan, sin and cos of its half follow it.
    float GetFieldOfView() const { return m_fieldOfView; }
    void SetFieldOfView(float angle);
    // The angle under which extent is seen at the distance, from the middle to the side.
    void SetFieldOfViewFromExtent(float distance, float extent);
    float GetTanHalfFieldOfView() const { return m_tanHalfFieldOfView; }
    float GetSinHalfFieldOfView() const { return m_sinHalfFieldOfView; }
    float GetCosHalfFieldOfView() const { return m_cosHalfFieldOfView; }

    // Width / height: the vertical extent is the horizontal one divided by it.
    float GetAspect() const { return m_aspect; }
    void SetAspect(float aspect) { m_aspect = aspect; }

    bool IsOrthographic() const { return m_orthographic; }
    void EnableOrthographic() { m_orthographic = true; }
    void DisableOrthographic() { m_orthographic = false; }
    void SetOrthographic(bool orthographic) { m_orthographic = orthographic; }
    float GetOrthographicWidth() const { return m_orthographicWidth; }
    void SetOrthographicWidth(float width) { m_orthographicWidth = width; }

    // Fractions of the view area, measured from the left and from the top.
    void SetViewport(float left, float top, float right, float bottom);
    float GetViewportLeft() const { return m_viewportLeft; }
    float GetViewportTop() const { return m_viewportTop; }
    float GetViewportRight() const { return m_viewportRight; }
    float GetViewportBottom() const { return m_viewportBottom; }

    // CRC-32 of the transform and the projection values; the viewport does not enter it.
    uint32_t GetParameterHash() const;

    // Rebuilds the frustum polyhedron; the flag (or an orthographic camera) picks the construction.
    // False when the builder fails or no builder is installed.
    bool BuildFrustum(bool flag);
    void FreeFrustum();
    CPolyhedron* GetFrustum() const { return m_frustum; }
    // The view volume with twice the extent, rebuilt only when the parameter hash changed.
    CPolyhedron* GetWideFrustum();

    // Camera-space corner of the view volume's cross-section: 0 top-left, 1 top-right,
    // 2 bottom-left, 3 bottom-right.
    C3DVector GetNearCorner(int corner) const;
    C3DVector GetFarCorner(int corner) const;
    C3DVector GetCornerAtDistance(int corner, float distance) const;
    // f.x from near (0) to far (1), f.y from the right edge to the left, f.z from the bottom to the top.
    C3DVector GetViewVolumePoint(const C3DVector& fractions) const;
    C3DVector GetWorldViewVolumePoint(const C3DVector& fractions) const;

    // (x, y, depth, 1/distance) of a world point in the rectangle, y downward, both axes scaled by
    // the rectangle's larger side; all zero at or nearer than the near plane.
    C4DVector ProjectToRect(const C3DVector& p, const CBox& rect) const;
    // (x, y, depth 0..1) in a screen of the size.
    C3DVector ProjectToScreen(const C3DVector& p, float width, float height) const;

    // Device axes (x right, y up, z forward), depth 0 at the near plane and 1 at the far plane.
    CMatrix4x4 GetProjectionMatrix() const;
    // World point to 0..1 texture coordinates of a texture projected from the camera.
    CMatrix4x4 CalcProjectorMatrix() const;
    void UpdateProjectorMatrix() { m_projectorMatrix = CalcProjectorMatrix(); }
    const CMatrix4x4& GetProjectorMatrix() const { return m_projectorMatrix; }
    // World to camera space (engine axes); a singular transform is returned un-inverted.
    CMatrix4x4 GetViewMatrix() const;
    // World to device axes.
    CMatrix4x4 GetDeviceViewMatrix() const;

private:
    void CopyParameters(const CCamera& other);
    // Moves the near plane to depth 0 and scales the volume to -1..1 across, 0..1 deep.
    void ApplyOrthographic(CMatrix4x4& m) const;

    CXForm m_xform;
    float m_near = CAMERA_DEFAULT_NEAR;
    float m_far = CAMERA_DEFAULT_FAR;
    float m_fieldOfView = CAMERA_DEFAULT_FIELD_OF_VIEW;
    float m_aspect = CAMERA_DEFAULT_ASPECT;
    bool m_orthographic = false;
    float m_orthographicWidth = CAMERA_DEFAULT_ORTHOGRAPHIC_WIDTH;
    float m_viewportLeft = 0.0f;
    float m_viewportTop = 0.0f;
    float m_viewportRight = 1.0f;
    float m_viewportBottom = 1.0f;
    float m_tanHalfFieldOfView = 0.0f;
    float m_sinHalfFieldOfView = 0.0f;
    float m_cosHalfFieldOfView = 0.0f;
    CMatrix4x4 m_projectorMatrix;
    CPolyhedron* m_frustum = nullptr;
    CPolyhedron* m_wideFrustum = nullptr;
    uint32_t m_wideFrustumHash = 0;
};
