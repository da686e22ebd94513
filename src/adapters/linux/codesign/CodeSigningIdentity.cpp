#include "adapters/linux/codesign/CodeSigningIdentity.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace norv {

Expected<CodeSigningIdentity, std::string> CodeSigningIdentity::load(const std::filesystem::path& keyFile,
                                                                     const std::filesystem::path& certificatesFile) {
    ERR_clear_error();
    CodeSigningIdentity identity;
    {
        BioPointer file(BIO_new_file(keyFile.c_str(), "r"));
        if (!file) return unexpected("the key " + keyFile.string() + " cannot be read");
        identity.key.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
        if (!identity.key) return unexpected("the key " + keyFile.string() + " is not a PEM private key");
    }
    BioPointer file(BIO_new_file(certificatesFile.c_str(), "r"));
    if (!file) return unexpected("the certificates " + certificatesFile.string() + " cannot be read");
    identity.certificate.reset(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    if (!identity.certificate)
        return unexpected("the certificates " + certificatesFile.string() + " hold no PEM certificate");
    identity.intermediates.reset(sk_X509_new_null());
    while (X509Pointer intermediate{PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)}) {
        if (sk_X509_push(identity.intermediates.get(), intermediate.get()) <= 0)
            return unexpected(std::string("out of memory"));
        intermediate.release();
    }
    ERR_clear_error();
    if (X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1) {
        ERR_clear_error();
        return unexpected("the key " + keyFile.string() + " does not belong to the first certificate of " +
                          certificatesFile.string());
    }
    return identity;
}

}  // namespace norv
