// Base64 of RFC 4648: the standard alphabet with "=" padding, read strictly (no white space, no
// other characters, canonical padding), and the URL-safe alphabet without padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Bytes.h"

namespace norv::Base64 {

std::string encode(ByteView bytes);
std::optional<Bytes> decode(std::string_view text);
std::string encodeURLSafe(ByteView bytes);

}  // namespace norv::Base64
