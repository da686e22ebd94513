// Files made for the SDK engine's side of the tunnel from the page's credential, and the store
// that keeps such files in the application-group container.
//
// Every operation is stateless and may be called on any thread; the builders read nothing but
// their arguments and store nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Bytes.h"
#include "foundation/Date.h"
#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/Folders.h"

namespace norv::SDKFiles {

// Places in the application-group container, relative to it.
inline constexpr std::string_view xrayPath = "Library/Application Support/Xray/configs/XRAY_CURRENT/config.json";
inline constexpr std::string_view wireGuardPath =
    "Library/Application Support/Xray/wireguard/WIREGUARD_CURRENT/config.json";
// The provider-configuration key under which the SDK model file's content travels.
inline constexpr std::string_view profileKey = "sdkXrayFile";

struct File {
    std::string path;      // relative to the application-group container
    Bytes data;
    std::string endpoint;  // node address, ":" and port; an IPv6 address without brackets

    friend bool operator==(const File&, const File&) = default;
};

// A credential that lacks something or cannot be used. Its description is its only text.
class Error {
public:
    enum class Kind { missing, unusable };

    static Error missing(std::string text) { return Error(Kind::missing, std::move(text)); }
    static Error unusable(std::string text) { return Error(Kind::unusable, std::move(text)); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string errorDescription() const;
    std::string description() const { return errorDescription(); }

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// The SDK model file for a V2RAY node: one VLESS or VMess outbound the tunnel can speak.
Expected<File, Error> xray(const nlohmann::json& credential);

// A WireGuard file for a WIREGUARD node. Fails with an `Error`, or with the JSON encoder's error
// when the moment is not a finite number of seconds.
Expected<File, std::variant<Error, PlatformError>> wireGuard(const nlohmann::json& credential, std::string_view name,
                                                             const std::vector<std::string>& dns,
                                                             std::uint16_t keepalive, Date now);

// The file store. `path` is relative to the container of `appGroup`; its slashes separate
// folders. Failures are the platform's errors of the step that failed.
Expected<std::filesystem::path, PlatformError> container(const Folders& folders, std::string_view appGroup);
// Creates the missing folders, replaces the file atomically and marks it as excluded from
// backups; a failed mark leaves the written file in place.
Expected<void, PlatformError> write(const Folders& folders, ByteView data, std::string_view path,
                                    std::string_view appGroup);
Expected<Bytes, PlatformError> read(const Folders& folders, std::string_view path, std::string_view appGroup);
// Removes the file when it can; a missing container or file is no failure.
void remove(const Folders& folders, std::string_view path, std::string_view appGroup);

}  // namespace norv::SDKFiles
