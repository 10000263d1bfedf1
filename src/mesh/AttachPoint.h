// Attach points: named places in a source mesh (a local transform plus a typed payload), the
// factory that makes one from its attach-type number, their records, and the attach table a
// source mesh holds. Types 62 and 63 belong to other subsystems, which register their factories.
#pragma once

#include "anim/KeyTracks.h"
#include "core/Box.h"
#include "core/XForm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIOStream;
class CGeometryBuffer;

enum : uint32_t
{
    ATTACH_GENERIC = 0,
    ATTACH_EFFECT = 62,
    ATTACH_ANIMATION_INFO = 63,
    ATTACH_CAMERA = 107,
    ATTACH_PATH = 1013,
    ATTACH_SPLINE = 1014,
    ATTACH_XREF = 1020,
    ATTACH_LIGHT = 10000,
    ATTACH_STRING = 50000,
    ATTACH_MULTI_TEXTURE = 50001,
    ATTACH_GUID = 50002,
    ATTACH_BOX = 50003,
    ATTACH_SPHERE = 50004,
    ATTACH_CYLINDER = 50005,
    ATTACH_CONE = 50006,
    ATTACH_CONVEX = 50007,
    ATTACH_CAPSULE = 50008,
    ATTACH_NODE_REF = 50009,
    ATTACH_LOD_PIXEL = 50010,
};

// A payload whose length follows from its type.
constexpr uint32_t ATTACH_SIZE_BY_TYPE = 0xFFFFFFFF;
constexpr uint32_t CONVEX_ATTACH_FORMAT = 1000;
constexpr uint32_t MULTI_TEXTURE_NAME_BYTES = 64;
constexpr uint32_t ATTACH_GUID_BYTES = 16;

// What property parsing reads of the source an exported node produced: its local bounds, its
// bounding radius and its geometry.
struct AttachPointSource
{
    CBox m_localBox;
    float m_boundingRadius = 0.0f;
    const CGeometryBuffer* m_geometry = nullptr;
    // The identifier the node's material reports, or -1 when it reports none.
    int32_t m_materialId = -1;
};

class CAttachPoint
{
public:
    virtual ~CAttachPoint() = default;
    // The payload; dataSize is the size stored before it.
    virtual bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) = 0;
    // Fills the payload from an exported node's property text and the source it produced.
    virtual bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) = 0;
    // The payload's byte count as stored; ATTACH_SIZE_BY_TYPE when the type tells it.
    virtual uint32_t GetDataSize() const { return ATTACH_SIZE_BY_TYPE; }

    CXForm m_xform;
    uint32_t m_attachType = 0;
};

class CGenericAttachPoint : public CAttachPoint
{
public:
    bool Serialize(CIOStream&, bool, uint32_t) override { return true; }
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return true; }
    uint32_t GetDataSize() const override { return 0; }
};

// Key = value property text; the base of the shape classes.
class CStringAttach : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) override;

    std::string m_text;
};

class CBoxAttachment : public CStringAttach
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    // The source's local box.
    bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) override;

    CBox m_box;
};

class CSphereAttachment : public CStringAttach
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    // The source's bounding radius.
    bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) override;

    float m_radius = 0.0f;
};

class CCylinderAttachment : public CStringAttach
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    // Radius half the box's y extent, height its z extent.
    bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) override;

    float m_height = 0.0f;
    float m_radius = 0.0f;
};

// The cylinder's record and parsing.
class CCapsuleAttachment : public CCylinderAttachment
{
};

class CConeAttachment : public CStringAttach
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    // As the cylinder, with the third value 0.
    bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) override;

    float m_height = 0.0f;
    float m_radius = 0.0f;
    float m_third = 0.0f;
};

class CConvexAttachment : public CStringAttach
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    // The convex hull of the source geometry's vertices; false, arrays kept, without hull faces.
    bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) override;
    // Frees the vertices and makes n default ones.
    void SetVertexCount(uint16_t n);

    std::vector<C3DVector> m_vertices;
    // Where each face's vertex indices start in m_indices.
    std::vector<uint16_t> m_faceStarts;
    std::vector<uint16_t> m_indices;
    uint16_t m_vertexCount = 0;
    uint16_t m_faceCount = 0;
    uint16_t m_indexCount = 0;
};

class CMultiTextureAttachment : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }
    void SetFrameCount(uint32_t n);

    // 64 bytes stored; one more that stays 0 ends a name that fills them.
    char m_name[MULTI_TEXTURE_NAME_BYTES + 1] = {};
    uint32_t m_frameCount = 0;
    uint32_t m_materialSlot = 0;
    // Bit 0: a frame was chosen.
    uint32_t m_flags = 0;
    std::vector<uint32_t> m_frames;
};

class CCameraAttachInfo : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }

    uint32_t m_primary = 0;
    // Radians.
    float m_fieldOfView = 0.0f;
    float m_near = 0.0f;
    float m_far = 0.0f;
};

class CGUIDAttachPoint : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }

    uint8_t m_guid[ATTACH_GUID_BYTES] = {};
};

class CLODPixelAttach : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }

    float m_pixelSize = 1.0f;
};

