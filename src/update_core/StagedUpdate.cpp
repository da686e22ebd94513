/*
 * Decides whether an unpacked download may replace the installed application. One step looks at
 * the disk and accepts a folder holding a single real directory of the given name; the other
 * compares facts already read from the two bundles and touches no files. Each returns the first
 * failure it meets, so the order of the tests decides which reason is reported.
 */
#include "update_core/StagedUpdate.h"

#include <system_error>
#include <vector>

namespace norv::StagedUpdate {
namespace {

// The names of a folder's entries, hidden ones included; a listing that fails is empty.
std::vector<std::string> entryNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return {};
    // A failed increment turns the iterator into the end iterator and leaves the loop, so the
    // error has to be tested again afterwards. Otherwise a listing cut short after one name could
    // pass for a folder with one entry.
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return {};
        names.push_back(entries->path().filename().string());
    }
    if (error) return {};
    return names;
}

}  // namespace

std::string Failure::description() const {
    switch (kind_) {
    case Kind::notOneApp:
        return message_;
    case Kind::wrongIdentifier:
        return "the unpacked app is " + found_ + ", not " + other_;
    case Kind::wrongVersion:
        return "the unpacked app is version " + found_ + ", not the " + other_ + " offered";
    case Kind::notNewer:
        return "the unpacked app (" + found_ + ") is not newer than the installed " + other_;
    case Kind::unreadable:
        return "the unpacked app has no readable Info.plist";
    }
    return {};
}

Expected<std::filesystem::path, Failure> unpackedApp(const std::filesystem::path& in, std::string_view named) {
    const std::vector<std::string> names = entryNames(in);
    // The count is tested first, since front() on an empty list is undefined. A hidden file beside
    // the app makes two items and is refused; a folder that can't be listed is reported as 0
    // items.
    if (names.size() != 1 || names.front() != named) {
        return unexpected(Failure::notOneApp("the download holds " + std::to_string(names.size()) +
                                             " items, not just " + std::string(named)));
    }
    const std::filesystem::path app = in / named;
    // The entry itself, not what a link points to: a link could lead outside the download.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(app, error);
    if (error || status.type() != std::filesystem::file_type::directory)
        return unexpected(Failure::notOneApp(std::string(named) + " in the download is a link or a file, not an app folder"));
    return app;
}

Expected<BundleFacts, Failure> check(const std::optional<BundleFacts>& staged, const BundleFacts& installed,
                                     const UpdateVersion& expectedVersion) {
    if (!staged) return unexpected(Failure::unreadable());
    const std::optional<UpdateVersion> stagedVersion = staged->version();
    // A version text that does not parse is reported like a missing Info.plist.
    if (!stagedVersion) return unexpected(Failure::unreadable());
    if (staged->identifier != installed.identifier)
        return unexpected(Failure::wrongIdentifier(staged->identifier, installed.identifier));
    // Parsed versions are compared, while the message quotes the staged bundle's own text.
    if (*stagedVersion != expectedVersion)
        return unexpected(Failure::wrongVersion(staged->versionString, expectedVersion.description()));
    // An equal version is refused too, as it is not greater. When the installed version does not
    // parse there is nothing to compare with, and this test is passed over.
    if (const std::optional<UpdateVersion> installedVersion = installed.version();
        installedVersion && !(*stagedVersion > *installedVersion))
        return unexpected(Failure::notNewer(staged->versionString, installed.versionString));
    return *staged;
}

}  // namespace norv::StagedUpdate
