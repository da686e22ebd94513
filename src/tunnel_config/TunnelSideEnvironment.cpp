/*
 * Hands out a defaults suite and a home folder that it makes lazily from two ports given to it
 * beforehand. The ports and the results sit in one function-local State behind one mutex, which
 * each public method takes before touching them. A getter looks for the kept result first, makes
 * it from its port when missing and returns a copy, so later calls no longer need the port.
 */
#include "tunnel_config/TunnelSideEnvironment.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "foundation/Fatal.h"
#include "tunnel_config/FolderCreation.h"
#include "tunnel_config/XConstant.h"

namespace norv {
namespace {

constexpr std::string_view noSharedFilePath = "Unable to load shared file path";

// A mutex rather than std::call_once: the once-made objects must be forgettable between tests.
struct State {
    // Not recursive, and held while the ports are called: a port that called back into this class
    // on the same thread would lock it twice.
    std::mutex mutex;
    std::shared_ptr<UserDefaultsProvider> defaultsProvider;
    std::shared_ptr<const Folders> folders;
    std::shared_ptr<UserDefaults> sharedDefaults;
    std::optional<std::filesystem::path> homeDirectory;
};

State& state() {
    static State instance;
    return instance;
}

}  // namespace

// Replaces the ports only. A suite or home path already made stays in use, so a second install has
// no effect on it until resetForTesting runs.
void TunnelSideEnvironment::install(std::shared_ptr<UserDefaultsProvider> defaultsProvider,
                                    std::shared_ptr<const Folders> folders) {
    State& current = state();
    std::lock_guard lock(current.mutex);
    current.defaultsProvider = std::move(defaultsProvider);
    current.folders = std::move(folders);
}

std::shared_ptr<UserDefaults> TunnelSideEnvironment::sharedDefaults() {
    State& current = state();
    std::lock_guard lock(current.mutex);
    if (!current.sharedDefaults) {
        if (!current.defaultsProvider) fatalError("The tunnel side's defaults were used before they were installed");
        current.sharedDefaults = current.defaultsProvider->suite(XConstant::suiteName);
        if (!current.sharedDefaults) {
            fatalError("Unable to open the defaults suite " + std::string(XConstant::suiteName));
        }
    }
    return current.sharedDefaults;
}

std::filesystem::path TunnelSideEnvironment::homeDirectory() {
    State& current = state();
    std::lock_guard lock(current.mutex);
    if (!current.homeDirectory) {
        if (!current.folders) fatalError("The tunnel side's folders were used before they were installed");
        std::optional<std::filesystem::path> container = current.folders->groupContainer(XConstant::suiteName);
        if (!container) fatalError(noSharedFilePath);
        std::filesystem::path home = *container / "Library" / "Application Support" / "Xray";
        ensureFolderExists(home);
        // Kept only after ensureFolderExists has returned, so a stored path stands for a folder
        // already ensured; later calls do not check it again.
        current.homeDirectory = std::move(home);
    }
    return *current.homeDirectory;
}

void TunnelSideEnvironment::resetForTesting() {
    State& current = state();
    std::lock_guard lock(current.mutex);
    current.defaultsProvider.reset();
    current.folders.reset();
    current.sharedDefaults.reset();
    current.homeDirectory.reset();
}

}  // namespace norv
