/*
 * Reads the parts of a page credential that both file builders share, and turns loosely typed JSON
 * into checked numbers and pointers. The handshake reader checks the protocol first, then walks
 * down to the response, its addresses and its encoded node data, and stops at the first fault with
 * an error. The small readers take pointers that may be null, so a lookup can be passed straight
 * into a conversion without a check in between.
 */
#include "tunnel/SDKHandshake.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/Text.h"

namespace norv::SDKFiles {

namespace {

constexpr std::string_view protocolKey = "protocol";
constexpr std::string_view connectionHandshakeKey = "connection_handshake";
constexpr std::string_view responseKey = "response";
constexpr std::string_view addrsKey = "addrs";
constexpr std::string_view dataKey = "data";
constexpr std::string_view requestKey = "request";

constexpr std::string_view missingProtocolWord = "missing";
constexpr std::string_view addrsPath = "connection_handshake.response.addrs";
constexpr std::string_view dataIsNotBase64Json = "connection_handshake.response.data is not base64 JSON";

constexpr int lowestPort = 1;
constexpr int highestPort = 65535;

Error wrongProtocol(std::string_view found, std::string_view nodeType) {
    return Error::unusable("protocol is " + std::string(found) + ", expected " + std::string(nodeType));
}

// Checks the full 64-bit value before narrowing it, so the cast cannot wrap a large number into a
// valid port.
std::optional<int> portInRange(std::int64_t number) {
    if (number < lowestPort || number > highestPort) return std::nullopt;
    return static_cast<int>(number);
}

// A decimal text: an optional sign, then ASCII digits and nothing else. Past the highest port
// the value stops growing, so that no length of digits can overflow.
std::optional<int> portFromText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        // With "70000" the value reaches 70000 and is cut to 65536, which portInRange then
        // refuses. Further digits keep it at 65536, so it can never fall back into range.
        value = std::min<std::int64_t>(value * 10 + (digit - '0'), highestPort + 1);
    }
    // A minus sign refuses the text whatever follows, "-0" included, while "+443" gives 443.
    return negative ? std::nullopt : portInRange(value);
}

// An empty array passes, so callers that need a first element must check for that themselves.
bool isArrayOfText(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const nlohmann::json& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

}  // namespace

// The pointer refers into the object and lasts only as long as it does. A key whose value is JSON
// null gives a non-null pointer, so callers still have to check the type.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::int64_t> integer(const nlohmann::json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    // The library also counts unsigned numbers as integers, so this test has to come before the
    // signed one. Otherwise 9223372036854775808 would be read as a negative number instead of
    // being refused.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // Only floating-point numbers get here: 443.0 becomes 443, while 443.5 gives none.
    const double number = value->get<double>();
    // 2^63 is the first double past the range; every whole double below it converts exactly.
    if (!std::isfinite(number) || number != std::floor(number) || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

std::optional<int> port(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return portFromText(value->get_ref<const std::string&>());
    std::optional<std::int64_t> number = integer(value);
    return number ? portInRange(*number) : std::nullopt;
}

Expected<Handshake, Error> handshake(const nlohmann::json& credential, std::string_view nodeType) {
    const nlohmann::json* protocol = member(credential, protocolKey);
    if (protocol == nullptr) return unexpected(wrongProtocol(missingProtocolWord, nodeType));
    if (!protocol->is_string()) return unexpected(wrongProtocol(json::serialize(*protocol), nodeType));
    const auto& protocolText = protocol->get_ref<const std::string&>();
    // Only the credential's side is uppercased, so nodeType must be passed in capitals. The error
    // quotes the credential's own spelling.
    if (Text::uppercased(protocolText) != nodeType) return unexpected(wrongProtocol(protocolText, nodeType));

    const nlohmann::json* connection = member(credential, connectionHandshakeKey);
    const nlohmann::json* response = connection ? member(*connection, responseKey) : nullptr;
    if (response == nullptr || !response->is_object()) {
        return unexpected(Error::missing(std::string(connectionHandshakeKey)));
    }

    const nlohmann::json* addrs = member(*response, addrsKey);
    // The order matters: front() needs a non-empty array and get_ref throws on anything but text,
    // so both are settled before the first address is read.
    if (addrs == nullptr || !isArrayOfText(*addrs) || addrs->empty() ||
        addrs->front().get_ref<const std::string&>().empty()) {
        return unexpected(Error::missing(std::string(addrsPath)));
    }

    const nlohmann::json* data = member(*response, dataKey);
    // Absent data, a value that is no text and a failed decoding all leave this empty, and so end
    // in the same error below.
    std::optional<Bytes> decoded;
    if (data != nullptr && data->is_string()) decoded = Base64::decode(data->get_ref<const std::string&>());
    std::optional<nlohmann::json> nodeData;
    if (decoded) nodeData = json::parse(toString(*decoded));
    if (!nodeData || !nodeData->is_object()) return unexpected(Error::unusable(std::string(dataIsNotBase64Json)));

    Handshake result;
    result.nodeAddress = addrs->front().get<std::string>();
    result.nodeData = std::move(*nodeData);
    // A missing or malformed request is no fault here; the pointer stays null and the builders
    // fall back or fail by themselves.
    if (const nlohmann::json* request = member(*connection, requestKey); request && request->is_object()) {
        result.request = request;
    }
    return result;
}

}  // namespace norv::SDKFiles
