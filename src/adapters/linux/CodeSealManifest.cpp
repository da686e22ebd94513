/*
 * Writes and reads a line-based text manifest of folders, files with their SHA-256, and symbolic
 * links, and checks where the links lead. `parse` splits the text into lines and fields, validates
 * each item against those read before it, then serializes the result and demands the same bytes
 * back. So `serialized` defines the one accepted form, and a change to it changes what `parse`
 * takes. `firstLinkLeadingOut` works on the item map alone and never touches the file system.
 */
#include "adapters/linux/CodeSealManifest.h"

#include <deque>

namespace norv {
namespace {

constexpr std::string_view header = "norv-code-seal 1";
constexpr char hexDigits[] = "0123456789ABCDEF";
// Links that point at links give up after this many hops, as the kernel does.
constexpr int maximumLinkHops = 40;

// Spaces separate fields and line feeds separate lines, so neither may appear raw in a field.
// Escaping '%' itself keeps the escapes unambiguous.
bool mustEscape(unsigned char byte) { return byte <= 0x20 || byte >= 0x7f || byte == '%'; }

// "a b" becomes "a%20b", and the two UTF-8 bytes of "é" become "%C3%A9".
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and index
        // outside hexDigits.
        const auto byte = static_cast<unsigned char>(c);
        if (mustEscape(byte)) {
            out += '%';
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// Lower-case digits are refused, since `escaped` writes upper case only.
int upperHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of an escaped field; canonical form is checked by the caller through re-serializing.
std::optional<std::string> unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Two digits must follow the '%': in "%4", i is 0 and the size 2, so 0 + 2 >= 2 refuses
        // it, while "%41" passes.
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = upperHexValue(field[i + 1]);
        const int low = upperHexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty text gives one empty part, so
// callers may read the first part unchecked. The parts are views into `text` and must not outlive
// it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool isSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// "a/b/c" gives "a/b"; a top-level name gives the empty string.
std::string parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += '/';
        out += name;
    }
    return out;
}

std::string lineProblem(std::size_t lineNumber, std::string_view what) {
    return "line " + std::to_string(lineNumber) + " " + std::string(what);
}

}  // namespace

CodeSealManifest::CodeSealManifest(std::string identifier, std::map<std::string, Item> items)
    : identifier_(std::move(identifier)), items_(std::move(items)) {
    // The map key is the authority; copying it into the item keeps the two from disagreeing.
    for (auto& [path, item] : items_) item.path = path;
}

// Returns a phrase that fits after "names" in a parse error, or nothing when the path is
// acceptable. Paths are relative and made of plain names, so an accepted path has just one
// spelling.
std::optional<std::string> CodeSealManifest::pathProblem(std::string_view path) {
    if (path.empty()) return "an empty path";
    if (path.front() == '/') return "the absolute path " + escaped(path);
    if (path.find('\0') != std::string_view::npos) return "a path holding a NUL byte";
    for (const auto name : split(path, '/')) {
        // Catches a doubled slash and also a trailing one, since "a/" splits into "a" and "".
        if (name.empty()) return "the path " + escaped(path) + " with an empty name";
        if (name == "." || name == "..")
            return "the path " + escaped(path) + " that steps through " + std::string(name);
    }
    // The added slash limits the prefix test to what lies inside the folder; a sibling whose name
    // merely starts the same way is allowed.
    if (path == sealFolder || path.starts_with(std::string(sealFolder) + "/")) {
        return "the seal's own path " + escaped(path);
    }
    return std::nullopt;
}

Bytes CodeSealManifest::serialized() const {
    std::string out;
    out += header;
    out += "\nidentifier ";
    out += escaped(identifier_);
    out += '\n';
    // The map iterates in byte order, so equal items give equal bytes, and a folder comes before
    // its contents because "lib" sorts before "lib/x".
    for (const auto& [path, item] : items_) {
        switch (item.type) {
        case ItemType::folder: out += "folder " + escaped(path); break;
        case ItemType::file:
            out += "file " + escaped(path) + " " + item.sha256 + (item.executable ? " x" : " -");
            break;
        case ItemType::symlink: out += "symlink " + escaped(path) + " " + escaped(item.target); break;
        }
        out += '\n';
    }
    return Bytes(out.begin(), out.end());
}

