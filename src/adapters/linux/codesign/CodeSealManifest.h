// The manifest of a sealed bundle: the signing identifier and every item of the bundle below its
// folder, except the bundle's own seal folder. It is the exact byte string the signature and the
// notary ticket cover, so it has one canonical form:
//
//   norv-code-seal 1
//   identifier <text>
//   folder <path>
//   file <path> <sha256 in lower-case hex> <x when the owner may execute it, else ->
//   symlink <path> <target>
//
// one line per item, ended by a line feed, items in byte order of their paths. Paths are relative
// to the bundle folder with "/" between names. Texts and paths escape every byte outside "!" to
// "~" and "%" itself as "%" and two upper-case hex digits. Reading refuses anything that is not
// in exactly this form, so two different byte strings never describe the same bundle.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/Expected.h"

namespace norv {

class CodeSealManifest {
public:
    enum class ItemType { folder, file, symlink };

    struct Item {
        ItemType type = ItemType::file;
        std::string path;
        std::string sha256;       // files: 64 lower-case hex digits
        bool executable = false;  // files
        std::string target;       // symbolic links: the link's text

        friend bool operator==(const Item&, const Item&) = default;
    };

    // The folder, below a bundle, that holds its seal; never named in the bundle's own manifest.
    static constexpr std::string_view sealFolder = "Contents/_CodeSignature";

    // Items keyed by path, so they are held in canonical order.
    CodeSealManifest(std::string identifier, std::map<std::string, Item> items);

    // The manifest in canonical form, or a description of the first way the bytes depart from it.
    static Expected<CodeSealManifest, std::string> parse(ByteView bytes);
    // Reads the bytes item by item without holding the items, for a bundle too large to hold its
    // manifest twice: `each` is handed every item in order (one object, filled afresh for each)
    // until it answers false. The signing identifier, or the answer parse gives; `each` may have
    // seen items of bytes that turn out not to be a manifest. Once `each` answers false, the
    // lines after are not checked: only bytes read through to the end are known to be canonical.
    static Expected<std::string, std::string> read(ByteView bytes, const std::function<bool(const Item&)>& each);
    // The same for bytes that read or parse accepted before (and that did not change since),
    // without checking them again.
    static void readAccepted(ByteView bytes, const std::function<bool(const Item&)>& each);

    const std::string& identifier() const { return identifier_; }
    const std::map<std::string, Item>& items() const { return items_; }
    Bytes serialized() const;

    // The first symbolic link (in path order) whose target, followed through the links of the
    // manifest, leaves the folder of the manifest's bundle or is absolute; none when all stay inside.
    std::optional<std::string> firstLinkLeadingOut() const;

    // Why a path cannot name an item of a bundle (empty, absolute, "." or ".." names, empty names,
    // a NUL byte, the seal folder), or none.
    static std::optional<std::string> pathProblem(std::string_view path);

private:
    static std::string serializedLine(const std::string& path, const Item& item);

    std::string identifier_;
    std::map<std::string, Item> items_;
};

}  // namespace norv
