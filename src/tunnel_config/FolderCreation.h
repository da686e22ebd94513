// Making sure a folder of the tunnel side exists. Anything already standing at the path, a folder
// or a file, is left alone; otherwise the folder is created with its missing parents. The tunnel
// side cannot work without its folders, so a creation failure stops the process with the
// failure's description.
#pragma once

#include <filesystem>

namespace norv {

void ensureFolderExists(const std::filesystem::path& folder);

}  // namespace norv
