// Reads the frames that reach a service's end of its socket together with the process that sent
// them, as the kernel names it for every piece of data (SCM_CREDENTIALS, and SCM_PIDFD where the
// kernel has it, else a pidfd opened at once). The credentials read once when a connection starts
// name the process that made the socket, which may not be the one writing to it: a process can
// hand one end to a child and then become another program. A frame whose bytes came from more
// than one process, or from none that the kernel named, has no sender.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "platform/Processes.h"

namespace norv {

class UnixSocketXpcSenderReader {
public:
    struct Sender {
        ProcessIdentifier process = 0;
        uid_t user = static_cast<uid_t>(-1);
        // A pidfd of the very process that sent; none when the kernel could not give one (it has
        // ended, for instance).
        std::shared_ptr<const FileDescriptor> processHandle;
    };
    struct Frame {
        std::string payload;
        std::optional<Sender> sender;
    };

    // Asks the kernel to name the sender of everything that reaches `socket` from now on; the
    // service's end must have it before the first message is sent, so the client sets it on that
    // end before handing it over. False when the kernel refuses.
    static bool passCredentials(int socket);

    // The process that made the socket pair (SO_PEERCRED), with a pidfd of that very process where
    // the kernel gives one (SO_PEERPIDFD), else one opened at once; none when the kernel names no
    // process or it has ended.
    static std::optional<Sender> creatorOf(int socket);

    // Turns on the credentials (and pidfds where the kernel has them) on `socket`.
    explicit UnixSocketXpcSenderReader(int socket);

    // The next frame; none once the peer has gone, on an error or on a frame too large.
    std::optional<Frame> next();

private:
    struct Piece {
        std::size_t end = 0;  // offset in buffer_ just past the piece
        std::optional<Sender> sender;
    };
    std::optional<Sender> senderOfFirst(std::size_t length) const;
    void consume(std::size_t length);
    bool receive();

    int socket_;
    bool kernelGivesPidfds_ = false;
    std::string buffer_;
    std::deque<Piece> pieces_;
};

}  // namespace norv
