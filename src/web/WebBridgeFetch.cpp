// The guarded fetch: an HTTP request the page asks for, only towards the allowed hosts, in a
// session of its own that shares nothing with the web view; answered through `onFetch`.
#include "web/WebBridge.h"

#include <utility>

#include "foundation/DeploymentSettings.h"
#include "foundation/Text.h"
#include "platform/HttpError.h"
#include "web/PageCall.h"

namespace norv {
namespace {

constexpr double defaultTimeoutMilliseconds = 12000;

bool isAllowedFetchHost(const std::string& host) {
    return AppEnvironment::fetchHosts().contains(host) || AppEnvironment::isBelow(host, DeploymentSettings::stagingDomain);
}

HttpRequest makeRequest(Url url, const nlohmann::json& payload) {
    HttpRequest request(std::move(url));
    const auto method = payload.find("method");
    request.httpMethod = Text::uppercased(method != payload.end() && method->is_string() ? method->get<std::string>() : "GET");
    const auto timeout = payload.find("timeoutMs");
    const double milliseconds =
        timeout != payload.end() && timeout->is_number() ? timeout->get<double>() : defaultTimeoutMilliseconds;
    request.timeoutInterval = Seconds(milliseconds / 1000);
    request.cachePolicy = HttpCachePolicy::reloadIgnoringLocalCacheData;
    const auto headers = payload.find("headers");
    if (headers != payload.end() && headers->is_object()) {
        bool allText = true;
        for (const auto& field : headers->items()) allText = allText && field.value().is_string();
        // One value that is not text and no field is set at all.
        if (allText) {
            for (const auto& field : headers->items()) request.setValue(field.value().get<std::string>(), field.key());
        }
    }
    const auto body = payload.find("body");
    if (body != payload.end() && body->is_string()) {
        const ByteView bytes = asBytes(body->get_ref<const std::string&>());
        request.httpBody = Bytes(bytes.begin(), bytes.end());
    }
    return request;
}

nlohmann::json answerFor(const Expected<HttpDataResponse, PlatformError>& result) {
    if (!result) {
        const PlatformError& error = result.error();
        return {{"ok", false},
                {"error", error.localizedDescription + " (" + std::to_string(error.code) + ")"},
                {"timedOut", error.code == HttpError::timedOut}};
    }
    nlohmann::json headers = nlohmann::json::object();
    // Names equal after lower-casing: the later one wins.
    for (const auto& [name, value] : result->response.allHeaderFields) headers[Text::lowercased(name)] = value;
    std::string body = toString(result->data);
    if (!Text::isValidUtf8(body)) body.clear();
    return {{"ok", true}, {"status", result->response.statusCode}, {"headers", std::move(headers)}, {"body", std::move(body)}};
}

}  // namespace

void WebBridge::handleFetch(const nlohmann::json& payload) {
    const auto id = payload.find("id");
    const auto address = payload.find("url");
    std::optional<Url> url;
    if (address != payload.end() && address->is_string()) url = Url::parse(address->get<std::string>());
    if (id == payload.end() || !id->is_string() || !url || !url->host()) {
        log("[bridge] fetch: malformed request");
        return;
    }
    const std::string fetchId = id->get<std::string>();
    if (!isAllowedFetchHost(Text::lowercased(*url->host()))) {
        reply(weak_from_this(), *ports_.mainQueue, fetchId, {{"ok", false}, {"error", "host not allowed"}});
        return;
    }

    HttpRequest request = makeRequest(std::move(*url), payload);
    HttpSessionConfiguration configuration = HttpSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = *request.timeoutInterval;
    std::shared_ptr<HttpSession> session = ports_.httpSessions->makeSession(configuration);
    // The completion runs on the session's thread: it builds the page call there and touches the
    // bridge only on the main queue, and only while the bridge exists. It holds the session until
    // it has run.
    auto task = session->dataTask(
        request, [weak = weak_from_this(), mainQueue = ports_.mainQueue, session, fetchId](
                     Expected<HttpDataResponse, PlatformError> result) {
            reply(weak, *mainQueue, fetchId, answerFor(result));
            session->finishTasksAndInvalidate();
        });
    task->resume();
}

void WebBridge::reply(std::weak_ptr<WebBridge> bridge, MainQueue& mainQueue, const std::string& fetchId,
                      nlohmann::json answer) {
    answer["id"] = fetchId;
    mainQueue.async([bridge = std::move(bridge), script = PageCall::script("onFetch", answer)]() mutable {
        if (auto self = bridge.lock()) self->evaluate(std::move(script));
    });
}

}  // namespace norv
