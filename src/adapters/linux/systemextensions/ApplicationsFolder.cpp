/*
 * Finds the folder from two environment variables, the setting before HOME, and tests whether a
 * bundle lies below it. A value that does not begin with a slash is passed over.
 */
#include "adapters/linux/systemextensions/ApplicationsFolder.h"

#include <cstdlib>
#include <string>

namespace norv::ApplicationsFolder {

std::optional<std::filesystem::path> current() {
    if (const char* setting = std::getenv(std::string(overrideVariable).c_str()); setting && setting[0] == '/') {
        return std::filesystem::path(setting);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / "Applications";
    return std::nullopt;
}

// Whole path components are compared after links are resolved, so /home/u/Applications holds
// /home/u/Applications/X.app but not /home/u/Applications2/X.app, where the third name differs.
bool contains(const std::filesystem::path& folder, const std::filesystem::path& bundle) {
    std::error_code ignored;
    const auto normalizedFolder = std::filesystem::weakly_canonical(folder, ignored).lexically_normal();
    const auto normalizedBundle = std::filesystem::weakly_canonical(bundle, ignored).lexically_normal();
    auto f = normalizedFolder.begin();
    auto b = normalizedBundle.begin();
    for (; f != normalizedFolder.end(); ++f, ++b) {
        if (f->empty()) continue;  // the trailing separator of a folder path
        if (b == normalizedBundle.end() || *f != *b) return false;
    }
    return b != normalizedBundle.end();
}

}  // namespace norv::ApplicationsFolder
