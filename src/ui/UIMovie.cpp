/*
 * Puts a movie's material into one material slot of a mesh and gives the slot back to the mesh's
 * own material afterwards. FindMaterial finds the slot by name and saves its flags and blend
 * settings, both on Init and when another node is attached. ApplyTexture copies these onto the
 * movie's material, so the movie blends as the replaced material did, and ApplyMaterial sets it
 * from the owner's root with the movie's texture scale. Update advances the movie, and
 * PrepareRender refreshes its texture and applies it again.
 */
#include "ui/UIMovie.h"

#include "core/XForm.h"
#include "image/Material.h"
#include "media/MovieBase.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "ui/UIMeshCarrier.h"

#include <strings.h>

namespace
{

constexpr uint32_t SAVED_MATERIAL_FLAGS = 0x300001;

void SetTransformTree(CMeshInstance* node, uint32_t index, const CXForm& transform)
{
    if (!node)
        return;
    node->SetMaterialTransform(index, transform);
    // The transform is set node by node, so the children are visited too; a null child ends its
    // branch.
    for (auto& [child, attachIndex] : node->m_childEntries)
        SetTransformTree(child, index, transform);
}

} // namespace

CUIMovie::CUIMovie() = default;

CUIMovie::~CUIMovie()
{
    // The mesh must not keep drawing with a material that dies with the movie.
    SetMovie(nullptr);
}

void CUIMovie::Init(const char* text, int32_t blockIndex)
{
    C3DUIElement::Init(text, blockIndex);
    // Without the key an earlier name is dropped, and FindMaterial then leaves the index at -1.
    if (!ReadProperty(text, "material_name", &m_materialName))
        m_materialName.clear();
    FindMaterial();
}

void CUIMovie::AttachNode(CMeshInstance* node)
{
    C3DUIElement::AttachNode(node);
    // The index and saved settings belong to the mesh of the former node, so they are looked up
    // again.
    FindMaterial();
}

void CUIMovie::Update(float seconds)
{
    if (m_movie)
        m_movie->Update(seconds);
}

void CUIMovie::PrepareRender()
{
    if (!m_movie)
        return;
    m_movie->UpdateTexture();
    ApplyTexture();
}

void CUIMovie::SetMovie(QZCachedBinkMovie* movie)
{
    // Setting the same movie again must stop here: the code below would delete it and then keep
    // the dead pointer.
    if (movie && movie == m_movie.get())
    {
        ApplyTexture();
        return;
    }
    if (m_movie)
    {
        RestoreMeshMaterial();
        m_movie->Stop();
        m_movie.reset();
    }
    m_movie.reset(movie);
    // With a null movie this ends in RestoreMeshMaterial.
    ApplyTexture();
}

bool CUIMovie::OpenMovie(const char* path)
{
    if (!m_movie)
        return false;
    // The mesh's own material goes back before the open, so it is in the slot when a failed open
    // returns.
    RestoreMeshMaterial();
    const bool opened = m_movie->Open(path, true);
    if (opened)
        ApplyTexture();
    return opened;
}

bool CUIMovie::SetMoviePaused(bool paused)
{
    return m_movie && m_movie->SetPaused(paused);
}

void CUIMovie::ShowLastFrame()
{
    if (m_movie)
        m_movie->GotoFrame(m_movie->GetFrameCount(), false);
}

void CUIMovie::FindMaterial()
{
    // Set first, so each early exit and a search without a match leave -1, which ApplyTexture and
    // RestoreMeshMaterial take as no slot.
    m_materialIndex = -1;
    const CShadedMesh* mesh = m_node ? m_node->GetMesh() : nullptr;
    if (!mesh || m_materialName.empty())
        return;
    for (uint32_t i = 0; i < mesh->GetMaterialCount(); ++i)
    {
        const CMaterial* material = mesh->GetMaterial(i);
        if (!material || strcasecmp(material->GetName(), m_materialName.c_str()) != 0)
            continue;
        m_materialIndex = int32_t(i);
        m_savedFlags = material->m_materialFlags & SAVED_MATERIAL_FLAGS;
        // The blend word's parts as SetBlendMode takes them back: mode bits, the low render byte
        // and the secondary byte.
        m_savedBlendMode = material->m_renderFlags & RENDER_BLEND_MODE;
        m_savedRenderBits = uint8_t(material->m_renderFlags & RENDER_ALPHA_REFERENCE);
        m_savedAlphaReference = material->m_secondaryBlend;
        m_savedTwoSided = (material->m_materialFlags & MATERIAL_TWO_SIDED) ? 1 : 0;
        return;
    }
}

void CUIMovie::ApplyTexture()
{
    if (!m_node || m_materialIndex < 0)
        return;
    if (CMaterial* material = m_movie ? m_movie->GetMaterial() : nullptr)
    {
        // Only the bits under the mask come from the mesh's material; the others stay as the
        // movie's material has them.
        material->m_materialFlags = (material->m_materialFlags & ~SAVED_MATERIAL_FLAGS) | m_savedFlags;
        material->SetBlendMode(m_savedBlendMode, m_savedRenderBits, m_savedAlphaReference, m_savedTwoSided != 0);
        ApplyMaterial(material, true);
        return;
    }
    RestoreMeshMaterial();
}

void CUIMovie::RestoreMeshMaterial()
{
    const CShadedMesh* mesh = m_node ? m_node->GetMesh() : nullptr;
    if (!mesh || m_materialIndex < 0 || mesh->GetMaterialCount() == 0)
        return;
    ApplyMaterial(mesh->GetMaterial(uint32_t(m_materialIndex)), false);
}

void CUIMovie::ApplyMaterial(CMaterial* material, bool bMovie)
{
    CMeshInstance* root = m_owner ? m_owner->GetRootNode() : nullptr;
    if (!root)
        return;
    const uint32_t index = uint32_t(m_materialIndex);
    root->SetMaterial(index, material, true);
    if (bMovie)
    {
        float u = 1.0f;
        float v = 1.0f;
        // m_movie is set here, since ApplyTexture passes true only with a material taken from it.
        m_movie->GetTextureScale(u, v);
        CXForm scale;
        scale.ScaleAxes(u, v, 1.0f, false);
        SetTransformTree(root, index, scale);
        m_scaled = true;
    }
    else if (m_scaled)
    {
        // Runs once after a scale was set. SetMovie(nullptr) restores twice, and the second time
        // the transforms are left alone.
        SetTransformTree(root, index, CXForm());
        m_scaled = false;
    }
}
