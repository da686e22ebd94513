// Reading one of the tunnel side's preference records from the shared defaults: JSON bytes stored
// as a data value under its key. No value, a value of another kind, bytes that are not JSON and a
// document that does not read all give none; the reason is dropped, since every caller falls back
// to its defaults without a message.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "foundation/Bytes.h"
#include "foundation/Json.h"
#include "tunnel_config/TunnelSideEnvironment.h"

namespace norv {

template <typename Record>
std::optional<Record> readSharedPreference(std::string_view key) {
    std::optional<Bytes> data = TunnelSideEnvironment::sharedDefaults()->data(key);
    if (!data) return std::nullopt;
    std::optional<nlohmann::json> document = json::parse(toString(*data));
    if (!document) return std::nullopt;
    auto record = Record::decode(*document);
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace norv