Expected<CodeSealManifest, std::string> CodeSealManifest::parse(ByteView bytes) {
    const std::string text = toString(bytes);
    if (text.empty() || text.back() != '\n')
        return unexpected(std::string("the last line does not end with a line feed"));
    // The final line feed is cut off first, or the split would end with an empty line. The lines
    // are views into `text`, which has to live as long as they do.
    auto lines = split(std::string_view(text).substr(0, text.size() - 1), '\n');
    if (lines.size() < 2 || lines[0] != header)
        return unexpected(std::string("the header is not \"") + std::string(header) + "\"");

    const auto identifierFields = split(lines[1], ' ');
    if (identifierFields.size() != 2 || identifierFields[0] != "identifier") {
        return unexpected(lineProblem(2, "is not the signing identifier"));
    }
    const auto identifier = unescaped(identifierFields[1]);
    if (!identifier || identifier->empty()) return unexpected(lineProblem(2, "holds no readable signing identifier"));

    std::map<std::string, Item> items;
    for (std::size_t index = 2; index < lines.size(); ++index) {
        const std::size_t lineNumber = index + 1;
        const auto fields = split(lines[index], ' ');
        Item item;
        // The exact field count also refuses stray spaces, because a doubled space yields an extra
        // empty field.
        if (fields[0] == "folder" && fields.size() == 2) {
            item.type = ItemType::folder;
        } else if (fields[0] == "file" && fields.size() == 4 && isSha256Hex(fields[2]) &&
                   (fields[3] == "x" || fields[3] == "-")) {
            item.type = ItemType::file;
            item.sha256 = std::string(fields[2]);
            item.executable = fields[3] == "x";
        } else if (fields[0] == "symlink" && fields.size() == 3) {
            item.type = ItemType::symlink;
            const auto target = unescaped(fields[2]);
            // `firstLinkLeadingOut` reads the target's first character, so an empty target must
            // not get past this check.
            if (!target || target->empty() || target->find('\0') != std::string::npos) {
                return unexpected(lineProblem(lineNumber, "holds no readable link target"));
            }
            item.target = *target;
        } else {
            return unexpected(lineProblem(lineNumber, "is not a folder, file or symlink item"));
        }
        const auto path = unescaped(fields[1]);
        if (!path) return unexpected(lineProblem(lineNumber, "holds no readable path"));
        if (const auto problem = pathProblem(*path)) return unexpected(lineProblem(lineNumber, "names " + *problem));
        const auto parent = parentOf(*path);
        if (!parent.empty()) {
            const auto found = items.find(parent);
            // Items follow their folder in byte order, so the folder has been read already; a
            // path below a link or a file would reach outside what the manifest seals.
            if (found == items.end() || found->second.type != ItemType::folder) {
                return unexpected(lineProblem(lineNumber, "names " + escaped(*path) + " below " + escaped(parent) +
                                                              ", which is not a sealed folder"));
            }
        }
        item.path = *path;
        // emplace leaves an existing entry alone and reports false, which is how a repeated path
        // is noticed.
        if (!items.emplace(*path, std::move(item)).second) {
            return unexpected(lineProblem(lineNumber, "names " + escaped(*path) + " a second time"));
        }
    }

    CodeSealManifest manifest(*identifier, std::move(items));
    // Catches what the line checks let through, such as items out of order or a needless escape:
    // "%41" reads as "A", is written back as "A", and the bytes differ.
    if (manifest.serialized() != Bytes(bytes.begin(), bytes.end())) {
        return unexpected(std::string("the items or escapes are not in canonical form"));
    }
    return manifest;
}

// Walks each link's target name by name, as path lookup would, with `position` as the folder path
// reached so far and `pending` as the names still to take. Returns the path of the first link that
// climbs above the root, meets an absolute target or passes through too many links. For a link
// a/b, the target "../c" ends at c, but "../../c" steps up from an empty position and is reported.
std::optional<std::string> CodeSealManifest::firstLinkLeadingOut() const {
    for (const auto& [path, item] : items_) {
        if (item.type != ItemType::symlink) continue;
        std::vector<std::string> position;
        const std::string parent = parentOf(path);
        // A top-level link has an empty parent, which splits into one empty name; skipping it
        // starts the walk at the root.
        for (const auto name : split(parent, '/')) {
            if (!name.empty()) position.emplace_back(name);
        }
        std::deque<std::string> pending;
        // The target's names go in front of those still waiting, so the rest of the path is
        // resolved from where the link leads.
        const auto follow = [&pending](std::string_view target) {
            const auto names = split(target, '/');
            pending.insert(pending.begin(), names.begin(), names.end());
        };
        if (item.target.front() == '/') return path;
        follow(item.target);
        int hops = 0;
        bool leadsOut = false;
        while (!pending.empty() && !leadsOut) {
            const std::string name = std::move(pending.front());
            pending.pop_front();
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                if (position.empty())
                    leadsOut = true;
                else
                    position.pop_back();
                continue;
            }
            position.push_back(name);
            const auto found = items_.find(joined(position));
            // A name that is not a sealed link, even one the manifest does not list, simply counts
            // as one step down.
            if (found == items_.end() || found->second.type != ItemType::symlink) continue;
            // The link stands for its target, resolved from the folder that holds the link.
            position.pop_back();
            // The hop limit also ends cycles: a link that points at itself is followed 40 times,
            // and the 41st hop reports it as leading out.
            if (++hops > maximumLinkHops || found->second.target.front() == '/')
                leadsOut = true;
            else
                follow(found->second.target);
        }
        if (leadsOut) return path;
    }
    return std::nullopt;
}

}  // namespace norv
