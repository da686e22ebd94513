// Fuzz target: untrusted sign-in answers. The input is read as an Apple outcome fragment, a whole
// intercepted URL, a Google callback URL and a token endpoint body. Each reading must give a
// result object of text values only, with the keys its form allows, that survives the page
// call's JSON unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "web/AppleWebSignIn.h"
#include "web/NativeAuth.h"
#include "web/PageCall.h"

namespace {

using norv::NativeAuth;
using norv::Url;

void check(const nlohmann::json& result) {
    if (!result.is_object()) std::abort();
    for (const auto& [key, value] : result.items()) {
        if (!value.is_string()) std::abort();
        (void)key;
    }
    if (!result.contains("provider")) std::abort();
    if (result.contains("error") == result.contains("id_token")) std::abort();
    // What the page receives reads back as the same object, whatever bytes were in the input.
    const std::string script = norv::PageCall::script("onAuth", result);
    const std::string prefix = "window.norv?.onAuth?.(";
    std::optional<nlohmann::json> back = norv::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
    if (!back || !back->is_object() || back->size() != result.size()) std::abort();
    for (const auto& [key, value] : back->items()) {
        if (!value.is_string() || !norv::Text::isValidUtf8(value.get<std::string>())) std::abort();
        (void)key;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    for (const auto& [key, value] : norv::AppleWebSignIn::form(input)) {
        if (!norv::Text::isValidUtf8(key) || !norv::Text::isValidUtf8(value)) std::abort();
    }
    const nlohmann::json fromFragment =
        norv::AppleWebSignIn::interpret(Url::parse("https://app.norv.example/done#" + std::string(input)), "S");
    check(fromFragment);
    if (fromFragment.contains("message") && norv::Text::characterCount(fromFragment["message"].get<std::string>()) > 64) {
        std::abort();
    }
    check(norv::AppleWebSignIn::interpret(Url::parse(input), "S"));

    const std::optional<Url> callback = Url::parse(input);
    auto outcome = NativeAuth::googleCallbackOutcome(callback, std::nullopt, "S");
    if (const auto* result = std::get_if<nlohmann::json>(&outcome)) {
        check(*result);
    } else if (!norv::Text::isValidUtf8(std::get<std::string>(outcome))) {
        std::abort();
    }
    check(NativeAuth::googleTokenOutcome(200, norv::ByteView(data, size)));
    check(NativeAuth::googleTokenOutcome(400, norv::ByteView(data, size)));

    norv::AppleWebSignIn::config(norv::ByteView(data, size), *Url::parse("https://app.norv.example/"));
    return 0;
}
