/*
 * Turns a WireGuardFile into JSON text: the four fields go into one object under fixed keys, and
 * json::encode gives back either the text or an error.
 */
#include "tunnel/WireGuardFile.h"

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace norv {

namespace {

// These keys are the file's format, so renaming one changes what a reader has to look for.
constexpr std::string_view nameKey = "name";
constexpr std::string_view wireGuardConfigKey = "wireGuardConfig";
constexpr std::string_view createdAtKey = "createdAt";
constexpr std::string_view modifiedAtKey = "modifiedAt";

}  // namespace

Expected<std::string, PlatformError> WireGuardFile::encoded() const {
    const nlohmann::json object = {
        {nameKey, name},
        {wireGuardConfigKey, wireGuardConfig},
        {createdAtKey, createdAt.timeIntervalSinceReferenceDate},
        {modifiedAtKey, modifiedAt.timeIntervalSinceReferenceDate},
    };
    return json::encode(object);
}

}  // namespace norv
