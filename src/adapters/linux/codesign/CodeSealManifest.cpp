/*
 * Writes manifests in their canonical form, reads them back and follows the links they name.
 * serializedLine fixes the form of an item's line, and both parse and read compare the lines they
 * accept with it, so a change of format must be made there and in all three readers together.
 * parse builds the whole map, read hands out one item at a time and turns to parse when the order
 * breaks, and readAccepted repeats the walk without checks. LinkResolver works on a finished map,
 * for firstLinkLeadingOut.
 */
#include "adapters/linux/codesign/CodeSealManifest.h"

#include <algorithm>

namespace norv {
namespace {

constexpr std::string_view header = "norv-code-seal 1";
constexpr char hexDigits[] = "0123456789ABCDEF";

// The range takes in the space and the line feed that separate fields and lines, so an escaped
// text can be split again without doubt.
bool mustEscape(unsigned char byte) { return byte <= 0x20 || byte >= 0x7f || byte == '%'; }

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and spoil the digit lookup.
        // As an unsigned value its halves are 12 and 3, which gives "%C3".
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

// Lower-case digits are refused, so "%2f" is an error and not a second spelling of "%2F".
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
        // Both digits must lie inside the field. In "a%4" the index is 1 and the size 3, so it is
        // refused; "a%41" passes and gives "aA", which the canonical check then refuses because
        // "A" needs no escape.
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = upperHexValue(field[i + 1]);
        const int low = upperHexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which is why callers may read the first without a
// test. The parts are views into text and must not outlive it.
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

// "a/b/c" gives "a/b". A name at the top gives an empty string, which stands for the bundle folder
// and has no item of its own.
std::string parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string lineProblem(std::size_t lineNumber, std::string_view what) {
    return "line " + std::to_string(lineNumber) + " " + std::string(what);
}

// Follows the links of a manifest through the tree of its items, as the kernel would follow them
// on disk, to tell whether each stays below the bundle folder. Each link is resolved once from
// its own folder and remembered, so the work grows with the manifest's size, however the links
// lead into each other; a link that leads back into itself counts as leading out.
class LinkResolver {
public:
    // Node 0 is the bundle folder. The nodes keep pointers to the items and views of their paths,
    // so the map must stay alive and unchanged as long as the resolver.
    explicit LinkResolver(const std::map<std::string, CodeSealManifest::Item>& items) {
        nodes_.push_back({});
        for (const auto& [path, item] : items) {
            const auto slash = path.rfind('/');
            const std::size_t parent =
                slash == std::string::npos ? 0 : nodeFor(std::string_view(path).substr(0, slash));
            const std::size_t node = childOf(
                parent, slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1));
            nodes_[node].item = &item;
        }
    }

    // The path must be that of a symlink in the map, since resolving reads the target from the
    // node's item.
    bool staysInside(std::string_view linkPath) { return resolved(nodeFor(linkPath)).has_value(); }

private:
    // A place reached by following names: a node of the tree, and how many names beyond it that
    // the tree does not hold (a dangling part, resolved by its names alone).
    struct Place {
        std::size_t node = 0;
        std::size_t beyond = 0;
    };
    // The middle state marks a link whose target is being followed right now, which is how a loop
    // is noticed.
    enum class State { unresolved, resolving, resolved };
    struct Node {
        const CodeSealManifest::Item* item = nullptr;  // none for the bundle folder
        std::size_t parent = 0;
        std::map<std::string_view, std::size_t> children;
        State state = State::unresolved;
        std::optional<Place> target;  // a resolved link's place; none when it leads out
    };

    std::size_t childOf(std::size_t parent, std::string_view name) {
        const auto found = nodes_[parent].children.find(name);
        if (found != nodes_[parent].children.end()) return found->second;
        // Appending may move every node, so the parent is looked up again by its index afterwards
        // and no reference is kept across this line.
        nodes_.push_back({nullptr, parent, {}, State::unresolved, std::nullopt});
        nodes_[parent].children.emplace(name, nodes_.size() - 1);
        return nodes_.size() - 1;
    }

    std::size_t nodeFor(std::string_view path) {
        std::size_t node = 0;
        for (const auto name : split(path, '/')) node = childOf(node, name);
        return node;
    }

    bool isLink(std::size_t node) const {
        return nodes_[node].item != nullptr && nodes_[node].item->type == CodeSealManifest::ItemType::symlink;
    }

