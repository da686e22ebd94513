// The program's folders on a desktop that follows the XDG base-directory rules.
//
//   home                $HOME (else the account's home folder from the user database)
//   applicationSupport  the program's own folder inside its container when it has one (see
//                       below), else $XDG_DATA_HOME (default ~/.local/share)
//   caches              the same container's Library/Caches when it has one, else
//                       $XDG_CACHE_HOME (default ~/.cache)
//   temporary           $TMPDIR, else /tmp
//   groupContainer(id)  $XDG_DATA_HOME/norv/group-containers/<id>
//   config (adapters)   $XDG_CONFIG_HOME (default ~/.config); preferences live under
//                       config/norv/preferences
//
// The application is a sandboxed program on the other platform, and its updater service finds
// its Application Support folder from outside by the container rule
// <home>/Library/Containers/<bundle identifier>/Data/Library/Application Support. So that both
// programs meet at the same folder, the application is given its bundle identifier as the
// container and its Application Support and Caches lie there; the updater service has none
// and uses the XDG folders.
//
// XDG variables that are empty or not absolute paths are ignored, as the rules ask. A group
// identifier that could name a folder outside the containers ("..", "/") gives none. The
// environment is read once; the object is then safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/Folders.h"

namespace norv {

struct XdgEnvironment {
    std::optional<std::string> home;             // $HOME or the user database's home folder
    std::optional<std::string> dataHome;         // $XDG_DATA_HOME
    std::optional<std::string> cacheHome;        // $XDG_CACHE_HOME
    std::optional<std::string> configHome;       // $XDG_CONFIG_HOME
    std::optional<std::string> temporaryFolder;  // $TMPDIR

    static XdgEnvironment fromProcess();
};

class XdgFolders final : public Folders {
public:
    explicit XdgFolders(XdgEnvironment environment, std::optional<std::string> containerIdentifier = std::nullopt);

    std::filesystem::path home() const override;
    std::optional<std::filesystem::path> applicationSupport() const override;
    std::optional<std::filesystem::path> caches() const override;
    std::filesystem::path temporary() const override;
    std::optional<std::filesystem::path> groupContainer(std::string_view groupIdentifier) const override;

    std::optional<std::filesystem::path> config() const;

private:
    std::optional<std::filesystem::path> container() const;
    std::optional<std::filesystem::path> dataHome() const;

    std::optional<std::filesystem::path> home_;
    std::optional<std::filesystem::path> dataHome_;
    std::optional<std::filesystem::path> cacheHome_;
    std::optional<std::filesystem::path> configHome_;
    std::filesystem::path temporary_;
    std::optional<std::string> containerIdentifier_;
};

}  // namespace norv
