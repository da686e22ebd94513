/*
 * Gives every session it builds the same task record, so a test reads all requests from one list
 * whichever session made them. The shared session is built once, with no delegate or queue, and
 * lives as long as the factory; the others belong to their callers, since only weak pointers to
 * them stay here.
 */
#include "support/FakeHttpSessionFactory.h"

#include <utility>

namespace norv {

FakeHttpSessionFactory::FakeHttpSessionFactory(std::filesystem::path temporaryFolder)
    : temporaryFolder_(std::move(temporaryFolder)), record_(std::make_shared<FakeHttpSession::TaskRecord>()),
      shared_(std::make_shared<FakeHttpSession>(HttpSessionConfiguration{}, nullptr, nullptr, /*isShared=*/true,
                                                temporaryFolder_, record_)) {}

std::shared_ptr<HttpSession> FakeHttpSessionFactory::shared() {
    return shared_;
}

std::shared_ptr<HttpSession> FakeHttpSessionFactory::makeSession(const HttpSessionConfiguration& configuration,
                                                                 std::shared_ptr<HttpDownloadDelegate> delegate,
                                                                 MainQueue* delegateQueue) {
    auto session = std::make_shared<FakeHttpSession>(configuration, std::move(delegate), delegateQueue,
                                                     /*isShared=*/false, temporaryFolder_, record_);
    sessions_.push_back(session);
    return session;
}

std::vector<std::shared_ptr<FakeHttpSession>> FakeHttpSessionFactory::sessions() const {
    std::vector<std::shared_ptr<FakeHttpSession>> alive;
    // A released session stays as a null entry, so indexes keep matching the order of creation:
    // two sessions made and the first released gives {null, second}.
    for (const auto& weak : sessions_) alive.push_back(weak.lock());
    return alive;
}

std::shared_ptr<FakeHttpTask> FakeHttpSessionFactory::lastTask() const {
    return record_->empty() ? nullptr : record_->back();
}

}  // namespace norv