    // The place a link leads to, followed from the folder that holds it; none when it leads out.
    std::optional<Place> resolved(std::size_t link) {
        // The reference stays good through the recursion because step only looks nodes up and
        // never adds one.
        Node& node = nodes_[link];
        if (node.state == State::resolved) return node.target;
        // With a leading to b and b to a, resolving a asks for b, which asks for a again and gets
        // none here, so both end up recorded as leading out. Without this the recursion would not
        // end.
        if (node.state == State::resolving) return std::nullopt;
        node.state = State::resolving;
        const std::string& target = node.item->target;
        // A target is read from the folder holding the link. For the link "d/l" with the target
        // "../../f" the walk starts at d, the first ".." reaches the bundle folder and the second
        // leaves it.
        std::optional<Place> place = Place{node.parent, 0};
        if (target.empty() || target.front() == '/') place.reset();
        for (const auto name : split(target, '/')) {
            if (!place) break;
            place = step(*place, name);
        }
        // An answer of none is remembered too, so a link that leads out is not walked again for
        // others that pass through it.
        nodes_[link].state = State::resolved;
        nodes_[link].target = place;
        return place;
    }

    // Moves one name on from a place. If folder a is sealed but holds no x, the names "a/x/y" end
    // at a's node with beyond at 2, and a following ".." brings it to 1.
    std::optional<Place> step(Place place, std::string_view name) {
        if (name.empty() || name == ".") return place;
        if (name == "..") {
            if (place.beyond > 0) return Place{place.node, place.beyond - 1};
            // Above the bundle folder there is nowhere to go, so this is where a link is found to
            // lead out.
            if (place.node == 0) return std::nullopt;
            return Place{nodes_[place.node].parent, 0};
        }
        // Below a name the tree lacks nothing can be looked up, so names are only counted until
        // ".." has taken them all back.
        if (place.beyond > 0) return Place{place.node, place.beyond + 1};
        const auto& children = nodes_[place.node].children;
        const auto found = children.find(name);
        if (found == children.end()) return Place{place.node, 1};
        // A link in the middle of a target is followed before the next name is taken, so a ".."
        // after it climbs from where the link leads and not from the folder it lies in.
        if (isLink(found->second)) return resolved(found->second);
        return Place{found->second, 0};
    }

    std::vector<Node> nodes_;
};

}  // namespace

CodeSealManifest::CodeSealManifest(std::string identifier, std::map<std::string, Item> items)
    : identifier_(std::move(identifier)), items_(std::move(items)) {
    // The key decides: whatever path an item came with is overwritten, so the two cannot differ.
    for (auto& [path, item] : items_) item.path = path;
}

std::optional<std::string> CodeSealManifest::pathProblem(std::string_view path) {
    if (path.empty()) return "an empty path";
    if (path.front() == '/') return "the absolute path " + escaped(path);
    if (path.find('\0') != std::string_view::npos) return "a path holding a NUL byte";
    for (const auto name : split(path, '/')) {
        if (name.empty()) return "the path " + escaped(path) + " with an empty name";
        if (name == "." || name == "..")
            return "the path " + escaped(path) + " that steps through " + std::string(name);
    }
    // The slash is part of the prefix, so "Contents/_CodeSignatureOld" remains an ordinary path.
    if (path == sealFolder || path.starts_with(std::string(sealFolder) + "/")) {
        return "the seal's own path " + escaped(path);
    }
    return std::nullopt;
}

// One item's line, without its line feed.
std::string CodeSealManifest::serializedLine(const std::string& path, const Item& item) {
    switch (item.type) {
    case ItemType::folder: return "folder " + escaped(path);
    // The hash is written as it stands, so an item built by hand must hold its 64 digits or parse
    // will refuse the result.
    case ItemType::file: return "file " + escaped(path) + " " + item.sha256 + (item.executable ? " x" : " -");
    case ItemType::symlink: return "symlink " + escaped(path) + " " + escaped(item.target);
    }
    return {};
}

Bytes CodeSealManifest::serialized() const {
    std::string out;
    out += header;
    out += "\nidentifier ";
    out += escaped(identifier_);
    out += '\n';
    for (const auto& [path, item] : items_) {
        out += serializedLine(path, item);
        out += '\n';
    }
    return Bytes(out.begin(), out.end());
}

