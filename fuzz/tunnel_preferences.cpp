// Arbitrary bytes as the preferences file of the tunnel configurations (XML or binary property
// list). Loading gives the configurations or an error, never a crash; what loads is stored and
// loads back as the same configurations. Texts holding a NUL character are left out of that
// comparison: the property-list writer takes C strings, so such a text is stored cut short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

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
        input = ::memfd_create("preferences", MFD_CLOEXEC);
        if (input < 0) std::abort();
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    int input = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    if (::ftruncate(scratch.input, 0) != 0 || ::pwrite(scratch.input, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();

    const norv::VPNPreferencesFile file("/proc/self/fd/" + std::to_string(scratch.input));
    const auto loaded = file.load();
    if (!loaded) {
        if (loaded.error().empty()) std::abort();
        return 0;
    }
    for (const auto& configuration : *loaded) {
        if (holdsNul(configuration)) return 0;
    }
    const norv::VPNPreferencesFile copy(scratch.folder / "configurations.plist");
    if (!copy.store(*loaded)) std::abort();
    const auto again = copy.load();
    if (!again || again->size() != loaded->size()) std::abort();
    for (std::size_t i = 0; i < loaded->size(); ++i) {
        if (!same((*again)[i], (*loaded)[i])) std::abort();
    }
    return 0;
}
