#include "media/MovieFileCache.h"

#include <strings.h>

void CMovieFileCache::Preload(const char* path)
{
    if (!path || !*path || Contains(path))
        return;
    m_paths.push_back(path);
}

bool CMovieFileCache::Contains(const char* path) const
{
    if (!path)
        return false;
    for (const std::string& known : m_paths)
    {
        if (strcasecmp(known.c_str(), path) == 0)
            return true;
    }
    return false;
}
