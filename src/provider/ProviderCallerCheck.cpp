/*
 * Lets a frame through by a quick comparison where it can and by the full signature check where it
 * must. The creator's check leaves behind the admitted sender and the challenge; later frames are
 * measured against both, and a sender that passes the full check takes the admitted one's place.
 * The creator must therefore be admitted before a frame is judged.
 */
#include "provider/ProviderCallerCheck.h"

#include <poll.h>

#include "adapters/linux/xpc/UnixSocketXpcChallenge.h"

namespace norv {

std::optional<TunnelProviderWire::Challenge> ProviderCallerCheck::admitCreator(int socket) {
    auto creator = UnixSocketXpcSenderReader::creatorOf(socket);
    auto challenge = UnixSocketXpcChallenge::fresh();
    if (!creator || !challenge ||
        !callerCheck_.admits({creator->process, creator->user, creator->processHandle->get()}, requirement_)) {
        log_.line("[tunnel] refused a peer that is not the signed application (pid " +
                  std::to_string(creator ? creator->process : 0) + ")");
        return std::nullopt;
    }
    admitted_ = std::move(creator);
    // Copied first, because the return moves the string out; `admit` compares against this copy.
    challenge_ = *challenge;
    return TunnelProviderWire::Challenge{std::move(*challenge)};
}

bool ProviderCallerCheck::stillRunsAsAdmitted(const UnixSocketXpcSenderReader::Sender& sender) const {
    if (!admitted_ || sender.process != admitted_->process || sender.user != admitted_->user) return false;
    // A pidfd reads as ready once its process has ended: while it does not, the number names no
    // other process.
    pollfd ended{admitted_->processHandle->get(), POLLIN, 0};
    // With a zero timeout poll answers at once: 0 means still running, while 1 (ended) and -1
    // (error) both lead to the full check.
    return ::poll(&ended, 1, 0) == 0;
}

std::optional<TunnelProviderWire::ToProvider> ProviderCallerCheck::admit(const UnixSocketXpcSenderReader::Frame& frame) {
    const auto& sender = frame.sender;
    if (!sender || !stillRunsAsAdmitted(*sender)) {
        if (!sender || !sender->processHandle ||
            !callerCheck_.admits({sender->process, sender->user, sender->processHandle->get()}, requirement_)) {
            log_.line("[tunnel] refused a message from a process that is not the signed application (pid " +
                      std::to_string(sender ? sender->process : 0) + ")");
            return std::nullopt;
        }
        // Later frames from this process now take the quick path; the previous one would have to
        // pass the full check again.
        admitted_ = *sender;
    }
    auto carried = TunnelProviderWire::decodeToProvider(frame.payload);
    if (!carried) return std::nullopt;
    if (!UnixSocketXpcChallenge::matches(challenge_, carried->challenge)) {
        log_.line("[tunnel] refused a message without the challenge of this connection (pid " +
                  std::to_string(sender->process) + ")");
        return std::nullopt;
    }
    return std::move(carried->message);
}

}  // namespace norv
