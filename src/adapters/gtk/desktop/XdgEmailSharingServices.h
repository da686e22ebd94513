// Compose-e-mail through `xdg-email`, which hands recipient, subject and body to the user's
// mail program. The service exists when the tool is installed and a mailto handler is set;
// the arguments go to the tool as an argument vector, never through a shell.
//
// The shell does not observe the outcome; when the tool cannot start or ends with a failure (no
// mail program or browser to take the message), a log line says so, as nothing shows on screen.
//
// Threading: main thread only; the tool's end is heard on the main context.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Log.h"
#include "platform/SharingServices.h"

namespace norv {

class XdgEmailSharingServices final : public SharingServices {
public:
    static constexpr std::string_view failedLinePrefix = "[support] no mail program took the message: ";

    // `tool` is found on the PATH unless it is a path; `log` may be none.
    explicit XdgEmailSharingServices(std::shared_ptr<Log> log = nullptr, std::string tool = "xdg-email");
    std::shared_ptr<SharingService> composeEmail() override;

private:
    std::shared_ptr<Log> log_;
    std::string tool_;
};

}  // namespace norv
