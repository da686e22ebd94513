// Why the page's credential could not be converted. The description is the text the page is
// finally shown after the server's label, so each one is fixed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace norv::VPNCredentials {

class Error {
public:
    // In declaration order. The WireGuard cases belong to that credential form; nothing raises
    // them while WireGuard servers are refused, but they keep the texts complete.
    enum class Kind { badPayload, badField, badXrayPayload, missingPrivateKey, badPrivateKey, missingPayload, badPeerPublicKey, missingUid };

    static Error badPayload(std::int64_t byteCount) { return Error(Kind::badPayload, byteCount, {}); }
    static Error badField(std::string field) { return Error(Kind::badField, 0, std::move(field)); }
    static Error badXrayPayload(std::int64_t byteCount) { return Error(Kind::badXrayPayload, byteCount, {}); }
    static Error missingPrivateKey() { return Error(Kind::missingPrivateKey, 0, {}); }
    static Error badPrivateKey() { return Error(Kind::badPrivateKey, 0, {}); }
    static Error missingPayload() { return Error(Kind::missingPayload, 0, {}); }
    static Error badPeerPublicKey() { return Error(Kind::badPeerPublicKey, 0, {}); }
    static Error missingUid() { return Error(Kind::missingUid, 0, {}); }

    Kind kind() const { return kind_; }
    // The payload of badPayload and badXrayPayload; 0 for the other cases.
    std::int64_t byteCount() const { return byteCount_; }
    // The payload of badField; empty for the other cases.
    const std::string& field() const { return field_; }

    std::string errorDescription() const;
    // The same text: what the error's localized description gives.
    std::string description() const { return errorDescription(); }

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(Kind kind, std::int64_t byteCount, std::string field)
        : kind_(kind), byteCount_(byteCount), field_(std::move(field)) {}

    Kind kind_;
    std::int64_t byteCount_;
    std::string field_;
};

}  // namespace norv::VPNCredentials
