// Arbitrary bytes as the preferences file of the tunnel configurations (XML or binary property
// list). Loading gives the configurations, never a crash: a file it cannot read is kept aside and
// reads as holding none. What loads is saved into a new file and loads back as the same
// configurations. Left out of that comparison: texts holding a NUL character (the property-list
// writer takes C strings, so such a text is stored cut short) and identifiers given twice (a save
// writes over the first entry of its identifier).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "adapters/linux/networkextension/VPNPreferencesFile.h"

namespace {

namespace fs = std::filesystem;

bool same(const norv::StoredVPNConfiguration& a, const norv::StoredVPNConfiguration& b) {
    return a.identifier == b.identifier && a.localizedDescription == b.localizedDescription && a.enabled == b.enabled &&
           a.onDemandEnabled == b.onDemandEnabled && a.protocol == b.protocol;
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool holdsNul(const norv::StoredVPNConfiguration& configuration) {
    if (holdsNul(configuration.identifier) || holdsNul(configuration.localizedDescription)) return true;
    if (!configuration.protocol) return false;
    const auto& protocol = *configuration.protocol;
    if (holdsNul(protocol.providerBundleIdentifier.value_or("")) || holdsNul(protocol.serverAddress.value_or("")))
        return true;
    for (const auto& [key, value] : protocol.providerConfiguration) {
        if (holdsNul(key)) return true;
        if (const auto* text = std::get_if<std::string>(&value); text && holdsNul(*text)) return true;
        if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
            for (const auto& item : *texts) if (holdsNul(item)) return true;
        }
        if (const auto* texts = std::get_if<std::map<std::string, std::string>>(&value)) {
            for (const auto& [name, item] : *texts) if (holdsNul(name) || holdsNul(item)) return true;
        }
    }
    return false;
}

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "norv-fuzz-preferences-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void empty() const {
        for (const auto& item : fs::directory_iterator(folder)) fs::remove_all(item.path());
    }
    fs::path folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    scratch.empty();
    const fs::path path = scratch.folder / "configurations.plist";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const norv::VPNPreferencesFile file(path);
    const auto loaded = file.load();
    if (!loaded) std::abort();
    if (!fs::exists(path)) {
        // Kept aside: nothing reads from it, and the file is where it was put.
        if (!loaded->empty() || std::distance(fs::directory_iterator(scratch.folder), fs::directory_iterator()) != 1)
            std::abort();
        return 0;
    }
    std::set<std::string> identifiers;
    for (const auto& configuration : *loaded) {
        if (holdsNul(configuration) || !identifiers.insert(configuration.identifier).second) return 0;
    }
    const norv::VPNPreferencesFile copy(scratch.folder / "copy.plist");
    for (const auto& configuration : *loaded) {
        if (!copy.save(configuration)) std::abort();
    }
    const auto again = copy.load();
    if (!again || again->size() != loaded->size()) std::abort();
    for (std::size_t i = 0; i < loaded->size(); ++i) {
        if (!same((*again)[i], (*loaded)[i])) std::abort();
    }
    return 0;
}
