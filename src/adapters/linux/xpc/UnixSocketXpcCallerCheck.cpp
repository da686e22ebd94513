/*
 * Judges a peer by its user and process number first and, if a requirement is set, by the
 * signature of the bundle around its executable. A step that yields nothing refuses the peer.
 */
#include "adapters/linux/xpc/UnixSocketXpcCallerCheck.h"

#include <poll.h>
#include <unistd.h>

#include "adapters/linux/process/ProcessBundle.h"

namespace norv {
namespace {

// A pidfd reads as ready once its process has ended; it cannot stand for another process.
bool hasEnded(int processHandle) {
    // The zero timeout makes this a look and not a wait. A failed poll returns -1 and so counts as
    // ended, which refuses the peer.
    pollfd ready{processHandle, POLLIN, 0};
    const int count = ::poll(&ready, 1, 0);
    return count != 0;
}

}  // namespace

UnixSocketXpcCallerCheck::UnixSocketXpcCallerCheck(CodeSigning& codeSigning, uid_t serviceUser,
                                                   ExecutableOfProcess executableOfProcess)
    : codeSigning_(codeSigning), serviceUser_(serviceUser), executableOfProcess_(std::move(executableOfProcess)) {}

UnixSocketXpcCallerCheck::UnixSocketXpcCallerCheck(CodeSigning& codeSigning)
    : UnixSocketXpcCallerCheck(codeSigning, ::getuid(),
                               [](ProcessIdentifier process) { return ProcessBundle::executableOf(process); }) {}

bool UnixSocketXpcCallerCheck::admits(const PeerCredentials& peer, const std::optional<std::string>& requirement) const {
    if (peer.user != serviceUser_ || peer.process < 1) return false;
    // Without a requirement the executable is not looked up; a pidfd, if given, must still show a
    // running process.
    if (!requirement) return peer.processHandle < 0 || !hasEnded(peer.processHandle);
    const auto executable = executableOfProcess_(peer.process);
    // Must come after the lookup: had process 500 ended and its number been reused, the lookup
    // might have read the newcomer, and the pidfd now shows that the peer is gone.
    if (peer.processHandle >= 0 && hasEnded(peer.processHandle)) return false;
    const auto bundle = executable ? ProcessBundle::bundleOfExecutable(*executable) : std::nullopt;
    if (!bundle) return false;
    auto code = codeSigning_.createStaticCode(*bundle, CodeSigningFlag::none);
    if (code.status != CodeSigningStatus::success || !code.code) return false;
    auto compiled = codeSigning_.createRequirement(*requirement, CodeSigningFlag::none);
    if (compiled.status != CodeSigningStatus::success || !compiled.requirement) return false;
    return codeSigning_.checkValidity(*code.code, CodeSigningFlag::none, compiled.requirement.get()).status ==
           CodeSigningStatus::success;
}

}  // namespace norv
