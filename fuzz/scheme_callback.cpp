// Arbitrary text as what the desktop hands the program for the sign-in callback scheme, and as
// the user's mimeapps file the scheme's handler is written into. The input's first line is the
// callback URL text, the rest the file. Nothing crashes; a callback reaches the session waiting
// for its scheme (and the log names no more of it than a scheme); the file keeps its lines, gains
// the handler's, and writing the handler again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/linux/signin/BrowserWebAuthenticationSessions.h"
#include "adapters/linux/signin/SchemeHandlerDesktopEntry.h"
#include "foundation/Text.h"
#include "support/CapturingLog.h"
#include "support/FakeWorkspace.h"
#include "support/ManualQueue.h"

namespace {

using namespace norv;

constexpr std::string_view scheme = "com.googleusercontent.apps.fuzz";
constexpr std::string_view desktopFile = "norv-com.googleusercontent.apps.fuzz.desktop";

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void checkCallback(std::string_view text) {
    auto queue = std::make_shared<ManualQueue>();
    auto log = std::make_shared<CapturingLog>();
    auto sessions = BrowserWebAuthenticationSessions::create(std::make_shared<FakeWorkspace>(), queue, log);
    int completions = 0;
    auto session = sessions->makeSession(*Url::parse("https://accounts.example/auth"), std::string(scheme),
                                         [&](std::optional<Url> url, std::optional<PlatformError> error) {
                                             ++completions;
                                             if (error || (url && url->scheme() &&
                                                           Text::lowercased(*url->scheme()) != scheme))
                                                 std::abort();
                                         });
    if (!session->start()) std::abort();
    const bool taken = sessions->deliverCallback(text);
    queue->runUntilIdle();
    if (completions != (taken ? 1 : 0)) std::abort();
    for (const std::string& line : log->lines()) {
        if (!Text::isValidUtf8(line) || line.find_first_of("\r\n") != std::string::npos) std::abort();
    }
}

void checkMimeapps(std::string_view mimeapps) {
    const std::string written = SchemeHandlerDesktopEntry::withDefaultHandler(mimeapps, scheme, desktopFile);
    if (SchemeHandlerDesktopEntry::withDefaultHandler(written, scheme, desktopFile) != written) std::abort();
    const std::vector<std::string> before = linesOf(mimeapps);
    const std::vector<std::string> after = linesOf(written);
    const std::string handler = "x-scheme-handler/" + std::string(scheme) + "=" + std::string(desktopFile);
    std::size_t handlers = 0;
    for (const std::string& line : after) handlers += line == handler;
    if (handlers == 0 || after.size() < before.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    checkCallback(input.substr(0, lineEnd));
    checkMimeapps(lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1));
    return 0;
}
