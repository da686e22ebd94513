/*
 * Builds the fixed message for a credential error from its kind. The two byte-count cases add the
 * count held, and the bad-field case appends the field's name.
 */
#include "tunnel/VPNCredentialsError.h"

namespace norv::VPNCredentials {

std::string Error::errorDescription() const {
    switch (kind_) {
        case Kind::badPayload:
            return "credentials: payload is " + std::to_string(byteCount_) + " bytes, expected 58";
        case Kind::badField:
            return "credentials: could not build " + field_;
        case Kind::badXrayPayload:
            return "credentials: payload is " + std::to_string(byteCount_) + " bytes, expected 7 (V2Ray)";
        case Kind::missingPrivateKey:
            return "credentials: private_key missing";
        case Kind::badPrivateKey:
            return "credentials: private_key is not a base64 WireGuard key";
        case Kind::missingPayload:
            return "credentials: payload missing";
        case Kind::badPeerPublicKey:
            return "credentials: peer public key invalid";
        case Kind::missingUid:
            return "credentials: uid missing (V2Ray)";
    }
    // Every named kind returns above, so only a value outside the enum reaches this and gives an
    // empty text.
    return {};
}

}  // namespace norv::VPNCredentials
