// Zip archives for tests, made with bsdtar from items laid out in a folder. Renames (bsdtar's
// -s substitutions) give entries names that no folder could hold, such as "../escaped".
// Failures throw: an archive that was not made would make the test meaningless.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace norv::TestArchive {

// Writes `archive` from the items (relative to `folder`), in that order.
void zip(const std::filesystem::path& archive, const std::filesystem::path& folder,
         const std::vector<std::string>& items, const std::vector<std::string>& renames = {});

}  // namespace norv::TestArchive
