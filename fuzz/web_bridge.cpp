// Arbitrary page messages into the script bridge, with a VPN manager on test doubles.
//
// The input is up to eight messages separated by the byte 0x1E (which JSON text never holds).
// Each message's first byte chooses the handler, the sending frame and its host and how the
// fetches it starts end; the rest is the JSON text, whose body is null when it does not read, as
// the web view hands it over. After the messages the queues are run and
// every fetch is answered. Beyond the sanitizers, every script the page is asked to run must be
// one page call whose argument reads back as JSON.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DeploymentSettings.h"
#include "foundation/Json.h"
#include "platform/HttpError.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakeWebViewFactory.h"
#include "support/FakeWebAuthenticationSessions.h"
#include "support/FakeWebView.h"
#include "support/VPNManagerTestRig.h"
#include "web/WebBridge.h"

namespace {

using namespace norv;

class SilentHaptics final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

std::string hostFor(std::uint8_t selector) {
    switch (selector % 6) {
    case 0: return std::string(DeploymentSettings::productionHost);
    case 1: return std::string(DeploymentSettings::stagingHost);
    case 2: return "other." + std::string(DeploymentSettings::stagingDomain);
    case 3: return "localhost";
    case 4: return "evil.example";
    default: return "";
    }
}

bool isOnePageCall(const std::string& script) {
    constexpr std::string_view prefix = "window.norv?.on";
    if (!script.starts_with(prefix) || !script.ends_with(");")) return false;
    const std::size_t open = script.find("?.(", prefix.size());
    if (open == std::string::npos) return false;
    const std::string argument = script.substr(open + 3, script.size() - open - 3 - 2);
    if (script.find("\xE2\x80\xA8") != std::string::npos || script.find("\xE2\x80\xA9") != std::string::npos) return false;
    if (script.find("</") != std::string::npos) return false;
    return argument.empty() || json::parse(argument).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    VPNManagerTestRig rig;
    rig.launch();
    rig.settle();
    auto http = std::make_shared<FakeHttpSessionFactory>("/tmp");
    auto controller = std::make_shared<FakeWebViewUserContentController>();
    auto view = std::make_shared<FakeWebView>(controller);
    auto bridge = WebBridge::create(
        {rig.queue, rig.log, rig.userDefaults, http, rig.bundle, std::make_shared<SilentHaptics>(), controller,
         NativeAuth::create({rig.queue, rig.bundle, http, std::make_shared<FakeWebAuthenticationSessions>(),
                             rig.windows, std::make_shared<FakeWebViewFactory>(), rig.workspace, nullptr, {}, {}})});
    bridge->webView = view;
    bridge->setVpn(rig.vpn);
    bridge->onOpenURL = [](const Url&) {};
    bridge->onUpdate = [](const std::string&) {};
    bridge->onDock = [](const nlohmann::json&) {};
    bridge->installScript(AppEnvironment::production());

    std::vector<std::uint8_t> fetchEndings;
    std::size_t start = 0;
    for (int message = 0; message < 8 && start < input.size(); ++message) {
        std::size_t end = input.find('\x1E', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view chunk = input.substr(start, end - start);
        start = end + 1;
        if (chunk.empty()) continue;
        const auto selector = static_cast<std::uint8_t>(chunk.front());
        // As the web view hands a message over: a body that does not read is null.
        nlohmann::json body = json::parse(chunk.substr(1)).value_or(nullptr);
        view->setUrl("https://" + hostFor(selector >> 3) + "/");
        const bool mainFrame = (selector & 0x04) == 0;
        const std::string_view handler = (selector & 0x02) ? WebBridge::logHandlerName : WebBridge::nativeHandlerName;
        const std::size_t tasksBefore = http->tasks().size();
        controller->post(handler, std::move(body), mainFrame, hostFor(selector));
        for (std::size_t task = tasksBefore; task < http->tasks().size(); ++task) fetchEndings.push_back(selector);
        if (selector & 0x01) bridge->setPageReady(false);
    }

    const auto& tasks = http->tasks();
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        const std::uint8_t ending = index < fetchEndings.size() ? fetchEndings[index] : 0;
        if (ending & 0x10) {
            tasks[index]->fail(HttpError::make(HttpError::timedOut, "The request timed out."));
        } else {
            tasks[index]->respond(tasks[index]->responseWith(200 + ending, {{"X-A", "1"}, {"x-a", "\xFF"}}),
                                  std::string(input.substr(0, ending)));
        }
    }
    rig.settle();
    view->finishEvaluations();

    for (const std::string& script : view->evaluatedScripts()) {
        if (!isOnePageCall(script)) __builtin_trap();
    }
    for (const std::string& script : bridge->pending()) {
        if (!isOnePageCall(script)) __builtin_trap();
    }
    return 0;
}
