// The user's documents folder, where the per-user data folder lives.
#pragma once

#include <string>

namespace platform
{

// $XDG_DOCUMENTS_DIR, else $HOME/Documents; false (and an empty string) when neither is known.
bool GetDocumentsFolder(std::string& out);

} // namespace platform