class CNodeRefAttachPoint : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }

    CNodeRef m_nodeRef;
};

class CXRefObjectParams : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }
    // The stored name as it is, then under the holding file's folder (from its "data/" on), then
    // the bare file name under that folder: the first that exists, or false and an empty string.
    bool ResolveFileName(const char* holdingPath, std::string& out) const;

    std::string m_fileName;
    std::string m_paramText;
    uint32_t m_referenceKind = 0;
    uint32_t m_secondWord = 0;
};

// Payloads of bytes whose length is stored before them (the block size is the data size).
class CPathAttachment : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }
    uint32_t GetDataSize() const override { return uint32_t(m_block.size()); }

    std::vector<uint8_t> m_block;
};

class CSplineAttachment : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }
    uint32_t GetDataSize() const override { return uint32_t(m_block.size()); }

    std::vector<uint8_t> m_block;
};

// The block is a light description (possibly followed by key tracks) that the lighting code turns
// into a light.
class CLightAttachPoint : public CAttachPoint
{
public:
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    // An ambient light over the source's box: "color", "scale255", "priority" and "local".
    bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) override;
    uint32_t GetDataSize() const override { return uint32_t(m_block.size()); }
    // Replaces the block by size bytes copied (zeros without bytes).
    void SetData(uint32_t size, const uint8_t* bytes);

    std::vector<uint8_t> m_block;
};

using AttachPointFactory = CAttachPoint* (*)();
// Lets the subsystem that owns an attach type (effects 62, animation tables 63) make its objects;
// a null factory removes the registration.
void RegisterAttachPointType(uint32_t type, AttachPointFactory factory);
// A new attach point of the type, its type set; null for -1 (silently) and for unknown types.
std::unique_ptr<CAttachPoint> CreateAttachPoint(uint32_t type);
// One attach point's record: transform, type, data size, payload. Reading makes a generic attach
// point in place of a type the factory does not know and skips its stored size.
bool SerializeAttachPoint(std::unique_ptr<CAttachPoint>& point, CIOStream& stream, bool bWrite);
// The reading half after the transform, type and data size: the attach point of the type filled from
// its payload, or a generic one with the payload skipped.
bool ReadAttachPointPayload(std::unique_ptr<CAttachPoint>& point, const CXForm& xform, uint32_t type,
                            uint32_t dataSize, CIOStream& stream);
// True for CStringAttach and its shape classes.
bool IsStringAttachType(uint32_t type);

// The attach points of a source mesh in table order, with per-frame transforms and bone indices.
class CAttachTable
{
public:
    // Appends the attach point (with frameCount copies of its transform when perFrame is set) and
    // returns its index; -1 for null.
    int32_t AddAttachPoint(std::unique_ptr<CAttachPoint> point, bool perFrame, int32_t boneIndex,
                           uint32_t frameCount);
    int32_t FindAttachPointOfType(uint32_t type) const;
    // Clears the list first.
    void FindAttachPointsOfType(uint32_t type, std::vector<uint32_t>& out) const;
    // Appends to the list: string and shape attach points whose text holds the key.
    void FindAttachPointsWithKey(const char* key, std::vector<uint32_t>& out) const;
    void FindAttachPointsOfTypeWithKey(const char* key, uint32_t type, std::vector<uint32_t>& out) const;
    // The first string attach point whose text contains the text, case ignored; -1 or null.
    int32_t FindStringAttachPoint(const char* text) const;
    CStringAttach* GetStringAttachPoint(const char* text) const;
    // The text of a string or shape attach point, else null.
    const char* GetAttachPointText(uint32_t index) const;
    const CXForm& GetAttachPointXForm(uint32_t index) const { return m_points[index]->m_xform; }
    // -1 outside the bone-index table.
    int32_t GetAttachPointBone(uint32_t index) const;
    // The identifier of the first type-50002 attach point; zeros without one.
    void GetGUID(uint8_t out[ATTACH_GUID_BYTES]) const;

    uint32_t GetCount() const { return uint32_t(m_points.size()); }
    CAttachPoint* GetAttachPoint(uint32_t index) const { return m_points[index].get(); }
    // Empty for attach points without per-frame transforms.
    const std::vector<CXForm>& GetFrameXForms(uint32_t index) const { return m_frameXForms[index]; }
    // Set once an attach point was added with a bone index (the source mesh's flag 0x100000).
    bool HasBoneIndices() const { return m_boneIndicesPresent; }

    // Record support: the table resized to count slots (new ones empty, without per-frame transforms,
    // bone -1); a reader fills every new slot or shrinks the table again.
    void Resize(uint32_t count);
    std::unique_ptr<CAttachPoint>& Slot(uint32_t index) { return m_points[index]; }
    std::vector<CXForm>& FrameXForms(uint32_t index) { return m_frameXForms[index]; }
    int32_t* BoneIndexData() { return m_boneIndices.data(); }
    void SetBoneIndicesPresent(bool present) { m_boneIndicesPresent = present; }

private:
    std::vector<std::unique_ptr<CAttachPoint>> m_points;
    std::vector<std::vector<CXForm>> m_frameXForms;
    std::vector<int32_t> m_boneIndices;
    bool m_boneIndicesPresent = false;
};
