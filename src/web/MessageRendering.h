// How page messages appear in the bridge's log lines. Everything is written as compact JSON, so
// a line break or a quote inside a page's text stays escaped and a message stays one line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace norv::MessageRendering {

// The text form of a message body.
std::string text(const nlohmann::json& body);
// A payload that may be absent ("(none)").
std::string debug(const nlohmann::json* payload);
// The keys of an object, sorted, as a bracketed list of quoted strings: ["a", "b"]. Anything
// but an object has none: [].
std::string sortedKeys(const nlohmann::json& object);

}  // namespace norv::MessageRendering
