#include "adapters/linux/httpmodule/ModuleHttpSessionFactory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "adapters/linux/httpmodule/HttpModule.h"
#include "adapters/linux/httpmodule/UnavailableHttpSession.h"

namespace norv {
namespace {

// Every task of its sessions fails with the one reason.
class UnavailableHttpSessionFactory final : public HttpSessionFactory {
public:
    explicit UnavailableHttpSessionFactory(std::string reason)
        : reason_(std::move(reason)), shared_(UnavailableHttpSession::make(reason_, nullptr, nullptr)) {}
    std::shared_ptr<HttpSession> shared() override { return shared_; }
    std::shared_ptr<HttpSession> makeSession(const HttpSessionConfiguration&, std::shared_ptr<HttpDownloadDelegate> delegate,
                                             MainQueue* delegateQueue) override {
        return UnavailableHttpSession::make(reason_, std::move(delegate), delegateQueue);
    }

private:
    std::string reason_;
    std::shared_ptr<HttpSession> shared_;
};

}  // namespace

ModuleHttpSessionFactory::ModuleHttpSessionFactory(std::filesystem::path module, std::filesystem::path temporaryFolder,
                                                   std::shared_ptr<Log> log)
    : module_(std::move(module)), temporaryFolder_(std::move(temporaryFolder)), log_(std::move(log)) {
    // The module's TLS library is the process's OpenSSL, whose exit handler is registered when it
    // is first set up. Set up at the first request, that handler would run before the program's
    // longest-lived objects go, which end the HTTP thread, and the thread's TLS state would never
    // be freed. Its smallest setting up, now, registers the handler before those objects exist
    // (the fork handlers: no configuration is read, no algorithm loaded; a bare call does nothing).
    OPENSSL_init_crypto(OPENSSL_INIT_ATFORK, nullptr);
    moduleFile_ = ::open(module_.c_str(), O_RDONLY | O_CLOEXEC);
    if (moduleFile_ < 0) openFailure_ = std::strerror(errno);
}

ModuleHttpSessionFactory::~ModuleHttpSessionFactory() {
    if (moduleFile_ >= 0) ::close(moduleFile_);
}

HttpSessionFactory& ModuleHttpSessionFactory::made() {
    std::call_once(once_, [this] {
        std::string failure;
        // Kept loaded: its factory, sessions and their threads live until the process ends.
        const std::string opened = "/proc/self/fd/" + std::to_string(moduleFile_);
        if (moduleFile_ < 0) {
            failure = openFailure_;
        } else if (void* handle = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
            if (auto entry = reinterpret_cast<HttpModule::Entry>(dlsym(handle, HttpModule::entryName))) {
                try {
                    entry(temporaryFolder_.c_str(), &made_);
                } catch (const std::exception& error) {
                    failure = error.what();
                }
                if (!made_ && failure.empty()) failure = "it made no session factory";
            } else {
                failure = std::string("it has no entry ") + HttpModule::entryName;
            }
        } else {
            const char* error = dlerror();
            failure = error ? error : "dlopen failed";
        }
        if (moduleFile_ >= 0) ::close(std::exchange(moduleFile_, -1));
        if (made_) return;
        if (log_) log_->line("[http] the HTTP module " + module_.string() + " could not be loaded: " + failure +
                             "; every request fails");
        made_ = std::make_shared<UnavailableHttpSessionFactory>(unavailableText);
    });
    return *made_;
}

std::shared_ptr<HttpSession> ModuleHttpSessionFactory::shared() { return made().shared(); }

std::shared_ptr<HttpSession> ModuleHttpSessionFactory::makeSession(const HttpSessionConfiguration& configuration,
                                                                   std::shared_ptr<HttpDownloadDelegate> delegate,
                                                                   MainQueue* delegateQueue) {
    return made().makeSession(configuration, std::move(delegate), delegateQueue);
}

}  // namespace norv
