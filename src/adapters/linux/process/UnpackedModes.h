// What an unpacked update keeps of the modes its archive gives: neither the group nor others may
// write, and no item is set-user-ID or set-group-ID. The seal covers only the owner's execute bit,
// so without this an archive could install a world-writable or privileged application that
// passes every check. Every unpacker applies it to what it unpacked.
#pragma once

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace norv::UnpackedModes {

inline constexpr mode_t forbidden = S_IWGRP | S_IWOTH | S_ISUID | S_ISGID;

constexpr mode_t allowed(mode_t mode) { return mode & ~forbidden; }

// Takes the forbidden bits from every item below `root`, itself included, never following a
// symbolic link. The first error, naming nothing: the caller knows the folder.
std::error_code restrict(const std::filesystem::path& root);

}  // namespace norv::UnpackedModes
