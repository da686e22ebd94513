// Trust anchors read from a PEM file of the deployment (the roots that code-signing chains must
// end in, or the notary's certificates), and the decision whether a certificate chains to one of
// them now. Every certificate in the file is an anchor, a root or not.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "adapters/linux/codesign/OpenSslHandles.h"
#include "foundation/Expected.h"

namespace norv {

class CertificateTrust {
public:
    enum class Use {
        codeSigning,  // a leaf that names its uses must name code signing and digital signatures
        any,
    };

    // Fails with a description when the file cannot be read or holds no certificate.
    static Expected<CertificateTrust, std::string> load(const std::filesystem::path& pemFile);

    // Success when certificate, helped by the carried intermediates, chains to an anchor with
    // every certificate valid at this moment; else the reason.
    Expected<void, std::string> verify(X509* certificate, STACK_OF(X509) * carried, Use use) const;

    // certificate, then its issuer among the carried certificates, then that one's issuer, and so
    // on: the order in which requirements count certificates (0 is the leaf). Borrowed pointers.
    static std::vector<X509*> issuerChain(X509* certificate, STACK_OF(X509) * carried);

private:
    explicit CertificateTrust(X509StorePointer store) : store_(std::move(store)) {}

    X509StorePointer store_;
};

}  // namespace norv
