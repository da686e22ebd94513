// The program's HTTP sessions, from the HTTP module of its bundle, loaded on the first call.
//
// Nothing at launch sends a request, and the module brings libcurl with its TLS, SSH, LDAP and
// RTMP libraries: some 5 MiB resident and a few milliseconds of every start. The module is
// loaded once and stays for the life of the process (its objects are handed out).
//
// The module is the one the bundle held at launch: its file is opened then, so a bundle replaced
// while the program runs (an update, an install) cannot hand it another version's module.
//
// A module that cannot be loaded is logged once: "[http] the HTTP module <path> could not be
// loaded: <reason>; every request fails", and every task then fails with `unavailableText`.
//
// Threading: every call from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/HttpSessionFactory.h"
#include "platform/Log.h"

namespace norv {

class ModuleHttpSessionFactory final : public HttpSessionFactory {
public:
    static constexpr const char* unavailableText = "the HTTP module could not be loaded";

    ModuleHttpSessionFactory(std::filesystem::path module, std::filesystem::path temporaryFolder,
                             std::shared_ptr<Log> log);
    ~ModuleHttpSessionFactory() override;
    ModuleHttpSessionFactory(const ModuleHttpSessionFactory&) = delete;
    ModuleHttpSessionFactory& operator=(const ModuleHttpSessionFactory&) = delete;

    std::shared_ptr<HttpSession> shared() override;
    std::shared_ptr<HttpSession> makeSession(const HttpSessionConfiguration& configuration,
                                             std::shared_ptr<HttpDownloadDelegate> delegate = nullptr,
                                             MainQueue* delegateQueue = nullptr) override;

private:
    HttpSessionFactory& made();

    std::filesystem::path module_;
    std::filesystem::path temporaryFolder_;
    std::shared_ptr<Log> log_;
    int moduleFile_ = -1;  // until the module is loaded
    std::string openFailure_;
    std::once_flag once_;
    std::shared_ptr<HttpSessionFactory> made_;
};

}  // namespace norv
