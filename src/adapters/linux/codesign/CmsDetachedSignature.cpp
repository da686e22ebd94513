/*
 * Makes and checks signatures through OpenSSL's CMS functions, reporting every failure as text.
 * Each direction empties OpenSSL's error queue first, so a description taken from it can't come
 * from an earlier call. Checking runs from cheap to costly: the bytes must decode, have the right
 * shape and name one signer before any cryptography is done. The certificates are taken out only
 * after that has succeeded.
 */
#include "adapters/linux/codesign/CmsDetachedSignature.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/objects.h>

namespace norv::CmsDetachedSignature {

Expected<Bytes, std::string> sign(ByteView content, EVP_PKEY* key, X509* certificate, STACK_OF(X509) * intermediates) {
    ERR_clear_error();
    // OpenSSL memory buffers take their length as an int, so a larger size would be cut short by
    // the conversion.
    if (content.size() > INT_MAX) return unexpected(std::string("the content is too large to sign"));
    auto input = memoryBio(content);
    // CMS_BINARY stops OpenSSL from turning line feeds into CR LF before hashing. verify passes
    // the same flag, and both must agree or the digests differ.
    CmsPointer cms(CMS_sign(certificate, key, intermediates, input.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    if (!cms) return unexpected(takeOpenSslError("the signature could not be made"));
    BioPointer output(BIO_new(BIO_s_mem()));
    if (!output || i2d_CMS_bio(output.get(), cms.get()) != 1) {
        return unexpected(takeOpenSslError("the signature could not be encoded"));
    }
    return bioContents(output.get());
}

Expected<Signer, std::string> verify(ByteView signature, ByteView content) {
    ERR_clear_error();
    if (signature.size() > INT_MAX || content.size() > INT_MAX)
        return unexpected(std::string("the signed data is too large"));
    auto input = memoryBio(signature);
    CmsPointer cms(d2i_CMS_bio(input.get(), nullptr));
    if (!cms) {
        ERR_clear_error();
        return unexpected(std::string("the signature cannot be decoded"));
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        return unexpected(std::string("the signature is not a signed-data structure"));
    }
    if (CMS_is_detached(cms.get()) != 1) return unexpected(std::string("the signature carries its own content"));
    const auto* signerInfos = CMS_get0_SignerInfos(cms.get());
    if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) != 1) {
        return unexpected(std::string("the signature does not have exactly one signer"));
    }
    auto data = memoryBio(content);
    // Trust in the signer's certificate is decided against the trust settings separately, as a
    // requirement; here only the cryptographic binding to the content counts.
    if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        return unexpected(std::string("the signature does not match the content"));
    }
    // OpenSSL fills in the signers' certificates during a successful CMS_verify, so this can't
    // move above it. The returned stack is ours to free, but the certificates in it still belong
    // to cms.
    BorrowedX509StackPointer signers(CMS_get0_signers(cms.get()));
    X509* signerCertificate = signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
    Signer signer{sharedCertificate(signerCertificate), X509StackPointer(CMS_get1_certs(cms.get()))};
    if (!signer.certificate) return unexpected(std::string("the signature does not carry its signer's certificate"));
    // With no certificates to return, CMS_get1_certs gives null; an empty stack spares callers
    // that case.
    if (!signer.carried) signer.carried.reset(sk_X509_new_null());
    return signer;
}

}  // namespace norv::CmsDetachedSignature
