// The signing identities the code-signature tests and benchmarks sign with, made once per
// program and written as PEM files (key, and certificate chain leaf first) into a temporary
// folder that lives as long as the program.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/TemporaryFolder.h"

namespace norv {

class TestSigningIdentities {
public:
    struct Files {
        std::filesystem::path key;
        std::filesystem::path certificates;
    };

    // The extensions the requirement text names for a Developer ID chain.
    static constexpr std::string_view developerIdCaOid = "1.2.840.113635.100.6.2.6";
    static constexpr std::string_view developerIdApplicationOid = "1.2.840.113635.100.6.1.13";
    static constexpr std::string_view otherTeam = "OTHERTEAM1";

    static const TestSigningIdentities& shared();

    // Trusted root, Developer ID intermediate, leaf of the maker's team (the build's team) with
    // the Developer ID application extension and code signing as its use.
    Files developerId;
    // The same chain with a leaf of otherTeam, and with a leaf that names no team.
    Files otherTeamDeveloperId;
    Files withoutTeam;
    // The maker's team below the trusted root, but without either Developer ID extension.
    Files plainTeam;
    // Shaped like developerId, below a root that is not trusted.
    Files untrustedRoot;
    // The maker's team and extensions, but a leaf meant for TLS servers only, or expired.
    Files serverAuthenticationOnly;
    Files expired;
    // A notary below the trusted notary root, and one below another root.
    Files notary;
    Files untrustedNotary;

    std::filesystem::path trustedRoots;  // PEM of the trusted code-signing root
    std::filesystem::path notaryRoots;   // PEM of the trusted notary root

private:
    TestSigningIdentities();
    TemporaryFolder folder_;
};

}  // namespace norv
