/*
 * Looks the folder up in the environment on every call; a variable set to an empty string counts
 * as unset.
 */
#include "platform/shell/Folders.h"

#include <cstdlib>

namespace platform
{

bool GetDocumentsFolder(std::string& out)
{
    out.clear();
    if (const char* xdg = std::getenv("XDG_DOCUMENTS_DIR"); xdg && *xdg)
        out = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        out = std::string(home) + "/Documents";
    else
        return false;
    // Trailing slashes go so callers can append their own; a lone "/" stays.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

} // namespace platform
