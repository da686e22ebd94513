// A colour in the sRGB space with alpha, each component in 0...1, and the named colours the
// application draws with. The named system colours are those of the dark appearance, which the
// application uses throughout.
#pragma once

namespace norv {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    // Two thirds of white.
    static constexpr Color lightGray() { return {2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1}; }
    static constexpr Color systemRed() { return {1.0, 69.0 / 255.0, 58.0 / 255.0, 1}; }

    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace norv
