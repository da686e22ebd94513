// A key and certificate made at test time, with the OpenSSL API: a self-signed root, or a
// certificate issued by another identity with the subject, extensions and uses a test chooses.
// Keys are P-256, quick to make; nothing here is ever written outside a test's own folders.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norv {

class TestSigningIdentity {
public:
    struct Options {
        std::string commonName;
        std::optional<std::string> organizationalUnit;
        bool certificateAuthority = false;
        // Dotted object identifiers of extra, non-critical extensions (with an ASN.1 NULL value).
        std::vector<std::string> extensionOids;
        // Extended key usage in OpenSSL's configuration form ("codeSigning"); none leaves it out.
        std::optional<std::string> extendedKeyUsage = "codeSigning";
        // Validity relative to now, in seconds.
        long notBeforeOffset = -3600;
        long notAfterOffset = 30L * 24 * 3600;
        // The names a server certificate holds, in OpenSSL's configuration form ("IP:127.0.0.1").
        std::optional<std::string> subjectAlternativeName = std::nullopt;
    };

    static TestSigningIdentity root(const std::string& commonName);
    TestSigningIdentity issue(const Options& options) const;

    TestSigningIdentity(TestSigningIdentity&&) noexcept;
    TestSigningIdentity& operator=(TestSigningIdentity&&) noexcept;
    ~TestSigningIdentity();

    std::string keyPem() const;
    std::string certificatePem() const;
    // The certificates from this one up to (not including) the root, leaf first, as PEM.
    std::string chainPem() const;

private:
    struct State;
    explicit TestSigningIdentity(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace norv
