// The HTTP response a task received: the last one, after any redirects were followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Url.h"
#include "platform/HttpHeaderName.h"

namespace norv {

struct HttpResponse {
    Url url;  // the URL that answered, after redirects
    int statusCode = 0;
    // Names exactly as the server wrote them, in the order received; a name may repeat.
    std::vector<std::pair<std::string, std::string>> allHeaderFields;
    // The body's declared length; -1 when the response declares none.
    std::int64_t expectedContentLength = -1;

    // The field's value found without regard to the case of its name; the values of a name
    // that repeats are joined with ", ".
    std::optional<std::string> value(std::string_view forHTTPHeaderField) const {
        std::optional<std::string> joined;
        for (const auto& [name, value] : allHeaderFields) {
            if (!HttpHeaderName::equal(name, forHTTPHeaderField)) continue;
            if (joined) {
                *joined += ", ";
                *joined += value;
            } else {
                joined = value;
            }
        }
        return joined;
    }
};

}  // namespace norv
