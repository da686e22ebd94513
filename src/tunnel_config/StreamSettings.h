// The settings of the tunnel's connection to its server: one record per transport and one per
// security layer. The tunnel engine interprets the values; this side only fills in defaults and
// carries the records into the configuration document. Nothing is validated, neither when built
// nor when read: a negative MTU or an empty ALPN list is the engine's business.
//
// Every record writes every field, and reading requires every key even where the field has a
// default: defaults serve records built in code, never a document that lacks a key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "tunnel_config/ALPN.h"
#include "tunnel_config/Fingerprint.h"
#include "tunnel_config/XEncryption.h"
#include "tunnel_config/XHeaderType.h"

namespace norv {

// Only a group for the records below. Its own form is an empty object, and reading it accepts
// any JSON value without looking at it.
struct StreamSettings {
    struct TCP {
        struct Header {
            XHeaderType type = XHeaderType::none;
            nlohmann::json encode() const;
            static JsonDecoded<Header> decode(const nlohmann::json& value);
        };
        Header header;

        nlohmann::json encode() const;
        static JsonDecoded<TCP> decode(const nlohmann::json& value);
    };

    // The mKCP transport.
    struct KCP {
        struct Header {
            XHeaderType type = XHeaderType::none;
            nlohmann::json encode() const;
            static JsonDecoded<Header> decode(const nlohmann::json& value);
        };
        std::int64_t mtu = 1350;
        std::int64_t tti = 20;
        std::int64_t uplinkCapacity = 5;
        std::int64_t downlinkCapacity = 20;
        bool congestion = false;
        std::int64_t readBufferSize = 1;
        std::int64_t writeBufferSize = 1;
        Header header;
        std::string seed;

        nlohmann::json encode() const;
        static JsonDecoded<KCP> decode(const nlohmann::json& value);
    };

    // WebSocket.
    struct WS {
        std::string path = "/";
        std::map<std::string, std::string> headers;  // header name to value

        nlohmann::json encode() const;
        static JsonDecoded<WS> decode(const nlohmann::json& value);
    };

    struct HTTP {
        std::vector<std::string> host;
        std::string path = "/";

        nlohmann::json encode() const;
        static JsonDecoded<HTTP> decode(const nlohmann::json& value);
    };

    struct QUIC {
        struct Header {
            XHeaderType type = XHeaderType::none;
            nlohmann::json encode() const;
            static JsonDecoded<Header> decode(const nlohmann::json& value);
        };
        // The tunnel side reads the encryption under this key, not under "security".
        XEncryption XSecurity = XEncryption::none;
        std::string key;
        Header header;

        nlohmann::json encode() const;
        static JsonDecoded<QUIC> decode(const nlohmann::json& value);
    };

    struct GRPC {
        std::string serviceName;
        bool multiMode = false;

        nlohmann::json encode() const;
        static JsonDecoded<GRPC> decode(const nlohmann::json& value);
    };

    struct TLS {
        std::string serverName;
        bool allowInsecure = false;
        std::vector<ALPN> alpn{ALPN::h2, ALPN::http1_1};
        Fingerprint fingerprint = Fingerprint::chrome;

        nlohmann::json encode() const;
        static JsonDecoded<TLS> decode(const nlohmann::json& value);
    };

    struct Reality {
        bool show = false;
        Fingerprint fingerprint = Fingerprint::chrome;
        std::string serverName;
        std::string publicKey;
        std::string shortId;
        std::string spiderX;

        nlohmann::json encode() const;
        static JsonDecoded<Reality> decode(const nlohmann::json& value);
    };

    nlohmann::json encode() const { return nlohmann::json::object(); }
    static JsonDecoded<StreamSettings> decode(const nlohmann::json&) { return StreamSettings{}; }
};

}  // namespace norv
