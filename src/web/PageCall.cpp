/*
 * Builds the script text that carries a native value into the page: `script` wraps the callback
 * name in optional calls, and `scriptSafeJson` copies the serialized argument byte by byte,
 * replacing three sequences on the way.
 */
#include "web/PageCall.h"

#include "foundation/Json.h"

namespace norv::PageCall {
namespace {

constexpr std::string_view lineSeparator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view paragraphSeparator = "\xE2\x80\xA9";  // U+2029

}  // namespace

std::string scriptSafeJson(const nlohmann::json& value) {
    const std::string text = json::serialize(value);
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        std::string_view rest = std::string_view(text).substr(index);
        if (rest.starts_with(lineSeparator)) {
            safe += "\\u2028";
            // The separator is three bytes long in UTF-8: this skips two and the loop's own
            // increment the third, so no stray byte reaches the output.
            index += lineSeparator.size() - 1;
        } else if (rest.starts_with(paragraphSeparator)) {
            safe += "\\u2029";
            index += paragraphSeparator.size() - 1;
        } else if (rest.starts_with("</")) {
            // Only inside a string can JSON hold "<", so the escape is always a string's.
            safe += "<\\/";
            ++index;
        } else {
            safe += text[index];
        }
    }
    return safe;
}

std::string script(std::string_view callback, const nlohmann::json& argument) {
    return "window.norv?." + std::string(callback) + "?.(" + scriptSafeJson(argument) + ");";
}

std::string script(std::string_view callback) { return "window.norv?." + std::string(callback) + "?.();"; }

}  // namespace norv::PageCall
