/*
 * Works out a bundle's folder and executable from either one of them, then keeps the root
 * dictionary of its Info.plist for lookups. The constructors end up in loadInfo, which leaves
 * info_ empty when the file is missing, too large or not a dictionary; infoString then answers
 * none instead of failing.
 */
#include "adapters/linux/system/LinuxBundle.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace norv {

namespace {

// Info.plist files are small; anything far larger is not one.
constexpr std::uintmax_t maximumInfoSize = 16 * 1024 * 1024;

std::filesystem::path runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

LinuxBundle::LinuxBundle() : LinuxBundle(forExecutable(runningExecutable())) {}

LinuxBundle::LinuxBundle(std::filesystem::path bundlePath) : bundlePath_(std::move(bundlePath)) {
    // Must come before infoString, which reads what this loads.
    loadInfo();
    auto name = infoString("CFBundleExecutable");
    // A name with a slash could lead out of the MacOS folder, so it is treated like a missing one:
    // /opt/NORV.app then gives /opt/NORV.app/Contents/MacOS/NORV.
    if (!name || name->empty() || name->find('/') != std::string::npos) {
        name = bundlePath_.stem().string();
    }
    executablePath_ = bundlePath_ / "Contents" / "MacOS" / *name;
}

LinuxBundle::LinuxBundle(std::filesystem::path bundlePath, std::filesystem::path executablePath)
    : bundlePath_(std::move(bundlePath)), executablePath_(std::move(executablePath)) {
    loadInfo();
}

// Goes by folder names alone: /opt/NORV.app/Contents/MacOS/norv gives the bundle /opt/NORV.app,
// while /build/norv gives /build.
LinuxBundle LinuxBundle::forExecutable(const std::filesystem::path& executablePath) {
    const auto macOS = executablePath.parent_path();
    const auto contents = macOS.parent_path();
    if (macOS.filename() == "MacOS" && contents.filename() == "Contents") {
        return LinuxBundle(contents.parent_path(), executablePath);
    }
    return LinuxBundle(macOS, executablePath);
}

void LinuxBundle::loadInfo() {
    const auto file = bundlePath_ / "Contents" / "Info.plist";
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > maximumInfoSize) {
        return;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    PlistNode root = Plists::parse(content);
    // A property list's root may also be an array or a single value; infoString needs a dictionary
    // to look keys up in.
    if (root && plist_get_node_type(root.get()) == PLIST_DICT) {
        info_ = std::move(root);
    }
}

std::optional<std::string> LinuxBundle::infoString(std::string_view key) const {
    if (!info_) {
        return std::nullopt;
    }
    // A missing key comes back as a null node, which stringValue turns into none.
    return Plists::stringValue(plist_dict_get_item(info_.get(), std::string(key).c_str()));
}

}  // namespace norv
