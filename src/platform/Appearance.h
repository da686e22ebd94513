// The two named appearances of the desktop's controls: light and dark.
#pragma once

#include <string_view>

namespace norv {

enum class AppearanceName { aqua, darkAqua };

// "NSAppearanceNameAqua" or "NSAppearanceNameDarkAqua", for log lines and tests.
constexpr std::string_view appearanceNameText(AppearanceName name) {
    return name == AppearanceName::darkAqua ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua";
}

}  // namespace norv
