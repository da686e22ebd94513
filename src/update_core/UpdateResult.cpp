/*
 * Converts an install record to and from JSON and puts it on disk. json builds the object, encoded
 * prints it and write stores that text through a temporary file; decode parses text and hands the
 * value to fromJson, which checks it key by key and stops at the first error. Failures come back
 * as values: a JsonDecodingError from reading, a PlatformError from writing.
 */
#include "update_core/UpdateResult.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace norv {
namespace {

using Kind = JsonDecodingError::Kind;

// json and fromJson share these names, so a rename changes both sides at once; records already on
// disk under the old name then fail to decode if the key is required.
constexpr std::string_view startedAtKey = "startedAt";
constexpr std::string_view finishedAtKey = "finishedAt";
constexpr std::string_view fromVersionKey = "fromVersion";
constexpr std::string_view toVersionKey = "toVersion";
constexpr std::string_view bundlePathKey = "bundlePath";
constexpr std::string_view okKey = "ok";
constexpr std::string_view errorKey = "error";
constexpr std::string_view logKey = "log";

constexpr int prettyIndent = 2;
constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";

JsonDecoded<Date> dateFrom(std::string_view key, const std::string& text) {
    if (std::optional<Date> date = Date::fromIso8601(text)) return *date;
    return unexpected(JsonDecodingError{Kind::dataCorrupted, std::string(key),
                                        "expected a date in the form 2024-05-01T12:34:56Z, found \"" + text + "\""});
}

PlatformError posixError(int code) {
    return PlatformError{std::string(posixErrorDomain), code, std::system_category().message(code)};
}

bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal interrupted the call before it wrote anything, so the same bytes are
            // offered again.
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than offered: if 300 of 800 go out, the next pass offers the
        // remaining 500.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

nlohmann::json UpdateResult::json() const {
    nlohmann::json object = nlohmann::json::object();
    object[std::string(startedAtKey)] = startedAt.iso8601();
    if (finishedAt) object[std::string(finishedAtKey)] = finishedAt->iso8601();
    object[std::string(fromVersionKey)] = fromVersion;
    object[std::string(toVersionKey)] = toVersion;
    object[std::string(bundlePathKey)] = bundlePath;
    object[std::string(okKey)] = ok;
    if (error) object[std::string(errorKey)] = *error;
    object[std::string(logKey)] = log;
    return object;
}

std::string UpdateResult::encoded() const {
    // The object keeps its keys sorted, which is the order the file is written in. Text that is
    // not UTF-8 (a path, a message) is replaced rather than thrown on.
    return json().dump(prettyIndent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

JsonDecoded<UpdateResult> UpdateResult::decode(std::string_view text) {
    // Before ::, function names are not considered, so json here is not the member function
    // json().
    std::optional<nlohmann::json> document = json::parse(text);
    if (!document) return unexpected(JsonDecodingError{Kind::dataCorrupted, "", "the text is not JSON"});
    return fromJson(*document);
}

JsonDecoded<UpdateResult> UpdateResult::fromJson(const nlohmann::json& object) {
    if (auto document = json::requireObjectDocument(object); !document) return unexpected(std::move(document).error());

    UpdateResult result;
    auto startedText = json::requireString(object, startedAtKey);
    if (!startedText) return unexpected(std::move(startedText).error());
    auto started = dateFrom(startedAtKey, *startedText);
    if (!started) return unexpected(std::move(started).error());
    result.startedAt = *started;

    auto finishedText = json::optionalString(object, finishedAtKey);
    if (!finishedText) return unexpected(std::move(finishedText).error());
    // The outer test above caught a value that could not be read; an empty inner optional means no
    // finish time, and finishedAt stays none.
    if (*finishedText) {
        auto finished = dateFrom(finishedAtKey, **finishedText);
        if (!finished) return unexpected(std::move(finished).error());
        result.finishedAt = *finished;
    }

    auto fromVersion = json::requireString(object, fromVersionKey);
    if (!fromVersion) return unexpected(std::move(fromVersion).error());
    result.fromVersion = *std::move(fromVersion);
    auto toVersion = json::requireString(object, toVersionKey);
    if (!toVersion) return unexpected(std::move(toVersion).error());
    result.toVersion = *std::move(toVersion);
    auto bundlePath = json::requireString(object, bundlePathKey);
    if (!bundlePath) return unexpected(std::move(bundlePath).error());
    result.bundlePath = *std::move(bundlePath);
    auto ok = json::requireBool(object, okKey);
    if (!ok) return unexpected(std::move(ok).error());
    result.ok = *ok;
    auto error = json::optionalString(object, errorKey);
    if (!error) return unexpected(std::move(error).error());
    result.error = *std::move(error);

    auto log = json::requireArray(object, logKey);
    if (!log) return unexpected(std::move(log).error());
    for (std::size_t i = 0; i < (*log)->size(); ++i) {
        const nlohmann::json& entry = (**log)[i];
        if (!entry.is_string()) {
            // The path carries the index: a number in third place is reported at "log.2".
            return unexpected(JsonDecodingError{Kind::typeMismatch, std::string(logKey) + "." + std::to_string(i),
                                                std::string("expected a string, found ") + entry.type_name()});
        }
        result.log.push_back(entry.get<std::string>());
    }
    return result;
}

Expected<void, PlatformError> UpdateResult::write(const std::filesystem::path& file) const {
    const std::string contents = encoded();
    // Beside the file, so that the rename stays within one file system and replaces it whole.
    std::string aside = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkstemp creates the file and overwrites the six X's in place, so aside holds the real name
    // from here on. The file is open to its owner only, and the renamed record keeps that mode.
    const int descriptor = ::mkstemp(aside.data());
    if (descriptor < 0) return unexpected(posixError(errno));

    // fsync runs only after a complete write and before the rename, so the record's name is not
    // given to contents that failed to flush.
    const bool written = writeAll(descriptor, contents) && ::fsync(descriptor) == 0;
    // Saved at once, since close may change errno; it counts only when written is false.
    const int writeError = errno;
    const bool closed = ::close(descriptor) == 0;
    const int closeError = errno;
    if (!written || !closed) {
        ::unlink(aside.c_str());
        // The earlier failure wins: after a failed write or flush, the error of close is not
        // reported.
        return unexpected(posixError(written ? closeError : writeError));
    }
    if (::rename(aside.c_str(), file.c_str()) != 0) {
        // unlink may overwrite errno, so the rename's error is kept first.
        const int renameError = errno;
        ::unlink(aside.c_str());
        return unexpected(posixError(renameError));
    }
    return {};
}

}  // namespace norv
