// The program's HTTP session factory, made on its first use: nothing at launch sends a request
// before the first page has loaded, and making it sets up the HTTP library and its TLS library
// (a thread, and a few megabytes of the TLS library read in).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/HttpSessionFactory.h"

namespace norv {

class LazyHttpSessionFactory final : public HttpSessionFactory {
public:
    explicit LazyHttpSessionFactory(std::function<std::shared_ptr<HttpSessionFactory>()> make);

    std::shared_ptr<HttpSession> shared() override;
    std::shared_ptr<HttpSession> makeSession(const HttpSessionConfiguration& configuration,
                                             std::shared_ptr<HttpDownloadDelegate> delegate = nullptr,
                                             MainQueue* delegateQueue = nullptr) override;

private:
    HttpSessionFactory& made();

    std::function<std::shared_ptr<HttpSessionFactory>()> make_;
    std::once_flag once_;
    std::shared_ptr<HttpSessionFactory> made_;
};

}  // namespace norv
