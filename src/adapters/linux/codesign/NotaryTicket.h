// The stapled notarization ticket: a detached CMS signature by a notary's certificate over the
// SHA-256 of a bundle's manifest (the 32 bytes), so a ticket vouches for exactly one sealed
// content and signing identifier.
#pragma once

#include "adapters/linux/codesign/CertificateTrust.h"
#include "foundation/Bytes.h"
#include "foundation/Expected.h"

namespace norv::NotaryTicket {

Expected<Bytes, std::string> make(ByteView manifest, EVP_PKEY* notaryKey, X509* notaryCertificate,
                                  STACK_OF(X509) * intermediates);

// Success when the ticket was signed for this manifest by a certificate that chains to one of
// the notary anchors; else the reason.
Expected<void, std::string> verify(ByteView ticket, ByteView manifest, const CertificateTrust& notaries);

}  // namespace norv::NotaryTicket
