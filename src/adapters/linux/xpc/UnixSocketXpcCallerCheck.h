// Whether a service admits the process at the other end of its socket: the same user as the
// service, and an executable that lies in a bundle whose signature meets the connection's
// requirement. Without a requirement the user alone decides. Given a pidfd of the process, the
// process must still run once its executable was looked up, so that the executable checked is
// that process's and not one of a later process that got its number.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/CodeSigning.h"
#include "platform/Processes.h"

namespace norv {

struct PeerCredentials {
    ProcessIdentifier process = 0;
    uid_t user = static_cast<uid_t>(-1);
    int processHandle = -1;  // a pidfd of that process, borrowed; -1 for none
};

class UnixSocketXpcCallerCheck {
public:
    using ExecutableOfProcess = std::function<std::optional<std::filesystem::path>(ProcessIdentifier)>;

    // By default the executable comes from /proc/<pid>/exe and the user is this process's.
    UnixSocketXpcCallerCheck(CodeSigning& codeSigning, uid_t serviceUser, ExecutableOfProcess executableOfProcess);
    explicit UnixSocketXpcCallerCheck(CodeSigning& codeSigning);

    bool admits(const PeerCredentials& peer, const std::optional<std::string>& requirement) const;

private:
    CodeSigning& codeSigning_;
    uid_t serviceUser_;
    ExecutableOfProcess executableOfProcess_;
};

}  // namespace norv
