/*
 * Builds HTTP sessions that all run on one engine, started with the factory and stopped with it.
 */
#include "adapters/linux/http/CurlHttpSessionFactory.h"

#include <utility>

#include "adapters/linux/http/CurlEngine.h"
#include "adapters/linux/http/CurlSession.h"
#include "adapters/linux/http/CurlSessionCore.h"

namespace norv {

// The shared session is built from `temporaryFolder_` and `engine_`, so those two members must
// stay declared before `shared_`. It has no delegate and no delegate queue.
CurlHttpSessionFactory::CurlHttpSessionFactory(std::filesystem::path temporaryFolder)
    : temporaryFolder_(std::move(temporaryFolder)), engine_(CurlEngine::start()),
      shared_(std::make_shared<CurlSession>(
          engine_, std::make_shared<CurlSessionCore>(HttpSessionConfiguration{}, temporaryFolder_, nullptr, nullptr,
                                                     /*isShared=*/true))) {}

CurlHttpSessionFactory::~CurlHttpSessionFactory() {
    // Letting go of `engine_` would not end the worker, because its thread holds a reference to
    // the engine; only an explicit stop ends the loop.
    engine_->stop();
}

std::shared_ptr<HttpSession> CurlHttpSessionFactory::shared() {
    return shared_;
}

std::shared_ptr<HttpSession> CurlHttpSessionFactory::makeSession(const HttpSessionConfiguration& configuration,
                                                                 std::shared_ptr<HttpDownloadDelegate> delegate,
                                                                 MainQueue* delegateQueue) {
    auto core = std::make_shared<CurlSessionCore>(configuration, temporaryFolder_, std::move(delegate), delegateQueue,
                                                  /*isShared=*/false);
    return std::make_shared<CurlSession>(engine_, std::move(core));
}

}  // namespace norv
