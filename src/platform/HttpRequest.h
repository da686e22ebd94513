// A request for one URL: method, header fields, body, cache policy and time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/Url.h"
#include "platform/HttpHeaderName.h"
#include "platform/MainQueue.h"

namespace norv {

enum class HttpCachePolicy {
    useProtocolCachePolicy,
    reloadIgnoringLocalCacheData,
    reloadRevalidatingCacheData,
};

struct HttpRequest {
    explicit HttpRequest(Url url) : url(std::move(url)) {}

    Url url;
    std::string httpMethod = "GET";
    // In the order set; names compare without regard to case, so setting a field again replaces
    // it wherever it stands.
    std::vector<std::pair<std::string, std::string>> allHTTPHeaderFields;
    std::optional<Bytes> httpBody;
    HttpCachePolicy cachePolicy = HttpCachePolicy::useProtocolCachePolicy;
    // How long the request may stay idle (no bytes in either direction, connecting included)
    // before it fails with a time-out. None leaves it to the session's request time-out.
    std::optional<Seconds> timeoutInterval;
    // A data task whose body, once decoded, would grow past this many bytes stops reading and
    // fails with HttpError::dataLengthExceedsMaximum; none reads any length. Downloads ignore it.
    std::optional<std::int64_t> maximumBodyBytes;

    void setValue(std::string value, std::string_view forHTTPHeaderField) {
        for (auto& [name, existing] : allHTTPHeaderFields) {
            if (HttpHeaderName::equal(name, forHTTPHeaderField)) {
                existing = std::move(value);
                return;
            }
        }
        allHTTPHeaderFields.emplace_back(std::string(forHTTPHeaderField), std::move(value));
    }
    std::optional<std::string> value(std::string_view forHTTPHeaderField) const {
        for (const auto& [name, value] : allHTTPHeaderFields) {
            if (HttpHeaderName::equal(name, forHTTPHeaderField)) return value;
        }
        return std::nullopt;
    }
};

}  // namespace norv
