// The movie widget on a user-interface mesh: the named material found without regard to case, the
// movie's texture standing in for it over the carrier's tree with the picture's share of a larger
// texture, and the mesh's own material back when the movie goes, fails to open or the widget dies.
#include "support/Pixels.h"

#include "UITestTree.h"
#include "image/Material.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "media/MovieTestSupport.h"
#include "ui/UIMovie.h"

#include <gtest/gtest.h>

using namespace uitest;

namespace
{

// The widget saves 0x300001 in m_savedFlags and the two-sided bit in m_savedTwoSided. The 0x40 is
// extra and must not turn up in the saved flags.
constexpr uint32_t SCREEN_FLAGS = 0x300001u | MATERIAL_TWO_SIDED | 0x40u;

// A screen node whose mesh, like the root's, has the materials "Frame" and "Screen".
UIMeshDesc MovieScreen(const std::string& text)
{
    UIMeshDesc desc;
    UIMeshNode node;
    node.m_name = "ScreenNode";
    node.m_texts = {text};
    desc.m_nodes.push_back(node);
    return desc;
}

// Handed to Tree to give the meshes their materials. The order fixes the slots used throughout
// these tests: "Frame" is 0 and "Screen" is 1.
void Paint(CShadedMesh& mesh)
{
    CMaterial* screen = test::SolidMaterial("Screen", 0xFFFF0000u);
    screen->m_materialFlags |= SCREEN_FLAGS;
    // The two fields are cleared before the new bits go in, so the widget must read back exactly
    // 0x100 and 0x2A and nothing left from SolidMaterial.
    screen->m_renderFlags = (screen->m_renderFlags & ~(RENDER_BLEND_MODE | RENDER_ALPHA_REFERENCE)) | 0x100 | 0x2A;
    // Comes back as m_savedAlphaReference in the widget and is later copied to the movie's
    // material.
    screen->m_secondaryBlend = 0x17;
    mesh.SetMaterials({test::SolidMaterial("Frame", 0xFF00FF00u), screen});
    for (uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i)
        Paint(*mesh.GetSubMesh(i));
}

// Adds the movie file cache to the movie test world. SmallMovie writes a short movie and returns
// its path, Widget finds the element "M", and MeshScreen gives the material that must be back
// whenever no movie stands in for it.
class UIMovieTest : public test::MovieWorldTest
{
protected:
    void SetUp() override
    {
        MovieWorldTest::SetUp();
        // The cache is installed once the base world is up and taken out before that world goes,
        // so the global pointer never outlives m_cache.
        SetMovieFileCache(&m_cache);
    }
    void TearDown() override
    {
        SetMovieFileCache(nullptr);
        MovieWorldTest::TearDown();
    }
    // The rasterizer takes only power-of-two textures: a 40 x 24 picture sits in a 64 x 32 texture.
    std::string SmallMovie()
    {
        m_rasterizer->m_refuseNonPowerOfTwo = true;
        m_options.width = 40;
        m_options.height = 24;
        // Kept in m_options because the pause test compares the last frame with this count.
        m_options.frameCount = 4;
        return Movie("screen.bik", m_options);
    }
    static CUIMovie* Widget(Tree& tree) { return dynamic_cast<CUIMovie*>(tree.m_root.FindElementDeep("M")); }
    // Read from the mesh and not from the instance: a movie replaces the material on the
    // instances, and this one stays to compare with.
    static CMaterial* MeshScreen(Tree& tree) { return tree.Node("ScreenNode")->GetMesh()->GetMaterial(1); }

