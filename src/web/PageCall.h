// Calls from the native side into the page: "window.norv?." + callback + "?.(" + JSON + ");",
// so a page without `window.norv` or without that callback ignores the call.
//
// The argument is the compact JSON of the value with three escapes that leave the value the page
// receives unchanged but keep the text safe wherever a script may end up: U+2028 and U+2029 as
// \u2028 and \u2029 (line terminators to engines older than the JSON superset), and "</" as
// "<\/" (a script element's end for an HTML parser). Quotes, backslashes and control characters
// are already escaped by JSON itself, so no text from the page or the network can end the
// argument early.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norv::PageCall {

// JSON text for embedding in a script.
std::string scriptSafeJson(const nlohmann::json& value);

// "window.norv?.<callback>?.(<argument>);"
std::string script(std::string_view callback, const nlohmann::json& argument);
// "window.norv?.<callback>?.();"
std::string script(std::string_view callback);

}  // namespace norv::PageCall
