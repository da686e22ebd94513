// Where the program keeps its files. Called from any thread.
//
// Application Support and Caches may be unnamed by the system (no home folder, for instance);
// callers then fall back to the temporary folder, which always exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace norv {

class Folders {
public:
    virtual ~Folders() = default;
    virtual std::filesystem::path home() const = 0;
    // The user's Application Support folder; for a sandboxed program its own, inside its
    // container. None when the system names none.
    virtual std::optional<std::filesystem::path> applicationSupport() const = 0;
    // The user's Caches folder; none when the system names none.
    virtual std::optional<std::filesystem::path> caches() const = 0;
    virtual std::filesystem::path temporary() const = 0;
    // The shared container of an application group; none when the system gives none.
    virtual std::optional<std::filesystem::path> groupContainer(std::string_view groupIdentifier) const = 0;
};

}  // namespace norv
