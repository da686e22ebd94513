// A URL as the page or the network wrote it (RFC 3986 over uriparser). Nothing is normalised:
// the text given is the text kept, and each component reads back as written (letter case and
// percent-escapes included). Checks that compare schemes or hosts lower-case them themselves.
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
    // Any RFC 3986 URI reference, absolute or relative; none when the text is not one (white
    // space, a malformed escape, ...), is empty, or writes a port past 65535.
    static std::optional<Url> parse(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    bool isAbsolute() const { return scheme_.has_value(); }
    const std::optional<std::string>& scheme() const { return scheme_; }
    // The host as written; an IP literal without its brackets. None when there is no authority
    // or its host is empty ("https://", "file:///tmp"), so that "has a host" means a usable one.
    const std::optional<std::string>& host() const { return host_; }
    // The port only when the text writes one; "http://h:/" writes none.
    const std::optional<int>& port() const { return port_; }
    const std::string& path() const { return path_; }                 // percent-encoded, as written
    const std::optional<std::string>& query() const { return query_; }  // without "?"
    // The query split at "&" and each piece at its first "="; "+" is not a space here. An empty
    // query gives no items; empty pieces between "&"s give items with empty names.
    std::vector<QueryItem> queryItems() const;
    const std::optional<std::string>& fragment() const { return fragment_; }  // percent-encoded

    // RFC 3986 section 5.2 resolution of a reference against this URL as base (dot segments of
    // the merged path removed); none when this URL is not absolute or the reference is not one.
    std::optional<Url> resolving(std::string_view reference) const;

    // Percent-encodes every byte outside the characters a URL path may hold as they are:
    // letters, digits and -._~!$&'()*+,=:@/ (";" is escaped, as older servers read it as a
    // parameter separator).
    static std::string percentEncodedPath(std::string_view text);
    // Decodes every "%" and two hexadecimal digits; none when a "%" starts no such escape or the
    // decoded bytes are not UTF-8. "+" stays "+".
    static std::optional<std::string> removingPercentEncoding(std::string_view text);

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

// Builds a URL from parts with the standard percent-encoding of each component. Query names and
// values keep only the unreserved characters (letters, digits, -._~) and escape everything else,
// "+", "&", "=" and ";" included, so that the same text reads back unchanged as a URL query and
// as a form body.
struct UrlComponents {
    std::string scheme;
    std::string host;                     // empty: no authority ("mailto:" + path); IPv6 unbracketed
    std::optional<int> port;
    std::string path;                     // unencoded; encoded on build like percentEncodedPath
    std::vector<QueryItem> queryItems;    // kept in order; none gives no "?"
    std::optional<std::string> fragment;  // unencoded

    // None when the parts form no URL: an empty or malformed scheme, a port without a host or
    // outside 0...65535, a path that does not start with "/" after a host, or one that starts
    // with "//" without a host.
    std::optional<Url> url() const;
    // The scheme, host, port and path of `text`, a URL with a scheme and a host, for a request to
    // that endpoint with query items of the caller's own; its query and fragment are left out.
    // None when `text` is no such URL.
    static std::optional<UrlComponents> endpoint(std::string_view text);
    // The query alone as it would be written ("a=1&b=x%20y"), for form bodies.
    std::string percentEncodedQuery() const;
};

}  // namespace norv
