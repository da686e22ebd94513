/*
 * Parses URL text, splits queries, resolves references and builds URLs from parts. uriparser
 * decides whether text is a valid reference and supplies scheme, host and port; path, query and
 * fragment are then cut from the original text. Resolving and building both produce a complete
 * string first and hand it to Url::parse, so its checks apply to their results too. The encoding
 * helper works byte by byte, with a character predicate for each component choosing what stays
 * unescaped.
 */
#include "foundation/Url.h"

#include <memory>

#include <uriparser/Uri.h>

#include "foundation/Text.h"

namespace norv {
namespace {

// Owns uriparser's structure, whose ranges point into the text given to parse, so that text must
// outlive this object. Copying is disabled because two copies would free the same members; the
// destructor frees only after a success.
struct ParsedUri {
    UriUriA uri{};
    bool parsed = false;
    ParsedUri() = default;
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
    ~ParsedUri() {
        if (parsed) uriFreeUriMembersA(&uri);
    }
    bool parse(std::string_view text) {
        const char* errorPosition = nullptr;
        parsed = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) == URI_SUCCESS;
        return parsed;
    }
};

std::string rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) return {};
    return std::string(range.first, range.afterLast);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" that does not start two hexadecimal digits is kept as written.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound requires two characters after the "%", so "%4" at the end is copied unchanged.
        // "%2F" gives 2 * 16 + 15 = 47, which is "/", and the extra step of 2 passes over its
        // digits.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}

template <typename Allowed>
std::string percentEncoded(std::string_view text, Allowed allowed) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char character : text) {
        // Bytes from 0x80 up need the unsigned value, since a negative char would give a bad index
        // into digits. 0xC3 is written as "%C3".
        const auto c = static_cast<unsigned char>(character);
        if (allowed(c)) {
            out += character;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

bool isPathCharacter(unsigned char c) {
    return (isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/') && c != ';';
}
bool isFragmentCharacter(unsigned char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/' || c == '?';
}
bool isQueryItemCharacter(unsigned char c) { return isUnreserved(c); }
bool isHostCharacter(unsigned char c) { return isUnreserved(c) || isSubDelimiter(c); }

bool isSchemeText(std::string_view text) {
    if (text.empty()) return false;
    const auto first = static_cast<unsigned char>(text.front());
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) return false;
    for (char character : text) {
        const auto c = static_cast<unsigned char>(character);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return false;
    }
    return true;
}

// The required length leaves out the terminating zero while the written count includes it. Text of
// 5 characters thus needs a buffer of 6, reports 6 written and is cut back to 5.
std::optional<std::string> toText(const UriUriA& uri) {
    int length = 0;
    if (uriToStringCharsRequiredA(&uri, &length) != URI_SUCCESS) return std::nullopt;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    int written = 0;
    if (uriToStringA(text.data(), &uri, length + 1, &written) != URI_SUCCESS) return std::nullopt;
    text.resize(static_cast<std::size_t>(written > 0 ? written - 1 : 0));
    return text;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // The empty reference is valid, but as a URL of its own it names nothing.
    if (text.empty()) return std::nullopt;
    ParsedUri parsed;
    if (!parsed.parse(text)) return std::nullopt;
    const UriUriA& uri = parsed.uri;

    Url url;
    url.text_ = std::string(text);
    if (uri.scheme.first != nullptr) url.scheme_ = rangeText(uri.scheme);
    if (uri.portText.first != nullptr && uri.portText.first != uri.portText.afterLast) {
        // A port past the 16-bit range names no port at all.
        int port = 0;
        for (const char* digit = uri.portText.first; digit != uri.portText.afterLast; ++digit) {
            port = port * 10 + (*digit - '0');
            // Tested after each digit, so a long port cannot overflow the int: "99999999" stops at
            // its fifth digit.
            if (port > 65535) return std::nullopt;
        }
        url.port_ = port;
    }

    // The components are cut out of the text itself (the split of RFC 3986 appendix B, exact for
    // a valid reference), so that each reads back as written.
    std::string_view rest = text;
    if (url.scheme_) rest.remove_prefix(url.scheme_->size() + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t authorityEnd = rest.find_first_of("/?#");
        rest.remove_prefix(authorityEnd == std::string_view::npos ? rest.size() : authorityEnd);
        std::string host = rangeText(uri.hostText);
        if (!host.empty()) url.host_ = std::move(host);
    }
    // The fragment goes first because it may itself contain "?": "/a#x?y" has the fragment "x?y"
    // and no query.
    const std::size_t fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(fragmentStart + 1));
        rest = rest.substr(0, fragmentStart);
    }
    const std::size_t queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        url.query_ = std::string(rest.substr(queryStart + 1));
        rest = rest.substr(0, queryStart);
    }
    url.path_ = std::string(rest);
    return url;
}

