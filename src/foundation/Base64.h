// Base64 of RFC 4648: the standard alphabet with "=" padding, and the URL-safe alphabet without
// padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Bytes.h"

namespace norv::Base64 {

std::string encode(ByteView bytes);
// Reads the standard form strictly: only the 64 characters of the standard alphabet, padded
// with "=" to a multiple of four characters, "=" only as the last one or two; white space, line
// breaks, the URL-safe characters or a missing pad give none. The unused low bits of the last
// character are not checked ("QR==" reads as "QQ==" does), as the standard lets decoders do.
// The empty text is zero bytes.
std::optional<Bytes> decode(std::string_view text);
// "-" and "_" in place of "+" and "/", and no "=": 22 characters for 16 bytes.
std::string encodeURLSafe(ByteView bytes);

}  // namespace norv::Base64
