// Compose-e-mail through `xdg-email`, which hands recipient, subject and body to the user's
// mail program. The service exists when the tool is installed and a mailto handler is set;
// the arguments go to the tool as an argument vector, never through a shell.
//
// Threading: main thread only.
#pragma once

#include "platform/SharingServices.h"

namespace norv {

class XdgEmailSharingServices final : public SharingServices {
public:
    std::shared_ptr<SharingService> composeEmail() override;
};

}  // namespace norv