// Splits before decoding, so an escaped "%26" or "%3D" stays inside its name or value.
// "a=1&&b=c=d" gives a with "1", an empty name without a value, and b with "c=d".
std::vector<QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    if (!query_ || query_->empty()) return items;
    std::string_view rest = *query_;
    while (true) {
        const std::size_t end = rest.find('&');
        const std::string_view piece = rest.substr(0, end);
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            items.push_back({percentDecoded(piece), std::nullopt});
        } else {
            items.push_back({percentDecoded(piece.substr(0, equals)), percentDecoded(piece.substr(equals + 1))});
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

std::optional<Url> Url::resolving(std::string_view reference) const {
    if (!isAbsolute()) return std::nullopt;
    ParsedUri base;
    ParsedUri relative;
    if (!base.parse(text_) || !relative.parse(reference)) return std::nullopt;
    ParsedUri resolved;
    if (uriAddBaseUriExA(&resolved.uri, &relative.uri, &base.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS)
        return std::nullopt;
    resolved.parsed = true;
    std::optional<std::string> text = toText(resolved.uri);
    if (!text) return std::nullopt;
    return Url::parse(*text);
}

std::string Url::percentEncodedPath(std::string_view text) { return percentEncoded(text, isPathCharacter); }

std::optional<std::string> Url::removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // UTF-8 is checked on the finished bytes because one character may span several escapes:
    // "%C3%A9" is "é", while "%C3" alone is refused.
    if (!Text::isValidUtf8(out)) return std::nullopt;
    return out;
}

std::string UrlComponents::percentEncodedQuery() const {
    std::string query;
    for (const QueryItem& item : queryItems) {
        if (!query.empty()) query += '&';
        query += percentEncoded(item.name, isQueryItemCharacter);
        // A missing value writes the bare name and an empty one writes "name=", the same
        // distinction Url::queryItems makes when reading.
        if (item.value) {
            query += '=';
            query += percentEncoded(*item.value, isQueryItemCharacter);
        }
    }
    return query;
}

std::optional<UrlComponents> UrlComponents::endpoint(std::string_view text) {
    const std::optional<Url> url = Url::parse(text);
    if (!url || !url->scheme() || !url->host()) return std::nullopt;
    UrlComponents components;
    components.scheme = *url->scheme();
    components.host = *url->host();
    components.port = url->port();
    // The path member is unencoded and url() escapes it, so escapes are removed here; left in,
    // "%20" would become "%2520".
    components.path = Url::removingPercentEncoding(url->path()).value_or(url->path());
    return components;
}

std::optional<Url> UrlComponents::url() const {
    if (!isSchemeText(scheme)) return std::nullopt;
    std::string text = scheme + ":";
    if (!host.empty()) {
        text += "//";
        // A colon marks an IPv6 address, written in brackets and unescaped so that its colons are
        // not read as the start of a port.
        if (host.find(':') != std::string::npos) text += "[" + host + "]";
        else text += percentEncoded(host, isHostCharacter);
        if (port) {
            if (*port < 0 || *port > 65535) return std::nullopt;
            text += ":" + std::to_string(*port);
        }
        // Without the slash the path would run on into the host: "h" and "x" would read as "hx".
        if (!path.empty() && path.front() != '/') return std::nullopt;
    } else {
        if (port || path.starts_with("//")) return std::nullopt;
    }
    text += percentEncoded(path, isPathCharacter);
    if (!queryItems.empty()) text += "?" + percentEncodedQuery();
    if (fragment) text += "#" + percentEncoded(*fragment, isFragmentCharacter);
    // Parsing fills the Url's components and refuses what the steps above let through, such as
    // brackets around text that is no IP literal.
    return Url::parse(text);
}

}  // namespace norv
