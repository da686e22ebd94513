// The pure steps of Apple web sign-in: the providers answer, origins, the allow-list and the
// outcome that the server hands back in a URL fragment.
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "web/AppleWebSignIn.h"

namespace norv {
namespace {

// Counted in user-perceived characters, not bytes; caps the server's error text before it becomes
// a result's message.
constexpr std::size_t messageCharacters = 64;

// Two absent values are equal, while an absent and a present one differ, even when the present one
// is empty.
bool equalLowercased(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return Text::lowercased(*a) == Text::lowercased(*b);
}

// The first `count` user-perceived characters of valid UTF-8.
std::string prefixCharacters(const std::string& text, std::size_t count) {
    // ICU reports boundaries as UTF-16 indices into this copy, not as byte offsets into `text`, so
    // the cut is made here and converted back to UTF-8.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text;
    characters->setText(unicode);
    std::int32_t end = characters->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const std::int32_t next = characters->next();
        // Running out of boundaries early means the text is shorter than `count` and goes back
        // whole.
        if (next == icu::BreakIterator::DONE) return text;
        end = next;
    }
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

// "+" is a space, then percent-decoding; a part that does not decode is the empty text.
std::string formDecoded(std::string_view part) {
    // The plus signs must be replaced before the percent-decoding: "a%2Bb+c" becomes "a+b c",
    // whereas the other order would turn the escaped plus into a space as well.
    std::string spaced(part);
    for (char& c : spaced) {
        if (c == '+') c = ' ';
    }
    return Url::removingPercentEncoding(spaced).value_or("");
}

// Keeps a missing key (none) apart from a key with an empty value, a difference that the state
// check in `interpret` relies on.
std::optional<std::string> field(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Gives a configuration only when every check passes; a missing member, a wrong type or a foreign
// redirect all end in none. Each type is tested before the value is read, because the JSON library
// throws on a mismatched read.
std::optional<AppleWebSignIn::Config> AppleWebSignIn::config(ByteView providers, const Url& origin) {
    std::optional<nlohmann::json> body =
        json::parse(std::string_view(reinterpret_cast<const char*>(providers.data()), providers.size()));
    if (!body || !body->is_object()) return std::nullopt;
    const auto apple = body->find("apple");
    if (apple == body->end() || !apple->is_object()) return std::nullopt;
    const auto enabled = apple->find("enabled");
    // Only the JSON literal true counts; 1 or "true" leaves Apple sign-in off.
    if (enabled == apple->end() || !enabled->is_boolean() || !enabled->get<bool>()) return std::nullopt;
    const auto servicesId = apple->find("servicesId");
    if (servicesId == apple->end() || !servicesId->is_string() || servicesId->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    const auto redirectUri = apple->find("redirectUri");
    if (redirectUri == apple->end() || !redirectUri->is_string()) return std::nullopt;
    std::optional<Url> redirect = Url::parse(redirectUri->get_ref<const std::string&>());
    // `mayLoad` later admits the redirect's address into the window, so an address outside the
    // application's origin must not get into a configuration.
    if (!redirect || !sameOrigin(*redirect, origin)) return std::nullopt;
    return Config{servicesId->get<std::string>(), *redirect};
}

bool AppleWebSignIn::sameOrigin(const Url& a, const Url& b) {
    return equalLowercased(a.scheme(), b.scheme()) && equalLowercased(a.host(), b.host()) && a.port() == b.port();
}

// Hosts are compared whole, so a subdomain of a listed host does not pass. On the two Apple hosts
// any path may load, but only over https.
bool AppleWebSignIn::mayLoad(const Url& url, const Config& config) const {
    const std::optional<std::string> scheme = url.scheme() ? std::optional(Text::lowercased(*url.scheme())) : std::nullopt;
    if (scheme == "https" && url.host()) {
        const std::string host = Text::lowercased(*url.host());
        std::optional<Url> endpoint = Url::parse(ports_.settings.authorizeEndpoint);
        if (endpoint && endpoint->host() && host == Text::lowercased(*endpoint->host())) return true;
        if (host == Text::lowercased(ports_.settings.identityHost)) return true;
    }
    // On the application's own origin just the redirect's path is admitted; its query and fragment
    // are ignored.
    if (sameOrigin(url, config.redirect) && url.path() == config.redirect.path()) return true;
    return scheme == "about";
}

// Splits at "&" and then at the first "=" of each piece: "state=x&&flag&a=b=c" gives state "x",
// flag "" and a "b=c".
std::map<std::string, std::string> AppleWebSignIn::form(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view piece = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        std::string key = formDecoded(piece.substr(0, equals));
        std::string value = equals == std::string_view::npos ? std::string() : formDecoded(piece.substr(equals + 1));
        // The first occurrence of a key wins, so "a=1&a=2" keeps "1".
        fields.try_emplace(std::move(key), std::move(value));
    }
    return fields;
}

// The order of checks matters: state, then a reported error, then the token. Code, name and email
// are extras whose absence never fails the sign-in.
AppleWebSignIn::Result AppleWebSignIn::interpret(const std::optional<Url>& url, std::string_view state) {
    const std::map<std::string, std::string> fields = form(url && url->fragment() ? *url->fragment() : "");

    // Comes first so that nothing else in the fragment counts unless it belongs to this attempt. A
    // missing state is none, which differs from any text, and a missing URL or fragment also ends
    // here.
    if (field(fields, "state") != std::optional<std::string>(state)) return error("failed", "state mismatch");
    if (std::optional<std::string> reported = field(fields, "error")) {
        // "cancel" may stand anywhere in the text: "user_cancelled_authorize" is reported as
        // cancelled, "invalid_request" as failed.
        const bool cancelled = reported->find("cancel") != std::string::npos || *reported == "access_denied";
        return error(cancelled ? "cancelled" : "failed", prefixCharacters(*reported, messageCharacters));
    }
    std::optional<std::string> token = field(fields, "id_token");
    if (!token || token->empty()) return error("failed", "no token");

    Result result{{"provider", "apple"}, {"id_token", *token}};
    if (std::optional<std::string> code = field(fields, "code"); code && !code->empty()) {
        result["authorization_code"] = *code;
    }
    std::optional<std::string> userText = field(fields, "user");
    if (!userText) return result;
    // The user record is JSON inside a form field; if it does not parse to an object, the result
    // still goes out with its token.
    std::optional<nlohmann::json> user = json::parse(*userText);
    if (!user || !user->is_object()) return result;

    if (const auto name = user->find("name"); name != user->end() && name->is_object()) {
        std::string joined;
        // Blank or non-text parts are skipped along with their separator: " Ada " with an empty
        // last name gives "Ada", and two blanks give no name at all.
        for (const char* part : {"firstName", "lastName"}) {
            const auto value = name->find(part);
            if (value == name->end() || !value->is_string()) continue;
            std::string trimmed = Text::trimmingWhitespace(value->get_ref<const std::string&>());
            if (trimmed.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += trimmed;
        }
        if (!joined.empty()) result["name"] = joined;
    }
    if (const auto email = user->find("email");
        email != user->end() && email->is_string() && !email->get_ref<const std::string&>().empty()) {
        result["email"] = email->get<std::string>();
    }
    return result;
}

}  // namespace norv
