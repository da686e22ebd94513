/*
 * Maps the whole outbound configuration to one JSON object and back, leaving nested records to
 * their own coding and closed vocabularies to their text forms. Decoding walks the keys in a fixed
 * order and stops at the first failure, so when both "kcp" and "grpc" are bad the caller hears of
 * "kcp" only.
 */
#include "tunnel_config/XConfigurationModel.h"

#include "tunnel_config/RecordCoding.h"

namespace norv {

nlohmann::json XConfigurationModel::encode() const {
    // The JSON library keeps object keys sorted, so the order of these entries does not show in
    // the output.
    nlohmann::json document{{"vmess", vmess.encode()},
                            {"network", RecordCoding::encodeTextForm(network)},
                            {"tcp", tcp.encode()},
                            {"kcp", kcp.encode()},
                            {"ws", ws.encode()},
                            {"http", http.encode()},
                            {"quic", quic.encode()},
                            {"grpc", grpc.encode()},
                            {"security", RecordCoding::encodeTextForm(security)}};
    if (tls) document["tls"] = tls->encode();
    if (reality) document["reality"] = reality->encode();
    return document;
}

JsonDecoded<XConfigurationModel> XConfigurationModel::decode(const nlohmann::json& value) {
    using RecordCoding::requireRecord;
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto vmess = requireRecord<VMess>(value, "vmess");
    if (!vmess) return unexpected(std::move(vmess).error());
    auto network = RecordCoding::requireTextForm<XNetwork>(value, "network");
    if (!network) return unexpected(std::move(network).error());
    // The model has no default constructor, so these two values must be read before it can exist.
    // The records read later overwrite its defaults one by one, and an early return discards the
    // half-filled model.
    XConfigurationModel model(std::move(*vmess), *network);

    auto tcp = requireRecord<StreamSettings::TCP>(value, "tcp");
    if (!tcp) return unexpected(std::move(tcp).error());
    model.tcp = std::move(*tcp);
    auto kcp = requireRecord<StreamSettings::KCP>(value, "kcp");
    if (!kcp) return unexpected(std::move(kcp).error());
    model.kcp = std::move(*kcp);
    auto ws = requireRecord<StreamSettings::WS>(value, "ws");
    if (!ws) return unexpected(std::move(ws).error());
    model.ws = std::move(*ws);
    auto http = requireRecord<StreamSettings::HTTP>(value, "http");
    if (!http) return unexpected(std::move(http).error());
    model.http = std::move(*http);
    auto quic = requireRecord<StreamSettings::QUIC>(value, "quic");
    if (!quic) return unexpected(std::move(quic).error());
    model.quic = std::move(*quic);
    auto grpc = requireRecord<StreamSettings::GRPC>(value, "grpc");
    if (!grpc) return unexpected(std::move(grpc).error());
    model.grpc = std::move(*grpc);

    auto security = RecordCoding::requireTextForm<XSecurity>(value, "security");
    if (!security) return unexpected(std::move(security).error());
    model.security = *security;
    // The result has two layers: the outer one tells whether reading failed, the inner optional
    // whether a record was there. With no "tls" key the test below passes and an empty optional is
    // moved into the model.
    auto tls = RecordCoding::optionalRecord<StreamSettings::TLS>(value, "tls");
    if (!tls) return unexpected(std::move(tls).error());
    model.tls = std::move(*tls);
    auto reality = RecordCoding::optionalRecord<StreamSettings::Reality>(value, "reality");
    if (!reality) return unexpected(std::move(reality).error());
    model.reality = std::move(*reality);
    return model;
}

}  // namespace norv
