// The proof that a frame was written after its receiver admitted the peer. Linux names the
// process that sent each piece of data, but a process keeps its number across an exec: a frame
// written by some program that then becomes the admitted application by exec reads as the
// application's. So once the receiver has admitted the process that made the socket, it sends a
// fresh random challenge, and hears only frames that carry it; nothing written before the check
// ran can.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norv::UnixSocketXpcChallenge {

// 32 random bytes in lower-case hexadecimal; none when the system has no randomness to give.
std::optional<std::string> fresh();

// Whether `carried` is the challenge, compared in constant time; an empty challenge never matches.
bool matches(std::string_view challenge, std::string_view carried);

}  // namespace norv::UnixSocketXpcChallenge
