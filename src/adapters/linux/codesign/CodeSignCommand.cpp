#include "adapters/linux/codesign/CodeSignCommand.h"

#include <algorithm>
#include <map>
#include <optional>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSigningIdentity.h"

namespace norv::CodeSignCommand {
namespace {

constexpr std::string_view usage =
    "usage: norv-codesign --identifier <id> --key <key.pem> --certificates <chain.pem> "
    "[--notary-key <key.pem> --notary-certificate <chain.pem>] <bundle>";

struct Options {
    std::map<std::string, std::string> values;
    std::optional<std::string> bundle;
};

std::optional<Options> parsed(const std::vector<std::string>& arguments, std::ostream& err) {
    static const std::vector<std::string> known = {"--identifier", "--key", "--certificates", "--notary-key",
                                                   "--notary-certificate"};
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (argument.starts_with("--")) {
            if (std::find(known.begin(), known.end(), argument) == known.end()) {
                err << "norv-codesign: unknown option " << argument << "\n" << usage << "\n";
                return std::nullopt;
            }
            if (i + 1 == arguments.size() || options.values.count(argument) != 0) {
                err << "norv-codesign: " << argument << " needs one value\n" << usage << "\n";
                return std::nullopt;
            }
            options.values[argument] = arguments[++i];
        } else if (!options.bundle) {
            options.bundle = argument;
        } else {
            err << "norv-codesign: more than one bundle\n" << usage << "\n";
            return std::nullopt;
        }
    }
    const bool notaryKey = options.values.count("--notary-key") != 0;
    const bool notaryCertificate = options.values.count("--notary-certificate") != 0;
    if (!options.bundle || options.values.count("--identifier") == 0 || options.values.count("--key") == 0 ||
        options.values.count("--certificates") == 0 || notaryKey != notaryCertificate) {
        err << usage << "\n";
        return std::nullopt;
    }
    return options;
}

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const auto options = parsed(arguments, err);
    if (!options) return 2;
    const auto& values = options->values;
    const auto& bundle = *options->bundle;
    const unsigned threads = CmsCodeSigning::defaultHashingThreads();

    auto identity = CodeSigningIdentity::load(values.at("--key"), values.at("--certificates"));
    if (!identity) {
        err << "norv-codesign: " << identity.error() << "\n";
        return 1;
    }
    std::optional<CodeSigningIdentity> notary;
    if (values.count("--notary-key") != 0) {
        auto loaded = CodeSigningIdentity::load(values.at("--notary-key"), values.at("--notary-certificate"));
        if (!loaded) {
            err << "norv-codesign: " << loaded.error() << "\n";
            return 1;
        }
        notary = std::move(*loaded);
    }

    RecordedDigests sealedDigests;  // so that the staple does not read the bundle again
    if (auto sealed = CodeSealer::seal(bundle, values.at("--identifier"), &*identity, threads, &sealedDigests);
        !sealed) {
        err << "norv-codesign: " << bundle << ": " << sealed.error() << "\n";
        return 1;
    }
    out << "sealed " << bundle << " as " << values.at("--identifier") << "\n";
    if (notary) {
        if (auto stapled = CodeSealer::staple(bundle, *notary, threads, &sealedDigests); !stapled) {
            err << "norv-codesign: " << bundle << ": " << stapled.error() << "\n";
            return 1;
        }
        out << "stapled a notarization ticket to " << bundle << "\n";
    }
    return 0;
}

}  // namespace norv::CodeSignCommand