    CMovieFileCache m_cache;
    MovieWriterOptions m_options;
};

TEST_F(UIMovieTest, FindsTheNamedMaterialWithoutRegardToCase)
{
    Tree tree(MovieScreen("type=movie, ID=M, material_name=sCrEeN"), Paint);
    CUIMovie* movie = Widget(tree);
    ASSERT_NE(movie, nullptr);
    EXPECT_STREQ(movie->GetTypeName(), "UI Movie");
    EXPECT_EQ(movie->GetMaterialIndex(), 1);
    // The saved values are those Paint has set, each in its own field; they are what the widget
    // passes on to a movie's material.
    EXPECT_EQ(movie->m_savedFlags, 0x300001u);
    EXPECT_EQ(movie->m_savedBlendMode, 0x100u);
    EXPECT_EQ(movie->m_savedRenderBits, 0x2A);
    EXPECT_EQ(movie->m_savedAlphaReference, 0x17u);
    EXPECT_EQ(movie->m_savedTwoSided, 1);

    // A name that matches no material and a missing name both end at -1.
    for (const char* text : {"type=movie, ID=M, material_name=Backdrop", "type=movie, ID=M"})
    {
        Tree other(MovieScreen(text), Paint);
        EXPECT_EQ(Widget(other)->GetMaterialIndex(), -1) << text;
    }
}

TEST_F(UIMovieTest, TheMovieStandsInForTheMaterialOverTheTreeUntilRemoved)
{
    const std::string path = SmallMovie();
    Tree tree(MovieScreen("type=movie, ID=M, material_name=screen"), Paint);
    CUIMovie* widget = Widget(tree);
    CMaterial* own = MeshScreen(tree);
    // No test deletes the movie it creates: the widget holds it until it is replaced by null or
    // the widget goes.
    widget->SetMovie(new QZCachedBinkMovie());
    ASSERT_TRUE(widget->OpenMovie(path.c_str()));
    CMaterial* texture = widget->GetMovie()->GetMaterial();
    ASSERT_NE(texture, nullptr);
    // Opening has already put the movie's material in place, as the removal test shows; a tick and
    // the render preparation must keep it there.
    widget->Update(0.0f);
    widget->PrepareRender();

    // The widget sits on the screen node, yet the root changes as well, since the replacement
    // covers the carrier's whole tree.
    for (CMeshInstance* node : {tree.Root(), tree.Node("ScreenNode")})
    {
        EXPECT_EQ(node->GetMaterial(1), texture);
        EXPECT_NE(node->GetMaterial(0), texture) << "only the named slot changes";
        const CXForm* scale = node->GetMaterialState(1);
        ASSERT_NE(scale, nullptr);
        // The corner (1, 1) moves to (0.625, 0.75), so the mesh shows the 40 x 24 picture and not
        // the unused rest of the 64 x 32 texture.
        EXPECT_FLOAT_EQ(scale->TransformPoint2D(1.0f, 1.0f).x, 40.0f / 64.0f);
        EXPECT_FLOAT_EQ(scale->TransformPoint2D(1.0f, 1.0f).y, 24.0f / 32.0f);
    }
    // The mesh material's blending and sidedness go over to the movie's.
    EXPECT_EQ(texture->m_materialFlags & 0x300001u, 0x300001u);
    EXPECT_TRUE(texture->m_materialFlags & MATERIAL_TWO_SIDED);
    EXPECT_EQ(texture->m_secondaryBlend, 0x17u);

    // Setting null takes the movie away and undoes both changes, the material and its scale.
    widget->SetMovie(nullptr);
    EXPECT_EQ(widget->GetMovie(), nullptr);
    EXPECT_EQ(tree.Root()->GetMaterial(1), own);
    EXPECT_TRUE(tree.Root()->GetMaterialState(1)->IsIdentity(0.0f)) << "the own material is not scaled";
}

TEST_F(UIMovieTest, WithoutAMovieOrWithAFailedOpenTheMeshKeepsItsMaterial)
{
    Tree tree(MovieScreen("type=movie, ID=M, material_name=Screen"), Paint);
    CUIMovie* widget = Widget(tree);
    CMaterial* own = MeshScreen(tree);
    // With no movie set, each of these calls must return false or do nothing.
    EXPECT_FALSE(widget->OpenMovie("anything.bik"));
    EXPECT_FALSE(widget->SetMoviePaused(true));
    widget->ShowLastFrame();
    widget->Update(0.1f);
    widget->PrepareRender();
    EXPECT_EQ(tree.Root()->GetMaterial(1), own);

    widget->SetMovie(new QZCachedBinkMovie());
    // This time there is a movie but no file. Opening reports false, and the preparation after it
    // must not bring in the material of a movie that never opened.
    EXPECT_FALSE(widget->OpenMovie((m_dir / "missing.bik").c_str()));
    widget->PrepareRender();
    EXPECT_EQ(tree.Root()->GetMaterial(1), own);
}

TEST_F(UIMovieTest, AnUnmatchedNameLeavesTheMeshWhileTheMoviePlays)
{
    const std::string path = SmallMovie();
    Tree tree(MovieScreen("type=movie, ID=M, material_name=Backdrop"), Paint);
    CUIMovie* widget = Widget(tree);
    CMaterial* own = MeshScreen(tree);
    widget->SetMovie(new QZCachedBinkMovie());
    ASSERT_TRUE(widget->OpenMovie(path.c_str()));
    ASSERT_TRUE(widget->GetMovie()->Play(false));
    // The clock and the widget move by the same tenth of a second, enough to leave the first
    // frame.
    Advance(0.1);
    widget->Update(0.1f);
    widget->PrepareRender();
    // The movie runs on although the widget has no slot to show it in: the index of -1 stops the
    // replacement and not the playing.
    EXPECT_GT(widget->GetMovie()->GetCurrentFrame(), 1u);
    EXPECT_EQ(tree.Root()->GetMaterial(1), own);
}

TEST_F(UIMovieTest, PausingAndTheLastFrameGoToTheMovie)
{
    const std::string path = SmallMovie();
    Tree tree(MovieScreen("type=movie, ID=M, material_name=Screen"), Paint);
    CUIMovie* widget = Widget(tree);
    widget->SetMovie(new QZCachedBinkMovie());
    ASSERT_TRUE(widget->OpenMovie(path.c_str()));
    // True here, while the same call without a movie returned false above.
    EXPECT_TRUE(widget->SetMoviePaused(true));
    EXPECT_TRUE(widget->GetMovie()->IsPaused());
    widget->ShowLastFrame();
    // Frames count from 1, so the last of four is 4. It is reached even though the movie is
    // paused.
    EXPECT_EQ(widget->GetMovie()->GetCurrentFrame(), m_options.frameCount);
}

TEST_F(UIMovieTest, RemovingTheWidgetGivesTheMeshItsMaterialBack)
{
    const std::string path = SmallMovie();
    Tree tree(MovieScreen("type=movie, ID=M, material_name=Screen"), Paint);
    CUIMovie* widget = Widget(tree);
    CMaterial* own = MeshScreen(tree);
    widget->SetMovie(new QZCachedBinkMovie());
    ASSERT_TRUE(widget->OpenMovie(path.c_str()));
    // Neither Update nor PrepareRender was called, so opening alone replaces the material. Without
    // this check the last one would prove nothing.
    ASSERT_NE(tree.Root()->GetMaterial(1), own);
    tree.m_root.RemoveAllElements();
    // The movie's material died with the widget: the tree must not keep drawing with it.
    EXPECT_EQ(tree.Root()->GetMaterial(1), own);
}

} // namespace
