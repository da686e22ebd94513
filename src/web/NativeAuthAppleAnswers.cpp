// The native authorization's delegate answers, turned into the same result objects as the web
// flows. Nothing in the application stores a controller, so these answer only when one is.
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "foundation/Text.h"
#include "web/NativeAuth.h"

namespace norv {
namespace {

std::optional<std::string> utf8Text(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!Text::isValidUtf8(text)) return std::nullopt;
    return text;
}

// Whether the text is written in a script whose names run family name first, without spaces.
bool isEastAsian(std::string_view text) {
    std::int32_t index = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (index < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), index, length, c);
        if (c < 0) return false;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        if (U_FAILURE(status)) return false;
        if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) continue;
        if (script != USCRIPT_HAN && script != USCRIPT_HIRAGANA && script != USCRIPT_KATAKANA &&
            script != USCRIPT_HANGUL) {
            return false;
        }
    }
    return true;
}

std::string part(const std::optional<std::string>& value) {
    return Text::trimmingWhitespaceAndNewlines(value.value_or(""));
}

}  // namespace

// The default (medium) style of a person-name formatter: given and family name, in the order
// and with the separator their script uses; the nickname when neither is known.
std::string formattedPersonName(const PersonNameComponents& name) {
    const std::string given = part(name.givenName);
    const std::string family = part(name.familyName);
    if (given.empty() && family.empty()) return part(name.nickname);
    if (given.empty()) return family;
    if (family.empty()) return given;
    if (isEastAsian(given) && isEastAsian(family)) return family + given;
    return given + " " + family;
}

bool NativeAuth::isCurrentApple(const AuthorizationController& controller) const {
    return provider_ == "apple" && appleController_ && appleController_.get() == &controller;
}

void NativeAuth::authorizationControllerDidComplete(const AuthorizationController& controller,
                                                    const Authorization& authorization) {
    if (!isCurrentApple(controller)) return;
    const AppleIDCredential* credential = std::get_if<AppleIDCredential>(&authorization.credential);
    std::optional<std::string> token = credential ? utf8Text(credential->identityToken) : std::nullopt;
    if (!token) return answer(failure("apple", "failed", "Apple returned no identity token"));

    Result result{{"provider", "apple"}, {"id_token", *token}};
    if (std::optional<std::string> code = utf8Text(credential->authorizationCode)) result["authorization_code"] = *code;
    if (credential->fullName) {
        std::string name = Text::trimmingWhitespaceAndNewlines(formattedPersonName(*credential->fullName));
        if (!name.empty()) result["name"] = name;
    }
    if (credential->email) result["email"] = *credential->email;
    answer(std::move(result));
}

void NativeAuth::authorizationControllerDidComplete(const AuthorizationController& controller,
                                                    const PlatformError& error) {
    if (!isCurrentApple(controller)) return;
    if (error.domain == AuthorizationError::domain && error.code == AuthorizationError::canceled) {
        return answer(Result{{"provider", "apple"}, {"error", "cancelled"}});
    }
    const bool unknown = error.domain == AuthorizationError::domain && error.code == AuthorizationError::unknown;
    answer(failure("apple", unknown ? "unavailable" : "failed", error.localizedDescription));
}

}  // namespace norv
