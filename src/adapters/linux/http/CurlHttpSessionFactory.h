// The HTTP port over libcurl: every session's transfers share one multi handle and its worker
// thread. TLS peers are verified against the system's trust store.
//
// Destroying the factory ends every transfer without callbacks; destroy it outside the
// callbacks of its sessions.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/HttpSessionFactory.h"

namespace norv {

class CurlEngine;

class CurlHttpSessionFactory final : public HttpSessionFactory {
public:
    // Downloads write their temporary files into `temporaryFolder`.
    explicit CurlHttpSessionFactory(std::filesystem::path temporaryFolder = std::filesystem::temp_directory_path());
    ~CurlHttpSessionFactory() override;
    CurlHttpSessionFactory(const CurlHttpSessionFactory&) = delete;
    CurlHttpSessionFactory& operator=(const CurlHttpSessionFactory&) = delete;

    std::shared_ptr<HttpSession> shared() override;
    std::shared_ptr<HttpSession> makeSession(const HttpSessionConfiguration& configuration,
                                             std::shared_ptr<HttpDownloadDelegate> delegate = nullptr,
                                             MainQueue* delegateQueue = nullptr) override;

private:
    const std::filesystem::path temporaryFolder_;
    const std::shared_ptr<CurlEngine> engine_;
    const std::shared_ptr<HttpSession> shared_;
};

}  // namespace norv
