/*
 * Builds one reference chain and variants that change its team, extensions, usage, validity or
 * root, then a pair of notary identities. All are issued in the constructor and saved as PEM, and
 * callers share the one finished object through its file paths. Only the roots meant to be trusted
 * are saved as files of their own, so the other chains have no trust anchor to offer.
 */
#include "support/TestSigningIdentities.h"

#include <string>

#include "foundation/DeploymentSettings.h"
#include "support/TestSigningIdentity.h"

namespace norv {

// The static local is built on the first call, and the language makes concurrent first calls wait
// for it.
const TestSigningIdentities& TestSigningIdentities::shared() {
    static const TestSigningIdentities identities;
    return identities;
}

TestSigningIdentities::TestSigningIdentities() {
    const std::string team(DeploymentSettings::team);
    const auto write = [this](const std::string& name, const TestSigningIdentity& identity) {
        return Files{folder_.write(name + ".key.pem", identity.keyPem()),
                     folder_.write(name + ".chain.pem", identity.chainPem())};
    };
    // Each call issues a new key and certificate, so the trusted and untrusted chains have
    // different intermediates with the same name.
    const auto developerIdIntermediate = [](const TestSigningIdentity& root) {
        TestSigningIdentity::Options options;
        options.commonName = "NORV Test Developer ID CA";
        options.certificateAuthority = true;
        options.extensionOids = {std::string(developerIdCaOid)};
        return root.issue(options);
    };
    const auto leafOptions = [&](std::optional<std::string> unit) {
        TestSigningIdentity::Options options;
        options.commonName = "NORV Test Application";
        options.organizationalUnit = std::move(unit);
        options.extensionOids = {std::string(developerIdApplicationOid)};
        return options;
    };

    const auto root = TestSigningIdentity::root("NORV Test Root");
    trustedRoots = folder_.write("trusted-roots.pem", root.certificatePem());
    // The chain files made from this intermediate hold two certificates, the leaf and then the
    // intermediate, without the root.
    const auto intermediate = developerIdIntermediate(root);
    developerId = write("developer-id", intermediate.issue(leafOptions(team)));
    otherTeamDeveloperId = write("other-team", intermediate.issue(leafOptions(std::string(otherTeam))));
    withoutTeam = write("without-team", intermediate.issue(leafOptions(std::nullopt)));

    auto serverOptions = leafOptions(team);
    serverOptions.extendedKeyUsage = "serverAuth";
    serverAuthenticationOnly = write("server-only", intermediate.issue(serverOptions));
    auto expiredOptions = leafOptions(team);
    // The window runs from 2,592,000 seconds (30 days) ago to 86,400 seconds (one day) ago, while
    // the issuing intermediate is still valid.
    expiredOptions.notBeforeOffset = -30L * 24 * 3600;
    expiredOptions.notAfterOffset = -24L * 3600;
    expired = write("expired", intermediate.issue(expiredOptions));

    TestSigningIdentity::Options plainIntermediate;
    plainIntermediate.commonName = "NORV Test Intermediate";
    plainIntermediate.certificateAuthority = true;
    auto plainLeaf = leafOptions(team);
    plainLeaf.extensionOids.clear();
    plainTeam = write("plain-team", root.issue(plainIntermediate).issue(plainLeaf));

    const auto otherRoot = TestSigningIdentity::root("Untrusted Test Root");
    untrustedRoot = write("untrusted-root", developerIdIntermediate(otherRoot).issue(leafOptions(team)));

    TestSigningIdentity::Options notaryOptions;
    notaryOptions.commonName = "NORV Test Notary";
    // Without this the certificate would carry the default codeSigning usage.
    notaryOptions.extendedKeyUsage = std::nullopt;
    const auto notaryRoot = TestSigningIdentity::root("NORV Test Notary Root");
    notaryRoots = folder_.write("notary-roots.pem", notaryRoot.certificatePem());
    // Issued straight from a root, so the chain file holds just the notary's own certificate.
    notary = write("notary", notaryRoot.issue(notaryOptions));
    untrustedNotary =
        write("untrusted-notary", TestSigningIdentity::root("Untrusted Notary Root").issue(notaryOptions));
}

}  // namespace norv
