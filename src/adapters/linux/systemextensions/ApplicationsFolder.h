// Where an application must lie for its system extensions to be activated: the Linux stand-in
// for the other platform's Applications folder. It is $HOME/Applications, the folder that
// desktop users keep self-contained application bundles in; the setting NORV_APPLICATIONS_FOLDER
// (an absolute path) replaces it, as trial installations and tests place the bundle elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace norv::ApplicationsFolder {

inline constexpr std::string_view overrideVariable = "NORV_APPLICATIONS_FOLDER";

// From the environment; none without a home folder.
std::optional<std::filesystem::path> current();
// Whether the bundle lies inside the folder (at any depth), judged on normalized absolute paths.
bool contains(const std::filesystem::path& folder, const std::filesystem::path& bundle);

}  // namespace norv::ApplicationsFolder
