// The record of one install attempt: written by the updater's finishing step, read by the
// application at its next start. Its JSON form is the only thing the two programs share in
// that file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.h"
#include "foundation/Expected.h"
#include "foundation/Json.h"
#include "foundation/PlatformError.h"

namespace norv {

struct UpdateResult {
    Date startedAt;
    std::optional<Date> finishedAt;  // absent in the copy written before the relaunch
    std::string fromVersion;
    std::string toVersion;
    std::string bundlePath;
    bool ok = false;
    std::optional<std::string> error;
    std::vector<std::string> log;

    UpdateResult() = default;
    UpdateResult(Date startedAt, std::string fromVersion, std::string toVersion, std::string bundlePath)
        : startedAt(startedAt), fromVersion(std::move(fromVersion)), toVersion(std::move(toVersion)),
          bundlePath(std::move(bundlePath)) {}

    // The JSON object: dates as RFC 3339 UTC with whole seconds, absent optionals left out.
    nlohmann::json json() const;
    // The object pretty-printed with keys in sorted order, as the result file holds it.
    std::string encoded() const;

    // Strict reading: every always-present key with its exact type, "finishedAt" and "error"
    // missing or null, dates in exactly the whole-second UTC form. Never throws.
    static JsonDecoded<UpdateResult> decode(std::string_view text);
    static JsonDecoded<UpdateResult> fromJson(const nlohmann::json& object);

    // Replaces `file` atomically with `encoded()`: written beside it, flushed, then renamed over
    // it, so a reader sees the old record or the new one and never a part.
    Expected<void, PlatformError> write(const std::filesystem::path& file) const;

    friend bool operator==(const UpdateResult&, const UpdateResult&) = default;
};

}  // namespace norv
