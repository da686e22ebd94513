// The configuration of the tunnel's one outbound connection, and its JSON form: the contract
// between the application, which writes it into the provider configuration, and the legacy tunnel
// engine, which reads it back.
//
// `network` chooses the transport record that applies and `security` the security block, but the
// model always holds all six transport records, and nothing ties `security` to which of `tls` and
// `reality` is present.
#pragma once

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "tunnel_config/StreamSettings.h"
#include "tunnel_config/VMess.h"
#include "tunnel_config/XNetwork.h"
#include "tunnel_config/XSecurity.h"

namespace norv {

struct XConfigurationModel {
    XConfigurationModel(VMess vmess, XNetwork network) : vmess(std::move(vmess)), network(network) {}

    VMess vmess;
    XNetwork network;
    StreamSettings::TCP tcp;
    StreamSettings::KCP kcp;
    StreamSettings::WS ws;
    StreamSettings::HTTP http;
    StreamSettings::QUIC quic;
    StreamSettings::GRPC grpc;
    XSecurity security = XSecurity::none;
    std::optional<StreamSettings::TLS> tls;
    std::optional<StreamSettings::Reality> reality;

    // An absent `tls` or `reality` leaves its key out; it is never written as null.
    nlohmann::json encode() const;
    // Every key but "tls" and "reality" is required, whatever `network` says.
    static JsonDecoded<XConfigurationModel> decode(const nlohmann::json& value);
};

}  // namespace norv
