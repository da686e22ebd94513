// A URL as the page or the network wrote it (RFC 3986 over uriparser). Nothing is normalised:
// the text given is the text kept, and each component reads back as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

struct QueryItem {
    std::string name;                  // percent-decoded
    std::optional<std::string> value;  // percent-decoded; none for "?flag"
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

class Url {
public:
    // Any RFC 3986 URI reference, absolute or relative; none when the text is not one.
    static std::optional<Url> parse(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    bool isAbsolute() const { return scheme_.has_value(); }
    const std::optional<std::string>& scheme() const { return scheme_; }
    // The host as written; an IP literal without its brackets. None when there is no authority.
    const std::optional<std::string>& host() const { return host_; }
    // The port only when the text writes one.
    const std::optional<int>& port() const { return port_; }
    const std::string& path() const { return path_; }                 // percent-encoded, as written
    const std::optional<std::string>& query() const { return query_; }  // without "?"
    std::vector<QueryItem> queryItems() const;
    const std::optional<std::string>& fragment() const { return fragment_; }  // percent-encoded

    // RFC 3986 section 5.2 resolution of a reference against this URL as base.
    std::optional<Url> resolving(std::string_view reference) const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Builds a URL from parts with the standard percent-encoding of each component.
struct UrlComponents {
    std::string scheme;
    std::string host;
    std::optional<int> port;
    std::string path;                     // unencoded; encoded on build
    std::vector<QueryItem> queryItems;    // kept in order; none gives no "?"
    std::optional<std::string> fragment;  // unencoded

    std::optional<Url> url() const;
    // The query alone as it would be written ("a=1&b=x%20y"), for form bodies.
    std::string percentEncodedQuery() const;
};

}  // namespace norv
