// The sign-in broker on test doubles: a virtual main queue, a bundle holding a Google client
// identifier, fake HTTP, fake web authentication sessions, fake sign-in windows and a random
// source whose bytes the test knows (or that fails on demand). Answers are collected in order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/HttpError.h"
#include "support/FakeBundle.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakeWebViewFactory.h"
#include "support/FakeWindows.h"
#include "support/FakeWebAuthenticationSessions.h"
#include "support/FakeWorkspace.h"
#include "support/ManualQueue.h"
#include "support/TemporaryFolder.h"
#include "web/NativeAuth.h"

namespace norv {

class NativeAuthFixture : public ::testing::Test {
protected:
    static constexpr const char* clientID = "1234-abcd.apps.googleusercontent.com";
    static constexpr const char* callbackScheme = "com.googleusercontent.apps.1234-abcd";
    static constexpr const char* nonce = "a-page-nonce-of-at-least-16";

    NativeAuthFixture() {
        bundle->setInfoString(NativeAuth::googleClientIDKey, clientID);
        auth = NativeAuth::create({queue, bundle, http, sessions, windows, webViews, workspace,
                                   [this](std::size_t count) -> std::optional<Bytes> {
                                       if (randomFails) return std::nullopt;
                                       Bytes bytes(count);
                                       for (auto& byte : bytes) byte = static_cast<std::uint8_t>(nextByte++);
                                       return bytes;
                                   },
                                   {}, {}});
        auth->origin = [this] { return origin; };
    }
    ~NativeAuthFixture() override {
        for (const auto& task : http->tasks()) {
            if (!task->isCompleted()) task->fail(HttpError::cancelledError());
        }
    }

    // Starts an attempt whose answers go to `answers`.
    void start(const std::string& provider, const std::string& pageNonce = nonce) {
        auth->start(provider, pageNonce, [this](const NativeAuth::Result& result) { answers.push_back(result); });
    }
    // Runs the queue and hands over what was answered since the last call.
    std::vector<nlohmann::json> takeAnswers() {
        queue->runUntilIdle();
        return std::exchange(answers, {});
    }
    static nlohmann::json failed(const std::string& provider, const std::string& error, const std::string& message) {
        return {{"provider", provider}, {"error", error}, {"message", message}};
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    TemporaryFolder folder;
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folder.path());
    std::shared_ptr<FakeWebAuthenticationSessions> sessions = std::make_shared<FakeWebAuthenticationSessions>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeWebViewFactory> webViews = std::make_shared<FakeWebViewFactory>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::optional<Url> origin = Url::parse("https://app.norv.example/");
    bool randomFails = false;
    int nextByte = 0;
    std::shared_ptr<NativeAuth> auth;
    std::vector<nlohmann::json> answers;
};

}  // namespace norv
