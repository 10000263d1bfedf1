// A movie shown on the geometry of a user-interface mesh: while a movie is set, its texture stands
// in for one named material of the mesh; the mesh's own material comes back when it is removed.
#pragma once

#include "ui/UIElement.h"

#include <cstdint>
#include <memory>
#include <string>

class CMaterial;
class QZCachedBinkMovie;

class CUIMovie : public C3DUIElement
{
public:
    CUIMovie();
    // Puts the mesh's own material back, then stops and deletes the movie.
    ~CUIMovie() override;

    const char* GetTypeName() const override { return "UI Movie"; }
    // The element keys, then "material_name", then finds the material.
    void Init(const char* text, int32_t blockIndex) override;
    void AttachNode(CMeshInstance* node) override;
    void Update(float seconds) override;
    // Brings the movie's texture up to date and applies it.
    void PrepareRender() override;

    // Owns the movie from now on; the one it replaces is stopped and deleted. Null removes it.
    void SetMovie(QZCachedBinkMovie* movie);
    // Opens the file in texture mode; false without a movie or when the open fails.
    bool OpenMovie(const char* path);
    bool SetMoviePaused(bool paused);
    void ShowLastFrame();

    QZCachedBinkMovie* GetMovie() const { return m_movie.get(); }
    int32_t GetMaterialIndex() const { return m_materialIndex; }

    std::string m_materialName;
    int32_t m_materialIndex = -1;
    uint32_t m_savedFlags = 0;
    uint32_t m_savedAlphaReference = 0;
    uint32_t m_savedBlendMode = 0;
    uint8_t m_savedRenderBits = 0;
    uint8_t m_savedTwoSided = 0;

private:
    void FindMaterial();
    // The movie's material when a movie with one is set, else the mesh's own.
    void ApplyTexture();
    void RestoreMeshMaterial();
    void ApplyMaterial(CMaterial* material, bool bMovie);

    std::unique_ptr<QZCachedBinkMovie> m_movie;
    // Whether the slot carries the movie's texture scale, which the mesh's own material must lose.
    bool m_scaled = false;
};
