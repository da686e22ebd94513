/*
 * Loads certificates from a PEM file into an OpenSSL store and checks other certificates against
 * it. load builds the store once, and each verify makes its own context over it. issuerChain needs
 * no store: it only puts carried certificates in order, and whether a chain holds is for verify to
 * say. The OpenSSL error queue is cleared around the calls, so that one step does not report an
 * error left by another.
 */
#include "adapters/linux/codesign/CertificateTrust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace norv {
namespace {

// Deeper chains than this are not made by any issuer this system trusts.
constexpr std::size_t maximumChainLength = 8;

}  // namespace

Expected<CertificateTrust, std::string> CertificateTrust::load(const std::filesystem::path& pemFile) {
    ERR_clear_error();
    BioPointer file(BIO_new_file(pemFile.c_str(), "r"));
    if (!file) return unexpected("the trust settings " + pemFile.string() + " cannot be read");
    X509StorePointer store(X509_STORE_new());
    if (!store) return unexpected(std::string("out of memory"));
    int count = 0;
    while (X509Pointer certificate{PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)}) {
        // The store takes its own reference, so the one held by certificate is released on each
        // turn.
        if (X509_STORE_add_cert(store.get(), certificate.get()) != 1) {
            return unexpected("the trust settings " + pemFile.string() +
                              " cannot be used: " + takeOpenSslError("a certificate was refused"));
        }
        ++count;
    }
    // The reader ends at the file's end with a "no start line" error; anything else is damage.
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    if (last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE) {
        return unexpected("the trust settings " + pemFile.string() + " hold a damaged certificate");
    }
    if (count == 0) return unexpected("the trust settings " + pemFile.string() + " hold no certificate");
    // Lets a chain end at any certificate in the store; by default OpenSSL wants a self-signed one
    // at the end.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return CertificateTrust(std::move(store));
}

Expected<void, std::string> CertificateTrust::verify(X509* certificate, STACK_OF(X509) * carried, Use use) const {
    ERR_clear_error();
    if (use == Use::codeSigning) {
        const auto flags = X509_get_extension_flags(certificate);
        // A certificate without the extension is not limited in its uses, so only one that has it
        // and lacks the bit is refused.
        if ((flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0) {
            return unexpected(std::string("it is not meant for code signing"));
        }
        if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) == 0) {
            return unexpected(std::string("it is not meant for digital signatures"));
        }
    }
    X509StoreContextPointer context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store_.get(), certificate, carried) != 1) {
        return unexpected(takeOpenSslError("the certificate chain cannot be checked"));
    }
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        ERR_clear_error();
        return unexpected(std::string(X509_verify_cert_error_string(error)));
    }
    return {};
}

std::vector<X509*> CertificateTrust::issuerChain(X509* certificate, STACK_OF(X509) * carried) {
    std::vector<X509*> chain{certificate};
    // The limit also ends the walk when certificates name each other as issuers: A issued by B and
    // B by A stops at 8 entries.
    while (chain.size() < maximumChainLength) {
        X509* current = chain.back();
        if (X509_check_issued(current, current) == X509_V_OK) break;  // self-issued: the top
        X509* issuer = nullptr;
        for (int i = 0; carried != nullptr && i < sk_X509_num(carried); ++i) {
            X509* candidate = sk_X509_value(carried, i);
            // X509_check_issued compares names and key identifiers, not the signature. The first
            // match in carried order is taken, and without one the chain ends here.
            if (X509_cmp(candidate, current) != 0 && X509_check_issued(candidate, current) == X509_V_OK) {
                issuer = candidate;
                break;
            }
        }
        if (issuer == nullptr) break;
        chain.push_back(issuer);
    }
    return chain;
}

}  // namespace norv
