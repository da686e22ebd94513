// What the checks read from a signing certificate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/x509.h>

namespace norv::SigningCertificate {

// The first organisational unit of the subject as UTF-8, the signer's team; none without one.
std::optional<std::string> organizationalUnit(X509* certificate);

// Whether the certificate carries an extension with the dotted object identifier.
bool hasExtension(X509* certificate, std::string_view objectIdentifier);

}  // namespace norv::SigningCertificate
