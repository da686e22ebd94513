// Names the application and its updater service agree on.
#pragma once

#include <filesystem>
#include <string_view>

namespace norv::UpdaterXPC {

// The service name the application connects to; also the updater's bundle identifier.
inline constexpr std::string_view name = "com.brenhold.norv.updater";
// The downloaded archive and the result record, both in the application's Application Support.
inline constexpr std::string_view zipName = "update.zip";
inline constexpr std::string_view resultName = "update-result.json";

// The sandboxed application's own Application Support folder as seen from outside its sandbox:
// home + "Library/Containers/" + identifier + "/Data/Library/Application Support/".
std::filesystem::path appSupport(const std::filesystem::path& home, std::string_view identifier);

}  // namespace norv::UpdaterXPC
