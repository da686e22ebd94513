// The node probe over a plain HTTP request: "GET <url>" in absolute form through the engine's
// HTTP inbound on 127.0.0.1. Any status below 500 is the destination's answer; 5xx is what the
// engine answers when its outbound fails, so it counts as a failure, as do a closed connection
// and no status line within the time-out.
//
// Threading: as NodeProbe; each probe runs on a thread of its own, which the next probe and the
// destructor end early and join.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "adapters/linux/system/FileDescriptor.h"
#include "provider/NodeProbe.h"

namespace norv {

class HttpNodeProbe final : public NodeProbe {
public:
    // None when the URL is not an absolute http URL with a host.
    static std::unique_ptr<HttpNodeProbe> create(const std::string& url);
    ~HttpNodeProbe() override;

    void probe(std::uint16_t httpInbound, Seconds timeout, Done done) override;

    const std::string& url() const { return url_; }

private:
    HttpNodeProbe(std::string url, std::string hostHeader);
    void endWorker();

    std::string url_;
    std::string hostHeader_;
    // The running probe's: readable once it is to end early.
    FileDescriptor cancel_;
    std::thread worker_;
};

}  // namespace norv
