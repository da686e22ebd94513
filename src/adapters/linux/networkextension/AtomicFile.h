// Writing a whole file so that a reader sees the old content or the new, never a part: a
// temporary file beside it, flushed to the disk, renamed over it, and the folder flushed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "foundation/Expected.h"

namespace norv::AtomicFile {

// Creates the folder when missing. The error names what failed.
Expected<void, std::string> write(const std::filesystem::path& file, std::string_view content, mode_t mode = 0600);

}  // namespace norv::AtomicFile
