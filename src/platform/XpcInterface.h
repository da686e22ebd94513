// The description of a protocol that crosses an XPC connection, as both ends declare it: its
// name and the selectors of its methods. Every method of such a protocol takes one text and
// answers exactly once with an optional text.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv {

struct XpcInterface {
    std::string protocolName;
    std::vector<std::string> selectors;

    bool hasSelector(std::string_view selector) const {
        return std::find(selectors.begin(), selectors.end(), selector) != selectors.end();
    }

    friend bool operator==(const XpcInterface&, const XpcInterface&) = default;
};

}  // namespace norv
