// An update controller over test doubles, on virtual time: the running version 2.0.7 on
// macOS 15.0.0, no window, `pageDraws` and `pageReady` at their defaults, the states sent to the
// page recorded in `pageStates`, and helpers that answer the feed request and play the archive
// download.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Base64.h"
#include "foundation/Digest.h"
#include "platform/LocalNotificationCenter.h"
#include "support/CapturingLog.h"
#include "support/FakeAlerts.h"
#include "support/FakeApplication.h"
#include "support/FakeBundle.h"
#include "support/FakeFolders.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakeSystemInfo.h"
#include "support/FakeWindows.h"
#include "support/FakeXpc.h"
#include "support/InMemoryUserDefaultsProvider.h"
#include "support/ManualClock.h"
#include "support/ManualQueue.h"
#include "update_core/UpdateFeed.h"
#include "updates/UpdateController.h"

namespace norv {

// An archive of at least the feed's minimum size with the feed that announces it.
struct TestArchiveOffer {
    std::string version = "2.0.8";
    // The archive's name keeps three version components, whatever the version's text.
    std::string fileName = "NORV-2.0.8-arm64-mac.zip";
    std::string body;
    std::optional<std::string> minimumSystemVersion = "13.0";
    // The size the feed announces, when it is not the body's.
    std::optional<std::int64_t> announcedSize;

    std::string sha512Base64() const { return Base64::encode(Sha512::hash(asBytes(body))); }
    std::string feed() const {
        std::string text = "version: " + version + "\nfiles:\n  - url: " + fileName + "\n    sha512: " +
                           sha512Base64() + "\n    size: " + std::to_string(size()) + "\npath: " + fileName +
                           "\nsha512: " + sha512Base64() + "\n";
        if (minimumSystemVersion) text += "minimumSystemVersion: " + *minimumSystemVersion + "\n";
        return text;
    }
    std::int64_t size() const { return announcedSize.value_or(static_cast<std::int64_t>(body.size())); }
    std::string zipURL() const {
        return UpdateFeed::zipURL(UpdateFeed::feedURL(), *UpdateFeed::parse(feed()))->absoluteString();
    }

    static TestArchiveOffer of(std::string version, std::size_t size = 1048576) {
        TestArchiveOffer offer;
        offer.fileName = "NORV-" + version + "-arm64-mac.zip";
        offer.version = std::move(version);
        offer.body.resize(size);
        for (std::size_t i = 0; i < size; ++i) offer.body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
        return offer;
    }
};

class UpdateControllerRig : public ::testing::Test {
protected:
    using Reason = UpdateFlow::Reason;
    using Status = UpdateState::Status;

    UpdateControllerRig() {
        clock->follow(*queue);
        bundle->setInfoString("CFBundleShortVersionString", "2.0.7");
        makeController();
    }

    void makeController() {
        controller = UpdateController::create({queue, clock, log, userDefaults, folders, bundle, systemInfo,
                                               notifications, alerts, windows, application, http, xpc});
        controller->onChange = [this](const UpdateState& state) { pageStates.push_back(state); };
    }
    // A new run: the controller before it goes, and the log and the page start afresh.
    void newRun() {
        TearDown();
        log->clear();
        pageStates.clear();
        makeController();
    }

    void TearDown() override {
        // A download still under way ends once its owner is gone; its session lets go then.
        controller.reset();
        queue->runUntilIdle();
    }

    std::filesystem::path support() const { return *folders->applicationSupport(); }
    std::filesystem::path zipPath() const { return support() / "update.zip"; }

    // The feed request made last; fails the test when there is none.
    std::shared_ptr<FakeHttpTask> feedRequest() const {
        for (auto it = http->tasks().rbegin(); it != http->tasks().rend(); ++it) {
            if ((*it)->kind() == FakeHttpTask::Kind::data) return *it;
        }
        ADD_FAILURE() << "no feed request was made";
        return nullptr;
    }
    std::size_t feedRequestCount() const { return http->sharedSession()->tasks().size(); }
    void answerFeed(int status, const std::string& body) {
        if (auto task = feedRequest()) task->respond(status, body);
        queue->runUntilIdle();
    }

    // The archive download made last; fails the test when there is none.
    std::shared_ptr<FakeHttpTask> downloadTask() const {
        for (auto it = http->tasks().rbegin(); it != http->tasks().rend(); ++it) {
            if ((*it)->kind() == FakeHttpTask::Kind::download) return *it;
        }
        ADD_FAILURE() << "no download was made";
        return nullptr;
    }
    void finishDownload(const std::string& body, int status = 200) {
        if (auto task = downloadTask()) {
            task->progress(static_cast<std::int64_t>(body.size()), static_cast<std::int64_t>(body.size()));
            task->finish(status, body);
        }
        queue->runUntilIdle();
    }

    // A menu, page or automatic check that finds `offer`.
    void checkAndFind(Reason reason, const TestArchiveOffer& offer) {
        controller->read(reason);
        answerFeed(200, offer.feed());
    }

    std::vector<std::string> updateLines() const { return log->linesStartingWith("[update]"); }
    bool logged(const std::string& line) const {
        auto lines = log->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static UpdateState state(Status status, std::optional<std::string> version = std::nullopt) {
        return UpdateState{status, version ? UpdateVersion::parse(*version) : std::nullopt};
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<InMemoryUserDefaultsProvider> userDefaults = std::make_shared<InMemoryUserDefaultsProvider>();
    std::shared_ptr<InMemoryUserDefaults> defaults = userDefaults->standardSuite();
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    std::shared_ptr<FakeSystemInfo> systemInfo = std::make_shared<FakeSystemInfo>();
    std::shared_ptr<LocalNotificationCenter> notifications = std::make_shared<LocalNotificationCenter>(*queue);
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>(notifications.get(), false);
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folders->temporary());
    std::shared_ptr<FakeXpc> xpc = std::make_shared<FakeXpc>();
    std::shared_ptr<UpdateController> controller;
    std::vector<UpdateState> pageStates;
};

}  // namespace norv
