// The desktop entry that makes the program the handler of a URL scheme (the sign-in callback
// scheme), so that the browser's redirect to it starts the program with the URL; a running
// instance receives it through its application's "open".
//
// `install` writes the entry into $XDG_DATA_HOME/applications and names it the default handler
// of x-scheme-handler/<scheme> in $XDG_CONFIG_HOME/mimeapps.list, keeping every other line of
// that file. Both files are replaced atomically. The program calls it at each start, so a moved
// bundle keeps working; a file already holding the same text is left alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norv::SchemeHandlerDesktopEntry {

// The entry's file name for a scheme: "norv-<scheme>.desktop".
std::string fileName(std::string_view scheme);
// The entry's text: Exec runs `executable` with the URL (%u), quoted as freedesktop.org's desktop-entry
// format asks; NoDisplay keeps it out of application menus.
std::string text(const std::filesystem::path& executable, std::string_view scheme);
// `mimeapps` with the scheme's default handler set to `desktopFile` under [Default Applications].
std::string withDefaultHandler(std::string_view mimeapps, std::string_view scheme, std::string_view desktopFile);

// None on success, else what failed. A scheme with characters outside RFC 3986's scheme
// alphabet is refused.
std::optional<std::string> install(const std::filesystem::path& executable, std::string_view scheme,
                                   const std::filesystem::path& dataHome, const std::filesystem::path& configHome);

}  // namespace norv::SchemeHandlerDesktopEntry
