// Moving, copying, exchanging, removing and creating items the way the updater needs them, with
// errors as values whose description names the item: "Permission denied (/Applications/NORV.app)".
// Every item appears at its new place whole or not at all: a copy is made under a hidden name
// beside its target and renamed into place once complete.
#pragma once

#include <filesystem>
#include <system_error>

#include "foundation/Expected.h"
#include "foundation/PlatformError.h"

namespace norv::FileOperations {

inline constexpr std::string_view errorDomain = "NSPOSIXErrorDomain";

PlatformError error(std::error_code code, const std::filesystem::path& path);
PlatformError error(std::error_code code, const std::filesystem::path& from, const std::filesystem::path& to);

// Fails when anything is at `to`. Between file systems the item is copied, then removed.
Expected<void, PlatformError> moveItem(const std::filesystem::path& from, const std::filesystem::path& to);
// A recursive copy that keeps symbolic links as links and every item's permissions; fails when
// anything is at `to`, leaving nothing behind.
Expected<void, PlatformError> copyItem(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps the items at the two paths in one step. Fails with EINVAL or ENOSYS where the file
// system or the kernel cannot (see `cannotExchange`), and changes nothing then.
Expected<void, PlatformError> exchangeItems(const std::filesystem::path& first, const std::filesystem::path& second);
bool cannotExchange(const PlatformError& error);
// The item and everything below it; a symbolic link itself, never its target.
Expected<void, PlatformError> removeItem(const std::filesystem::path& at);
Expected<void, PlatformError> createDirectories(const std::filesystem::path& at);

}  // namespace norv::FileOperations
