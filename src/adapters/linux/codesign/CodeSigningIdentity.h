// A private key with its certificate and the intermediate certificates that lead from it towards
// a root: what a seal or a notarization ticket is signed with.
#pragma once

#include <filesystem>
#include <string>

#include "adapters/linux/codesign/OpenSslHandles.h"
#include "foundation/Expected.h"

namespace norv {

struct CodeSigningIdentity {
    PrivateKeyPointer key;
    X509Pointer certificate;
    X509StackPointer intermediates;

    // The key from one PEM file; the certificate (first) and its intermediates from another. Fails
    // with a description when a file cannot be read or the key does not belong to the certificate.
    static Expected<CodeSigningIdentity, std::string> load(const std::filesystem::path& keyFile,
                                                           const std::filesystem::path& certificatesFile);
};

}  // namespace norv