Expected<CodeSealManifest, std::string> CodeSealManifest::parse(ByteView bytes) {
    // Read in place: a bundle's manifest runs to megabytes, and the check holds the bundle's
    // snapshot while it parses.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.empty() || text.back() != '\n')
        return unexpected(std::string("the last line does not end with a line feed"));
    // Only the last line feed is dropped. No empty line then follows the last item, while a blank
    // line elsewhere remains and is refused as no item.
    auto lines = split(text.substr(0, text.size() - 1), '\n');
    if (lines.size() < 2 || lines[0] != header)
        return unexpected(std::string("the header is not \"") + std::string(header) + "\"");

    const auto identifierFields = split(lines[1], ' ');
    // A doubled or trailing space gives an extra empty field, so the count alone refuses it.
    if (identifierFields.size() != 2 || identifierFields[0] != "identifier") {
        return unexpected(lineProblem(2, "is not the signing identifier"));
    }
    const auto identifier = unescaped(identifierFields[1]);
    if (!identifier || identifier->empty()) return unexpected(lineProblem(2, "holds no readable signing identifier"));
    // The bytes are canonical when every line is its item's own serialization and the items come
    // in the order serializing gives (that of the map): then they equal what serialized() would
    // write, which is checked line by line rather than by writing the whole text again.
    bool canonical = lines[1].substr(identifierFields[0].size() + 1) == escaped(*identifier);
    // Points at a key in the map, which stays in place while further items are added; null until
    // the first item is in.
    const std::string* previousPath = nullptr;

    std::map<std::string, Item> items;
    for (std::size_t index = 2; index < lines.size(); ++index) {
        const std::size_t lineNumber = index + 1;
        const auto fields = split(lines[index], ' ');
        Item item;
        // Each branch tests the number of fields before it looks at the later ones, which might
        // not exist.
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
        if (canonical) canonical = lines[index] == serializedLine(*path, item);
        // The item is moved away here, so the comparison with its serialized line has to come
        // before.
        const auto [placed, added] = items.emplace(*path, std::move(item));
        if (!added) return unexpected(lineProblem(lineNumber, "names " + escaped(*path) + " a second time"));
        // The order is only noted and reading goes on, because a later line may have a more exact
        // problem: for the paths b, a, b the answer is that b is named a second time.
        if (previousPath != nullptr && !(*previousPath < placed->first)) canonical = false;
        previousPath = &placed->first;
    }
    if (!canonical) return unexpected(std::string("the items or escapes are not in canonical form"));
    return CodeSealManifest(*identifier, std::move(items));
}

