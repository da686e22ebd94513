// Arbitrary bytes as a frame payload between a tunnel connection and its provider process, read
// by either end, and as the provider configuration a start carries. Reading gives a message or
// none, never a crash; a message that reads writes a payload that reads back as the same message
// with the same challenge,
// and a start's protocol settings survive the property-list form the preferences keep them in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/linux/networkextension/ProviderProtocolCoding.h"
#include "adapters/linux/networkextension/TunnelProviderWire.h"

namespace {

using namespace norv;

bool same(const TunnelProviderWire::ToProvider& a, const TunnelProviderWire::ToProvider& b) {
    if (a.index() != b.index()) return false;
    if (const auto* start = std::get_if<TunnelProviderWire::Start>(&a)) {
        const auto& other = std::get<TunnelProviderWire::Start>(b);
        return start->protocol == other.protocol && start->options == other.options;
    }
    if (const auto* message = std::get_if<TunnelProviderWire::Message>(&a)) {
        const auto& other = std::get<TunnelProviderWire::Message>(b);
        return message->id == other.id && message->data == other.data;
    }
    return true;
}

bool same(const TunnelProviderWire::ToApplication& a, const TunnelProviderWire::ToApplication& b) {
    if (a.index() != b.index()) return false;
    if (const auto* status = std::get_if<TunnelProviderWire::Status>(&a)) {
        return status->status == std::get<TunnelProviderWire::Status>(b).status;
    }
    if (const auto* challenge = std::get_if<TunnelProviderWire::Challenge>(&a)) {
        return challenge->value == std::get<TunnelProviderWire::Challenge>(b).value;
    }
    const auto& reply = std::get<TunnelProviderWire::Reply>(a);
    const auto& other = std::get<TunnelProviderWire::Reply>(b);
    return reply.id == other.id && reply.data == other.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);

    if (const auto carried = TunnelProviderWire::decodeToProvider(payload)) {
        const auto& message = carried->message;
        const auto again = TunnelProviderWire::decodeToProvider(TunnelProviderWire::encode(message, carried->challenge));
        if (!again || !same(message, again->message) || again->challenge != carried->challenge) std::abort();
        if (const auto* start = std::get_if<TunnelProviderWire::Start>(&message)) {
            const PlistNode stored = ProviderProtocolCoding::toPlist(start->protocol);
            const auto read = ProviderProtocolCoding::fromPlist(stored.get());
            if (!read || !(*read == start->protocol)) std::abort();
            const auto json = ProviderProtocolCoding::fromJson(ProviderProtocolCoding::toJson(start->protocol));
            if (!json || !(*json == start->protocol)) std::abort();
        }
    }
    if (const auto message = TunnelProviderWire::decodeToApplication(payload)) {
        const auto again = TunnelProviderWire::decodeToApplication(TunnelProviderWire::encode(*message));
        if (!again || !same(*message, *again)) std::abort();
    }
    return 0;
}
