// A menu command target that enables every item and records the actions performed, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/MenuCommandTarget.h"

namespace norv {

class RecordingMenuTarget final : public MenuCommandTarget {
public:
    void performAction(std::string_view actionName) override { performed.emplace_back(actionName); }
    bool validateMenuItem(MenuItem&) override { return true; }
    std::vector<std::string> performed;
};

}  // namespace norv
