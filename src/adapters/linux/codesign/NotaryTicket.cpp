/*
 * Ties both directions to the same digest: make signs the manifest's hash, and verify checks the
 * ticket against a freshly computed one before it takes the signer found there to the notary
 * anchors.
 */
#include "adapters/linux/codesign/NotaryTicket.h"

#include "adapters/linux/codesign/CmsDetachedSignature.h"
#include "foundation/Digest.h"

namespace norv::NotaryTicket {

Expected<Bytes, std::string> make(ByteView manifest, EVP_PKEY* notaryKey, X509* notaryCertificate,
                                  STACK_OF(X509) * intermediates) {
    return CmsDetachedSignature::sign(Sha256::hash(manifest), notaryKey, notaryCertificate, intermediates);
}

Expected<void, std::string> verify(ByteView ticket, ByteView manifest, const CertificateTrust& notaries) {
    auto signer = CmsDetachedSignature::verify(ticket, Sha256::hash(manifest));
    if (!signer) return unexpected("the notarization ticket is not valid for this seal: " + signer.error());
    // A valid signature shows only who signed; whether that signer counts as a notary is decided
    // here.
    auto trusted = notaries.verify(signer->certificate.get(), signer->carried.get(), CertificateTrust::Use::any);
    if (!trusted) return unexpected("the notarization ticket is not by a trusted notary: " + trusted.error());
    return {};
}

}  // namespace norv::NotaryTicket
