// A detached CMS signature (DER) over bytes held elsewhere, by one signer whose certificate and
// intermediate certificates travel inside the signature. Verifying here proves that the signer's
// key signed exactly these bytes; whether the signer is trusted is CertificateTrust's question.
#pragma once

#include "adapters/linux/codesign/OpenSslHandles.h"
#include "foundation/Bytes.h"
#include "foundation/Expected.h"

namespace norv::CmsDetachedSignature {

// The certificates of a verified signature: the signer's and every certificate carried.
struct Signer {
    X509Pointer certificate;
    X509StackPointer carried;
};

Expected<Bytes, std::string> sign(ByteView content, EVP_PKEY* key, X509* certificate, STACK_OF(X509) * intermediates);

// Fails with a description when the bytes are not one detached signed-data structure with
// exactly one signer, or when its signature does not cover content.
Expected<Signer, std::string> verify(ByteView signature, ByteView content);

}  // namespace norv::CmsDetachedSignature
