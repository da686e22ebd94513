#include "update_core/UpdaterXPC.h"

#include <string>

namespace norv::UpdaterXPC {

std::filesystem::path appSupport(const std::filesystem::path& home, std::string_view identifier) {
    // The trailing separator marks the result as a folder, as the application's own folder is.
    return home / "Library" / "Containers" / std::string(identifier) / "Data" / "Library" / "Application Support" / "";
}

}  // namespace norv::UpdaterXPC
