// Random (version 4) UUIDs and their upper-case 8-4-4-4-12 text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

class Uuid {
public:
    // 122 random bits from the system's secure generator; stops the program if that generator
    // fails, as a guessable identifier has no safe stand-in.
    static Uuid random();
    // Accepts the 8-4-4-4-12 hexadecimal text in either letter case.
    static std::optional<Uuid> parse(std::string_view text);
    std::string uuidString() const;  // upper case
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace norv
