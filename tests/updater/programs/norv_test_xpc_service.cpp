// A service for tests of XPC over sockets, started by its client from the client's bundle. It
// exports "EchoProtocol":
//   echo:reply:     replies "echo " + the argument
//   silence:reply:  replies without a text
//   crash:reply:    ends the process without replying
//   pid:reply:      replies with the caller's process identifier as the connection sees it
//   hold:reply:     never replies
// When its bundle holds Contents/Resources/requirement, the connection requires that text of
// the caller, and a caller passes only when its signature check succeeds; the check passes for
// every bundle here, so only a caller outside any bundle is refused.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/xpc/UnixSocketXpc.h"

using namespace norv;

namespace {

class AcceptingCodeSigning final : public CodeSigning {
public:
    StaticCodeResult createStaticCode(const std::filesystem::path&, CodeSigningFlags) override {
        return {CodeSigningStatus::success, std::make_unique<StaticCode>()};
    }
    RequirementResult createRequirement(std::string_view, CodeSigningFlags) override {
        return {CodeSigningStatus::success, std::make_unique<CodeRequirement>()};
    }
    ValidityResult checkValidity(const StaticCode&, CodeSigningFlags, const CodeRequirement*) override { return {}; }
    SigningInformationResult copySigningInformation(const StaticCode&, CodeSigningFlags) override { return {}; }
    std::optional<std::string> errorMessage(OSStatus) override { return std::nullopt; }
};

class Echo final : public XpcExportedObject {
public:
    explicit Echo(ProcessIdentifier caller) : caller_(caller) {}
    void invoke(std::string_view selector, std::string argument, XpcReply reply) override {
        if (selector == "echo:reply:") reply("echo " + argument);
        if (selector == "silence:reply:") reply(std::nullopt);
        if (selector == "crash:reply:") ::_exit(3);
        if (selector == "pid:reply:") reply(std::to_string(caller_));
        if (selector == "hold:reply:") held_.push_back(std::move(reply));
    }

private:
    ProcessIdentifier caller_;
    std::vector<XpcReply> held_;
};

class Delegate final : public XpcListenerDelegate {
public:
    explicit Delegate(std::optional<std::string> requirement) : requirement_(std::move(requirement)) {}
    bool shouldAcceptNewConnection(XpcListener&, std::shared_ptr<XpcConnection> connection) override {
        if (requirement_) connection->setCodeSigningRequirement(*requirement_);
        connection->setExportedInterface({"EchoProtocol", {"echo:reply:", "silence:reply:", "crash:reply:", "pid:reply:", "hold:reply:"}});
        connection->setExportedObject(std::make_shared<Echo>(connection->processIdentifier()));
        connection->resume();
        return true;
    }

private:
    std::optional<std::string> requirement_;
};

}  // namespace

int main() {
    const LinuxBundle bundle;
    std::optional<std::string> requirement;
    if (std::ifstream in(bundle.bundlePath() / "Contents" / "Resources" / "requirement"); in) {
        requirement = std::string(std::istreambuf_iterator<char>(in), {});
    }
    AcceptingCodeSigning codeSigning;
    UnixSocketXpc xpc(bundle.bundlePath(), codeSigning);
    auto delegate = std::make_shared<Delegate>(requirement);
    auto listener = xpc.serviceListener();
    listener->setDelegate(delegate);
    listener->resume();
    return 0;
}
