// Runs work in a child process that sees some folders read-only, as a profile on a read-only file
// system is: read-only bind mounts in a mount namespace of the child's own when running as root
// (whom permissions do not stop), else the folders' permissions, put back afterwards. Processes the
// child starts see the same. The work's text comes back through a pipe; none when this system
// offers neither way.
//
// Header-only: the support library links before the adapters.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcessText.h"

namespace norv {

inline std::optional<std::string> withReadOnlyFolders(const std::vector<std::filesystem::path>& folders,
                                                      const std::function<std::string()>& work) {
    namespace fs = std::filesystem;
    const auto setMode = [&](mode_t mode) {
        std::error_code ignored;
        for (const auto& folder : folders) {
            for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
                 it.increment(ignored)) {
                if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), mode);
            }
            ::chmod(folder.c_str(), mode);
        }
    };
    std::optional<std::string> text = textFromChild(
        [&] {
            if (::geteuid() != 0) {
                setMode(0555);
                return true;
            }
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
            for (const auto& folder : folders) {
                if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                    ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                    return false;
                }
            }
            return true;
        },
        work);
    if (::geteuid() != 0) setMode(0755);
    return text;
}

}  // namespace norv
