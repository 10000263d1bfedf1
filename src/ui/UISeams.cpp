#include "ui/UISeams.h"

#include "app/WorldSeams.h"
#include "ui/TextureFont.h"

void RegisterUserInterface()
{
    CWorldSeams& seams = GetWorldSeams();
    seams.fonts.CreateTextureFontCache = []() { return new CTextureFontCache(); };
    seams.fonts.DestroyTextureFontCache = [](CTextureFontCache* cache) { delete cache; };
}
