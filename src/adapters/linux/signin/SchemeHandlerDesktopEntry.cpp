/*
 * Builds the desktop entry and the edited mimeapps.list as plain strings, and leaves file access
 * to two helpers that install joins together. install checks the scheme first, because the scheme
 * then goes unescaped into a file name, a MimeType line and a mimeapps key. It writes the entry
 * before it touches mimeapps.list, so a failed first write leaves no default that names a missing
 * entry. Failures travel as an optional text in which none means success.
 */
#include "adapters/linux/signin/SchemeHandlerDesktopEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/Text.h"

namespace norv::SchemeHandlerDesktopEntry {
namespace {

// Requires a letter first and then letters, digits, "+", "-" or ".", so neither a slash nor a line
// break can get into the file name or the texts built from the scheme.
bool isScheme(std::string_view scheme) {
    // The cast matters: isalpha is undefined for negative values, which a plain char holding a
    // byte above 127 can have.
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// An Exec argument: always quoted; inside the quotes `"`, `` ` ``, `$` and `\` take a backslash,
// and "%" is doubled as field codes require.
std::string execArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The string escapes of a desktop entry value: a backslash writes "\\" (the Exec quoting's
// backslashes included), line breaks are written as escapes.
std::string valueEscaped(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// None means the file could not be opened; an empty file gives an empty string, even though
// copying no characters sets the stream's fail bit.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Writes through a temporary file in the same folder, synced, then renamed over the target.
std::optional<std::string> writeAtomically(const std::filesystem::path& path, const std::string& content) {
    // A file that cannot be read compares as none, which differs from any content, so even an
    // empty text is written when the file is missing.
    if (readFile(path) == content) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return "could not create " + path.parent_path().string() + ": " + error.message();
    // For mimeapps.list the template is ".mimeapps.list.XXXXXX"; mkstemp needs the six X at the
    // very end.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp puts the chosen name into this buffer, so it must be writable and end in a null
    // byte; rename and unlink below use the changed name.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return "could not write " + path.string() + ": " + std::strerror(errno);
    std::size_t written = 0;
    bool ok = true;
    while (written < content.size()) {
        // write may take fewer bytes than asked for, so each round continues after those already
        // written.
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file for its owner alone, hence the wider mode. The sync comes before
    // the rename so that the target's name does not come to point at data that has not reached the
    // disk.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // Kept before close, which may overwrite errno.
    const int saved = errno;
    ::close(fd);
    if (!ok || ::rename(name.data(), path.c_str()) != 0) {
        // With ok still true it was the rename that failed and errno is its own; otherwise the
        // cause is the one saved before close.
        const int failure = ok ? errno : saved;
        ::unlink(name.data());
        return "could not write " + path.string() + ": " + std::strerror(failure);
    }
    return std::nullopt;
}

}  // namespace

// Schemes are compared without regard to case, so "Norv" and "norv" share one entry,
// "norv-norv.desktop".
std::string fileName(std::string_view scheme) { return "norv-" + Text::lowercased(scheme) + ".desktop"; }

// The two escapings nest, the Exec quoting first and the value escapes over its result, since a
// reader undoes them in the opposite order. The path /opt/a$b becomes "/opt/a\$b" and then
// "/opt/a\\$b", quotes included. The %u is added outside both, so its percent sign stays single
// and keeps its meaning as a field code.
std::string text(const std::filesystem::path& executable, std::string_view scheme) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=NORV\n"
           "Comment=Completes sign-in to NORV\n"
           "Exec=" + valueEscaped(execArgument(executable.string())) + " %u\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "MimeType=x-scheme-handler/" + Text::lowercased(scheme) + ";\n";
}

// Works on whole lines: an existing line for the key is replaced where it stands, otherwise a new
// one is inserted or a section is appended. With the lines "[Default Applications]",
// "text/html=b.desktop", "" and "[Added Associations]", insertAt goes from 1 to 2, stays there
// over the blank line, and the next header ends the search; the new line lands before the blank
// one.
std::string withDefaultHandler(std::string_view mimeapps, std::string_view scheme, std::string_view desktopFile) {
    const std::string key = "x-scheme-handler/" + Text::lowercased(scheme);
    const std::string line = key + "=" + std::string(desktopFile);
    std::vector<std::string> lines;
    std::istringstream in{std::string(mimeapps)};
    for (std::string l; std::getline(in, l);) lines.push_back(l);

    bool inDefaults = false;
    bool sectionFound = false;
    // Where a new line would go; npos later marks that an existing line was replaced and nothing
    // is to be inserted.
    std::size_t insertAt = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed = Text::trimmingWhitespace(lines[i]);
        if (trimmed.starts_with("[")) {
            // The line goes after the section's last non-empty line.
            if (inDefaults) break;
            inDefaults = trimmed == "[Default Applications]";
            if (inDefaults) {
                sectionFound = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inDefaults) continue;
        const std::size_t equals = trimmed.find('=');
        // The name is trimmed as well, so "key = value" with spaces around the sign is recognised.
        if (equals != std::string::npos && Text::trimmingWhitespace(trimmed.substr(0, equals)) == key) {
            lines[i] = line;
            insertAt = std::string::npos;
            break;
        }
        if (!trimmed.empty()) insertAt = i + 1;
    }
    if (!sectionFound) {
        // A blank line sets the new section apart, unless the text is empty or already ends in
        // one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back("[Default Applications]");
        lines.push_back(line);
    } else if (insertAt != std::string::npos) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    }
    std::string out;
    // Each line gets a line feed, including a last one that had none. Passing the result in again
    // yields the same text, which lets writeAtomically skip the write at later starts.
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::optional<std::string> install(const std::filesystem::path& executable, std::string_view scheme,
                                   const std::filesystem::path& dataHome, const std::filesystem::path& configHome) {
    if (!isScheme(scheme)) return "not a URL scheme: " + std::string(scheme);
    const std::string entry = fileName(scheme);
    if (auto failure = writeAtomically(dataHome / "applications" / entry, text(executable, scheme))) return failure;
    const std::filesystem::path mimeapps = configHome / "mimeapps.list";
    // A missing mimeapps.list counts as empty text, so the new file holds just the section header
    // and the one line.
    return writeAtomically(mimeapps, withDefaultHandler(readFile(mimeapps).value_or(""), scheme, entry));
}

}  // namespace norv::SchemeHandlerDesktopEntry
