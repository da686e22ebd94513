// The platform services that the tunnel side's shared model reads through, and the objects it
// makes from them once per process: the application group's defaults suite and the home folder in
// the group container.
//
// The process entry installs the ports once, before anything reads the shared preferences or the
// container folders; using either before that is a programming error and stops the process. The
// first use may come from any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/Folders.h"
#include "platform/UserDefaults.h"

namespace norv {

class TunnelSideEnvironment {
public:
    static void install(std::shared_ptr<UserDefaultsProvider> defaultsProvider, std::shared_ptr<const Folders> folders);

    // The suite named by the application-group identifier, opened on first use and then shared.
    // Stops the process when the suite cannot be opened.
    static std::shared_ptr<UserDefaults> sharedDefaults();

    // The group container's "Library/Application Support/Xray", located and created on first use
    // and kept for the rest of the process. Stops the process when the system gives no container
    // or the folder cannot be created.
    static std::filesystem::path homeDirectory();

    // Tests only: forgets the installed ports and everything made from them, so that the next
    // test installs its own. Must not overlap any other use.
    static void resetForTesting();
};

}  // namespace norv
