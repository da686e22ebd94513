// Who may drive a provider: only the signed application. The process that made the provider's
// socket must be this user's process whose executable lies in a bundle of the application's
// identifier sealed by the maker's team; once it is, the provider sends it a fresh challenge
// (UnixSocketXpcChallenge). Every message must then come from the admitted process while it
// still runs, or from another process that passes the check in its own right, and carry the
// challenge: a message written before the check, by a program that then became the application
// by exec, cannot.
//
// Threading: `admitCreator` once, before the reader starts; `admit` on the reader thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/xpc/UnixSocketXpcCallerCheck.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "platform/Log.h"

namespace norv {

class ProviderCallerCheck {
public:
    ProviderCallerCheck(const UnixSocketXpcCallerCheck& callerCheck, std::string requirement, Log& log)
        : callerCheck_(callerCheck), requirement_(std::move(requirement)), log_(log) {}

    // The challenge to send to the admitted maker of `socket`; none, with the refusal logged,
    // when the maker is not the signed application.
    std::optional<TunnelProviderWire::Challenge> admitCreator(int socket);

    // The message of a frame that may be heard; none when the frame is refused (logged) or is
    // not a message (the connection ends either way).
    std::optional<TunnelProviderWire::ToProvider> admit(const UnixSocketXpcSenderReader::Frame& frame);

private:
    bool stillRunsAsAdmitted(const UnixSocketXpcSenderReader::Sender& sender) const;

    const UnixSocketXpcCallerCheck& callerCheck_;
    std::string requirement_;
    Log& log_;
    std::optional<UnixSocketXpcSenderReader::Sender> admitted_;
    std::string challenge_;
};

}  // namespace norv
