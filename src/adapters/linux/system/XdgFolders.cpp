/*
 * Resolves the environment's texts into absolute folders once, in the constructor, so that the
 * getters merely join paths. A variable that cannot be used falls back to a folder under home, and
 * to nothing when there is no home either. Holding a container identifier moves application
 * support and caches into the container, while group containers stay under the data folder. Paths
 * are computed without creating the folders or checking that they exist.
 */
#include "adapters/linux/system/XdgFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace norv {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Missing, empty and relative texts all give none, so "data" is dropped and "/data" kept; each
// caller picks its own fallback.
std::optional<std::filesystem::path> absolute(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->front() != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*text);
}

std::optional<std::string> accountHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when the system names no size, hence the fixed fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    // pw_dir points into the local buffer, so the text is copied before the buffer is freed.
    return std::string(found->pw_dir);
}

// One folder name: nothing that could step out of the folder it is put in.
bool isSingleName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

XdgEnvironment XdgEnvironment::fromProcess() {
    XdgEnvironment environment;
    environment.home = variable("HOME");
    if (!absolute(environment.home)) {
        environment.home = accountHome();
    }
    environment.dataHome = variable("XDG_DATA_HOME");
    environment.cacheHome = variable("XDG_CACHE_HOME");
    environment.configHome = variable("XDG_CONFIG_HOME");
    environment.temporaryFolder = variable("TMPDIR");
    return environment;
}

XdgFolders::XdgFolders(XdgEnvironment environment, std::optional<std::string> containerIdentifier)
    : home_(absolute(environment.home)),
      temporary_(absolute(environment.temporaryFolder).value_or("/tmp")),
      containerIdentifier_(std::move(containerIdentifier)) {
    // Works on home_ and not on home(), whose "/" fallback would otherwise produce folders such as
    // /.cache.
    auto underHome = [this](const char* relative) -> std::optional<std::filesystem::path> {
        if (!home_) {
            return std::nullopt;
        }
        return *home_ / relative;
    };
    dataHome_ = absolute(environment.dataHome);
    if (!dataHome_) {
        dataHome_ = underHome(".local/share");
    }
    cacheHome_ = absolute(environment.cacheHome);
    if (!cacheHome_) {
        cacheHome_ = underHome(".cache");
    }
    configHome_ = absolute(environment.configHome);
    if (!configHome_) {
        configHome_ = underHome(".config");
    }
    // An identifier that is not a single folder name is dropped, after which the object answers
    // like one without a container.
    if (containerIdentifier_ && !isSingleName(*containerIdentifier_)) {
        containerIdentifier_.reset();
    }
}

std::filesystem::path XdgFolders::home() const { return home_.value_or("/"); }

std::optional<std::filesystem::path> XdgFolders::container() const {
    if (!containerIdentifier_ || !home_) {
        return std::nullopt;
    }
    return *home_ / "Library" / "Containers" / *containerIdentifier_ / "Data";
}

std::optional<std::filesystem::path> XdgFolders::applicationSupport() const {
    if (containerIdentifier_) {
        if (auto folder = container()) {
            return *folder / "Library" / "Application Support";
        }
        // With an identifier but no home there is no answer, even if dataHome_ is set, so
        // container data does not land in the shared data folder.
        return std::nullopt;
    }
    return dataHome_;
}

std::optional<std::filesystem::path> XdgFolders::caches() const {
    if (containerIdentifier_) {
        if (auto folder = container()) {
            return *folder / "Library" / "Caches";
        }
        return std::nullopt;
    }
    return cacheHome_;
}

std::filesystem::path XdgFolders::temporary() const { return temporary_; }

std::optional<std::filesystem::path> XdgFolders::groupContainer(std::string_view groupIdentifier) const {
    // The check comes before the join because joining an absolute path replaces everything to its
    // left.
    if (!dataHome_ || !isSingleName(groupIdentifier)) {
        return std::nullopt;
    }
    return *dataHome_ / "norv" / "group-containers" / std::filesystem::path(groupIdentifier);
}

std::optional<std::filesystem::path> XdgFolders::config() const { return configHome_; }

}  // namespace norv
