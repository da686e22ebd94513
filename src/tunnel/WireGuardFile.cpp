#include "tunnel/WireGuardFile.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace norv {

namespace {

constexpr std::string_view nameKey = "name";
constexpr std::string_view wireGuardConfigKey = "wireGuardConfig";
constexpr std::string_view createdAtKey = "createdAt";
constexpr std::string_view modifiedAtKey = "modifiedAt";

// The error the platform's JSON encoder gives for a value JSON cannot hold.
PlatformError invalidValueError() {
    return PlatformError{"NSCocoaErrorDomain", 4866,
                         "The data couldn\u2019t be written because it isn\u2019t in the correct format."};
}

}  // namespace

Expected<std::string, PlatformError> WireGuardFile::encoded() const {
    const double created = createdAt.timeIntervalSinceReferenceDate;
    const double modified = modifiedAt.timeIntervalSinceReferenceDate;
    if (!std::isfinite(created) || !std::isfinite(modified)) return unexpected(invalidValueError());
    nlohmann::json object = {
        {nameKey, name},
        {wireGuardConfigKey, wireGuardConfig},
        {createdAtKey, created},
        {modifiedAtKey, modified},
    };
    return json::serialize(object);
}

}  // namespace norv