Expected<std::string, std::string> CodeSealManifest::read(ByteView bytes, const std::function<bool(const Item&)>& each) {
    // The checks and their order are those of parse, which is asked for the answer as soon as
    // the items leave byte order: only it, holding every item, tells a path named twice from
    // one merely out of place. In order, the folders read so far are all a parent can be.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.empty() || text.back() != '\n')
        return unexpected(std::string("the last line does not end with a line feed"));
    const auto body = text.substr(0, text.size() - 1);
    // Yields the lines split would give. For a body "ab" and "c" joined by a line feed, the size
    // is 4 and start goes 0, 3, 5; past 4 there are no more lines. An empty body still yields one
    // empty line.
    auto nextLine = [&, start = std::size_t(0)]() mutable -> std::optional<std::string_view> {
        if (start > body.size()) return std::nullopt;
        const auto end = std::min(body.find('\n', start), body.size());
        const auto line = body.substr(start, end - start);
        start = end + 1;
        return line;
    };
    const auto first = nextLine();
    const auto second = nextLine();
    if (!second || *first != header) return unexpected(std::string("the header is not \"") + std::string(header) + "\"");

    const auto identifierFields = split(*second, ' ');
    if (identifierFields.size() != 2 || identifierFields[0] != "identifier") {
        return unexpected(lineProblem(2, "is not the signing identifier"));
    }
    auto identifier = unescaped(identifierFields[1]);
    if (!identifier || identifier->empty()) return unexpected(lineProblem(2, "holds no readable signing identifier"));
    bool canonical = second->substr(identifierFields[0].size() + 1) == escaped(*identifier);

    // Stays sorted without sorting, since a path out of order returns before it is added; the
    // binary search below depends on that.
    std::vector<std::string> folders;  // in byte order
    std::string previousPath;
    Item item;
    bool reading = true;
    std::size_t lineNumber = 2;
    while (const auto line = nextLine()) {
        ++lineNumber;
        const auto fields = split(*line, ' ');
        // The same item serves every line, so a folder after a file would otherwise still carry
        // the file's hash and flag.
        item.sha256.clear();
        item.target.clear();
        item.executable = false;
        if (fields[0] == "folder" && fields.size() == 2) {
            item.type = ItemType::folder;
        } else if (fields[0] == "file" && fields.size() == 4 && isSha256Hex(fields[2]) &&
                   (fields[3] == "x" || fields[3] == "-")) {
            item.type = ItemType::file;
            item.sha256.assign(fields[2]);
            item.executable = fields[3] == "x";
        } else if (fields[0] == "symlink" && fields.size() == 3) {
            item.type = ItemType::symlink;
            auto target = unescaped(fields[2]);
            if (!target || target->empty() || target->find('\0') != std::string::npos) {
                return unexpected(lineProblem(lineNumber, "holds no readable link target"));
            }
            item.target = std::move(*target);
        } else {
            return unexpected(lineProblem(lineNumber, "is not a folder, file or symlink item"));
        }
        auto path = unescaped(fields[1]);
        if (!path) return unexpected(lineProblem(lineNumber, "holds no readable path"));
        if (const auto problem = pathProblem(*path)) return unexpected(lineProblem(lineNumber, "names " + *problem));
        const auto parent = parentOf(*path);
        // The parent need not be the latest folder. In byte order "a-b" comes between "a" and
        // "a/c", so all folders read so far are searched.
        if (!parent.empty() && !std::binary_search(folders.begin(), folders.end(), parent)) {
            return unexpected(lineProblem(lineNumber, "names " + escaped(*path) + " below " + escaped(parent) +
                                                          ", which is not a sealed folder"));
        }
        if (lineNumber > 3 && !(previousPath < *path)) return unexpected(parse(bytes).error());
        item.path = std::move(*path);
        if (canonical) canonical = *line == serializedLine(item.path, item);
        if (item.type == ItemType::folder) folders.push_back(item.path);
        previousPath = item.path;
        if (reading) reading = each(item);
        // Stopping early is allowed only while every line so far was canonical. Otherwise the
        // lines are read on without calling each again, since a later problem takes precedence
        // over the general one below, as it does in parse.
        if (!reading && canonical) break;
    }
    if (!canonical) return unexpected(std::string("the items or escapes are not in canonical form"));
    return std::move(*identifier);
}

// Uses the positions that find returns mostly untested, because accepted bytes have two lines
// before the items, a line feed after each line and the right fields in it. Other bytes must not
// be passed in.
void CodeSealManifest::readAccepted(ByteView bytes, const std::function<bool(const Item&)>& each) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A field without escapes is copied straight into the item's string. The empty fallback is not
    // reached for accepted bytes, whose fields have been decoded once already.
    const auto unescapedInto = [](std::string_view field, std::string& into) {
        if (field.find('%') == std::string_view::npos) {
            into.assign(field);
        } else {
            into = unescaped(field).value_or(std::string());
        }
    };
    // Past the header and identifier lines, every line is one item of fields split by spaces.
    std::size_t start = text.find('\n', text.find('\n') + 1) + 1;
    Item item;
    // For a manifest without items start equals the size, so each is not called.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // In "symlink a b" the spaces are at 7 and 9, so the path is the one byte at 8 and the
        // target starts at 10. A folder line has no second space, and its path runs to the end.
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        const std::string_view kind = line.substr(0, first);
        const std::string_view path = line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                              : second - first - 1);
        unescapedInto(path, item.path);
        item.sha256.clear();
        item.target.clear();
        item.executable = false;
        if (kind == "folder") {
            item.type = ItemType::folder;
        } else if (kind == "file") {
            item.type = ItemType::file;
            // The 64 digits follow the second space, and the line's last byte is the flag, "x" or
            // "-".
            item.sha256.assign(line.substr(second + 1, 64));
            item.executable = line.back() == 'x';
        } else {
            item.type = ItemType::symlink;
            unescapedInto(line.substr(second + 1), item.target);
        }
        if (!each(item)) return;
    }
}

// Builds the resolver once for all links, so what one link's walk has found serves the next. A
// link to something the manifest does not hold is no problem by itself, as long as its names stay
// below the folder.
std::optional<std::string> CodeSealManifest::firstLinkLeadingOut() const {
    LinkResolver resolver(items_);
    for (const auto& [path, item] : items_) {
        if (item.type == ItemType::symlink && !resolver.staysInside(path)) return path;
    }
    return std::nullopt;
}

}  // namespace norv
