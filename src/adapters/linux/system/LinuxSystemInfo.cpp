/*
 * Settles the version once, in the constructor: the text comes from the override or else from
 * versionId over the os-release file, and parseVersion turns it into three numbers. The default
 * constructor only gathers the two inputs and passes them on, so the choice between them is made
 * in one place.
 */
#include "adapters/linux/system/LinuxSystemInfo.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace norv {

namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The carriage return is trimmed so that lines ending in CR LF read the same; a line feed is not
// trimmed.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A value as os-release writes it: bare, or in double or single quotes with backslash escapes.
std::string unquoted(std::string_view value) {
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Skips the backslash and keeps the character after it; a backslash at the very end has
        // nothing to escape and is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        result.push_back(value[i]);
    }
    return result;
}

}  // namespace

LinuxSystemInfo::LinuxSystemInfo()
    : LinuxSystemInfo(std::filesystem::exists("/etc/os-release") ? "/etc/os-release" : "/usr/lib/os-release",
                      [] () -> std::optional<std::string> {
                          // getenv needs a null-terminated string, which a string_view does not
                          // promise, hence the temporary copy. A variable that is set but empty
                          // still counts as an override.
                          const char* value = std::getenv(std::string(overrideVariable).c_str());
                          if (value == nullptr) {
                              return std::nullopt;
                          }
                          return std::string(value);
                      }()) {}

LinuxSystemInfo::LinuxSystemInfo(const std::filesystem::path& osRelease, std::optional<std::string> overrideVersion) {
    std::optional<std::string> text = std::move(overrideVersion);
    // A given override keeps the file from being read, even when its text turns out not to be a
    // version.
    if (!text) {
        if (auto content = readFile(osRelease)) {
            text = versionId(*content);
        }
    }
    if (text) {
        version_ = parseVersion(*text).value_or(OperatingSystemVersion{});
    }
}

// Reads a number, then expects the end or a dot, up to three times. "22.04" gives 22, 4, 0, as
// missing parts stay 0 and leading zeros are dropped.
std::optional<OperatingSystemVersion> LinuxSystemInfo::parseVersion(std::string_view text) {
    text = trimmed(text);
    int parts[3] = {0, 0, 0};
    std::size_t index = 0;
    std::size_t position = 0;
    while (true) {
        if (index == 3) {
            return std::nullopt;
        }
        const char* begin = text.data() + position;
        const char* end = text.data() + text.size();
        // from_chars would accept a minus sign, so the first character must be a digit. This also
        // refuses "14.", where nothing follows the dot.
        if (begin == end || *begin < '0' || *begin > '9') {
            return std::nullopt;
        }
        auto [next, error] = std::from_chars(begin, end, parts[index]);
        // A number too large for an int ends here.
        if (error != std::errc()) {
            return std::nullopt;
        }
        ++index;
        position = static_cast<std::size_t>(next - text.data());
        if (position == text.size()) {
            break;
        }
        if (text[position] != '.') {
            return std::nullopt;
        }
        ++position;
    }
    return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

std::optional<std::string> LinuxSystemInfo::versionId(std::string_view osRelease) {
    std::optional<std::string> found;
    while (!osRelease.empty()) {
        const auto end = osRelease.find('\n');
        const std::string_view line = trimmed(osRelease.substr(0, end));
        // The last line may lack a line feed; the rest then becomes empty, which ends the loop.
        osRelease = end == std::string_view::npos ? std::string_view{} : osRelease.substr(end + 1);
        constexpr std::string_view key = "VERSION_ID=";
        if (line.substr(0, key.size()) == key) {
            found = unquoted(line.substr(key.size()));  // the last assignment counts, as in a shell
        }
    }
    return found;
}

}  // namespace norv
