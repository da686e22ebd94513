/*
 * Writes bundle fixtures straight to disk and keeps only the bundle's path and executable name in
 * memory. The constructor lays down a complete minimal bundle, and chained calls then add, replace
 * or remove parts of it. File content goes through one helper that also sets the mode, while a
 * nested service is another builder rooted deeper in the same tree.
 */
#include "support/TestBundleBuilder.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace norv {
namespace {

namespace fs = std::filesystem;

// Each input character is handled once, so an ampersand added by an escape is not escaped again:
// a&<b becomes a&amp;&lt;b.
std::string escapedXml(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

void writeFile(const fs::path& path, std::string_view content, fs::perms mode) {
    fs::create_directories(path.parent_path());
    // A link left where the file goes would otherwise be written through.
    if (fs::is_symlink(fs::symlink_status(path))) fs::remove(path);
    {
        // The inner block closes the stream, flushing the content, before the mode changes.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // Replacing the mode makes it exact, whatever the umask or an earlier file's mode was.
    fs::permissions(path, mode, fs::perm_options::replace);
}

constexpr auto executableMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
constexpr auto plainMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

}  // namespace

// bundle_ is declared before executableName_, so it is already set when the name is taken from it.
// stem drops just the last extension: a.b.xpc gives a.b.
TestBundleBuilder::TestBundleBuilder(fs::path bundle, std::string_view identifier, std::string_view version)
    : bundle_(std::move(bundle)), executableName_(bundle_.stem().string()) {
    const bool isService = bundle_.extension() == ".xpc";
    infoPlist(infoPlistXml(identifier, version, executableName_, isService ? "XPC!" : "APPL"));
    folder("Contents/Resources");
    file(fs::path("Contents/MacOS") / executableName_, "#!/bin/sh\nexit 0\n", true);
}

TestBundleBuilder TestBundleBuilder::application(const fs::path& folder, std::string_view identifier,
                                                 std::string_view version) {
    TestBundleBuilder app(folder / "NORV.app", identifier, version);
    // The returned builder can be dropped because its constructor has already written the service.
    app.service(std::string(identifier) + ".updater", version);
    return app;
}

fs::path TestBundleBuilder::executablePath() const { return bundle_ / "Contents/MacOS" / executableName_; }

TestBundleBuilder& TestBundleBuilder::file(const fs::path& relative, std::string_view content, bool executable) {
    writeFile(bundle_ / relative, content, executable ? executableMode : plainMode);
    return *this;
}

TestBundleBuilder& TestBundleBuilder::resource(const fs::path& name, std::string_view content) {
    return file(fs::path("Contents/Resources") / name, content);
}

TestBundleBuilder& TestBundleBuilder::folder(const fs::path& relative) {
    fs::create_directories(bundle_ / relative);
    return *this;
}

TestBundleBuilder& TestBundleBuilder::symlink(const fs::path& relative, const fs::path& target) {
    const auto link = bundle_ / relative;
    fs::create_directories(link.parent_path());
    std::error_code ignored;
    // Removes an earlier link itself, not its target. If something there cannot be removed,
    // create_symlink throws.
    fs::remove(link, ignored);
    fs::create_symlink(target, link);
    return *this;
}

// The bytes are neither escaped nor checked, so a test can also store a malformed list.
TestBundleBuilder& TestBundleBuilder::infoPlist(std::string_view content) {
    return file("Contents/Info.plist", content);
}

// Takes whole folders too, and does nothing when the path does not exist.
TestBundleBuilder& TestBundleBuilder::remove(const fs::path& relative) {
    fs::remove_all(bundle_ / relative);
    return *this;
}

// The .xpc extension makes the constructor choose the XPC! package type, and the identifier
// becomes the executable's name.
TestBundleBuilder TestBundleBuilder::service(std::string_view identifier, std::string_view version) {
    return TestBundleBuilder(bundle_ / "Contents/XPCServices" / (std::string(identifier) + ".xpc"), identifier,
                             version);
}

std::string TestBundleBuilder::infoPlistXml(std::string_view identifier, std::string_view version,
                                            std::string_view executable, std::string_view packageType) {
    const auto entry = [](std::string_view key, std::string_view value) {
        return "\t<key>" + escapedXml(key) + "</key>\n\t<string>" + escapedXml(value) + "</string>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           entry("CFBundleExecutable", executable) + entry("CFBundleIdentifier", identifier) +
           entry("CFBundlePackageType", packageType) + entry("CFBundleShortVersionString", version) +
           entry("CFBundleVersion", version) + "</dict>\n</plist>\n";
}

}  // namespace norv
