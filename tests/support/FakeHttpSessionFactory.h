// A test double of the HTTP port: it records the sessions and tasks the code under test makes
// and lets the test complete each task with a response, a body or an error, or drive a
// download's progress and finish (see FakeHttpTask).
//
// The factory keeps every task, and with it what the task holds, until the factory goes; it
// holds sessions only weakly, so that a test can see a session released. Threading: the test
// thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/HttpSessionFactory.h"
#include "support/FakeHttpSession.h"
#include "support/FakeHttpTask.h"

namespace norv {

class FakeHttpSessionFactory final : public HttpSessionFactory {
public:
    // Finished downloads are written into `temporaryFolder`.
    explicit FakeHttpSessionFactory(std::filesystem::path temporaryFolder);

    std::shared_ptr<HttpSession> shared() override;
    std::shared_ptr<HttpSession> makeSession(const HttpSessionConfiguration& configuration,
                                             std::shared_ptr<HttpDownloadDelegate> delegate = nullptr,
                                             MainQueue* delegateQueue = nullptr) override;

    // Sessions made with makeSession, in order; none for one already destroyed.
    std::vector<std::shared_ptr<FakeHttpSession>> sessions() const;
    std::size_t sessionsMade() const { return sessions_.size(); }
    const std::shared_ptr<FakeHttpSession>& sharedSession() const { return shared_; }
    // Every task of every session, in the order made; the last one, or none.
    const std::vector<std::shared_ptr<FakeHttpTask>>& tasks() const { return *record_; }
    std::shared_ptr<FakeHttpTask> lastTask() const;

private:
    const std::filesystem::path temporaryFolder_;
    const std::shared_ptr<FakeHttpSession::TaskRecord> record_;
    const std::shared_ptr<FakeHttpSession> shared_;
    std::vector<std::weak_ptr<FakeHttpSession>> sessions_;
};

}  // namespace norv
