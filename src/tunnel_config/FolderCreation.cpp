/*
 * Creates a missing folder, and stops the process when that fails.
 */
#include "tunnel_config/FolderCreation.h"

#include <system_error>

#include "foundation/Fatal.h"

namespace norv {

void ensureFolderExists(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(folder, error)) return;
    // Success here clears error, so a failed existence check alone is not fatal.
    std::filesystem::create_directories(folder, error);
    if (error) fatalError(error.message());
}

}  // namespace norv
