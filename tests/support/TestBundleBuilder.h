// Lays out small application bundles on disk for tests: Info.plist, the main executable,
// resources, links and nested service bundles. Every call writes at once, so a test can change
// a bundle after it was signed; paths are relative to the bundle folder. Failures to write throw,
// because a half-built fixture would make the test meaningless.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norv {

class TestBundleBuilder {
public:
    // Creates <bundle>/Contents/Info.plist with the identifier, the version and the executable's
    // name (the bundle folder's name without its extension), an empty Contents/Resources folder
    // and the executable Contents/MacOS/<name>, a small shell script with mode 0755.
    TestBundleBuilder(std::filesystem::path bundle, std::string_view identifier, std::string_view version = "1.0.0");

    // NORV.app inside folder, laid out as the build makes it: the application with identifier
    // and version, and its updater service Contents/XPCServices/<identifier>.updater.xpc with
    // the same version.
    static TestBundleBuilder application(const std::filesystem::path& folder,
                                         std::string_view identifier = "com.brenhold.norv",
                                         std::string_view version = "1.0.0");

    const std::filesystem::path& path() const { return bundle_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return bundle_ / relative; }
    const std::string& executableName() const { return executableName_; }
    std::filesystem::path executablePath() const;

    // A regular file (creating its folders), replacing any file there; mode 0755 or 0644.
    TestBundleBuilder& file(const std::filesystem::path& relative, std::string_view content, bool executable = false);
    // A file below Contents/Resources.
    TestBundleBuilder& resource(const std::filesystem::path& name, std::string_view content);
    TestBundleBuilder& folder(const std::filesystem::path& relative);
    // A symbolic link holding target exactly as given (creating the link's folders).
    TestBundleBuilder& symlink(const std::filesystem::path& relative, const std::filesystem::path& target);
    // Replaces Contents/Info.plist with the given bytes.
    TestBundleBuilder& infoPlist(std::string_view content);
    TestBundleBuilder& remove(const std::filesystem::path& relative);

    // A nested service bundle Contents/XPCServices/<identifier>.xpc with its own Info.plist and
    // executable; the returned builder writes inside it.
    TestBundleBuilder service(std::string_view identifier, std::string_view version = "1.0.0");

    // An XML property list with CFBundleIdentifier, CFBundleShortVersionString, CFBundleVersion,
    // CFBundleExecutable and CFBundlePackageType.
    static std::string infoPlistXml(std::string_view identifier, std::string_view version, std::string_view executable,
                                    std::string_view packageType = "APPL");

private:
    std::filesystem::path bundle_;
    std::string executableName_;
};

}  // namespace norv
