/*
 * Looks up the subject's unit and the presence of an extension through OpenSSL, answering none or
 * false when the lookup or a conversion fails.
 */
#include "adapters/linux/codesign/SigningCertificate.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/objects.h>

namespace norv::SigningCertificate {

std::optional<std::string> organizationalUnit(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1) : -1;
    if (index < 0) return std::nullopt;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* text = nullptr;
    const int length = data ? ASN1_STRING_to_UTF8(&text, data) : -1;
    // A negative length means failure; otherwise OpenSSL allocated the buffer, which is copied and
    // then freed here.
    if (length < 0) return std::nullopt;
    std::string unit(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    OPENSSL_free(text);
    return unit;
}

bool hasExtension(X509* certificate, std::string_view objectIdentifier) {
    const std::string dotted(objectIdentifier);
    // The 1 admits only the dotted numeric form, not OpenSSL's names; text that does not parse
    // gives null and so false.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(dotted.c_str(), 1), ASN1_OBJECT_free);
    return object && X509_get_ext_by_OBJ(certificate, object.get(), -1) >= 0;
}

}  // namespace norv::SigningCertificate
