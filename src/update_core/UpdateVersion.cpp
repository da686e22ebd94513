/*
 * Reads version text into numeric components and an optional label, then orders, hashes and prints
 * such versions. parse cuts the trimmed text from the back: first what follows "+", then the label
 * after the first "-", and what remains is split into components. compare goes through the
 * components first and turns to comparePreRelease only when they tie and both sides have a label.
 * identifiers and numericValue decide what a label means for the ordering and for hash alike,
 * which keeps the two in agreement when either helper changes.
 */
#include "update_core/UpdateVersion.h"

#include <algorithm>
#include <charconv>

#include "foundation/Text.h"

namespace norv {
namespace {

constexpr std::size_t maximumComponents = 4;
// Leading zeros count too, so the ten digits of 0000000001 are refused. Nine digits reach
// 999999999 at most, which is why parse can read a component without checking for overflow.
constexpr std::size_t maximumComponentDigits = 9;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isLabelCharacter(char c) {
    return isAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// Keeps empty pieces and returns at least one: "1..2" gives "1", "" and "2", and empty text gives
// one empty piece. parse relies on this to refuse stray dots. The pieces are views into `text`,
// which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The label's identifiers as the comparison sees them: empty ones dropped.
std::vector<std::string_view> identifiers(std::string_view label) {
    std::vector<std::string_view> pieces = split(label, '.');
    std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });
    return pieces;
}

// An identifier is numeric when all of it reads as a signed 64-bit decimal integer (an
// optional "-", then digits); too many digits make it text.
std::optional<std::int64_t> numericValue(std::string_view identifier) {
    std::int64_t value = 0;
    const char* end = identifier.data() + identifier.size();
    const auto [stop, error] = std::from_chars(identifier.data(), end, value);
    // from_chars stops at the first character it cannot use, so the end must be reached as well:
    // "1a" stops after the 1 and stays text, while "01" reads as 1 and "-5" as -5.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::weak_ordering orderOf(std::strong_ordering ordering) { return ordering; }

// A 64-bit mixer (the finaliser of splitmix64), enough to spread the fed values.
class Hasher {
public:
    void feed(std::uint64_t value) {
        // The previous state enters each step, so the order of feeding matters. The sums wrap, as
        // unsigned arithmetic does.
        state_ ^= value + 0x9E3779B97F4A7C15ull + (state_ << 6) + (state_ >> 2);
        state_ = mix(state_);
    }
    void feed(std::string_view text) {
        feed(static_cast<std::uint64_t>(text.size()));
        // std::hash promises equal results only within one run of the program, so the final value
        // must not be stored or sent elsewhere.
        feed(static_cast<std::uint64_t>(std::hash<std::string_view>{}(text)));
    }
    std::size_t value() const { return static_cast<std::size_t>(state_); }

private:
    static std::uint64_t mix(std::uint64_t x) {
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    std::uint64_t state_ = 0;
};

}  // namespace

std::optional<UpdateVersion> UpdateVersion::parse(std::string_view text) {
    const std::string trimmed = Text::trimmingWhitespaceAndNewlines(text);
    // A view into `trimmed`, as are the pieces cut from it below. The label has to outlive this
    // call and is therefore copied into a string.
    std::string_view rest = trimmed;
    // Build metadata goes first, so a "-" inside it never starts a label.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) rest = rest.substr(0, plus);

    std::optional<std::string> label;
    // The first "-" splits, so 1.0-rc-1 has the label "rc-1". A "-" with nothing after it makes
    // the whole text invalid.
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        const std::string_view labelText = rest.substr(dash + 1);
        if (labelText.empty() || !std::all_of(labelText.begin(), labelText.end(), isLabelCharacter))
            return std::nullopt;
        label = std::string(labelText);
        rest = rest.substr(0, dash);
    }

    const std::vector<std::string_view> pieces = split(rest, '.');
    if (pieces.size() > maximumComponents) return std::nullopt;
    std::vector<std::int64_t> components;
    components.reserve(pieces.size());
    for (std::string_view piece : pieces) {
        if (piece.empty() || piece.size() > maximumComponentDigits ||
            !std::all_of(piece.begin(), piece.end(), isAsciiDigit))
            return std::nullopt;
        std::int64_t value = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
        components.push_back(value);
    }
    return UpdateVersion(std::move(components), std::move(label));
}

// Components are printed from their values and the label as it was read, so 01.2-rc.01 comes out
// as 1.2-rc.01.
std::string UpdateVersion::description() const {
    std::string text;
    for (std::size_t i = 0; i < components_.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(components_[i]);
    }
    if (preRelease_) text += "-" + *preRelease_;
    return text;
}

std::size_t UpdateVersion::hash() const {
    // Everything fed here must be what the comparison compares, so that versions it calls the
    // same hash alike: the components padded to four, and the label as its non-empty
    // identifiers with numeric ones fed by value (rc.01 and rc.1, a..b and a.b).
    Hasher hasher;
    hasher.feed(std::uint64_t{maximumComponents});
    for (std::size_t i = 0; i < maximumComponents; ++i)
        hasher.feed(static_cast<std::uint64_t>(i < components_.size() ? components_[i] : 0));
    // A label made only of dots has no identifiers but still ranks below no label at all, so its
    // presence is fed separately from the count.
    hasher.feed(std::uint64_t{preRelease_ ? 1u : 0u});
    if (preRelease_) {
        const std::vector<std::string_view> parts = identifiers(*preRelease_);
        hasher.feed(static_cast<std::uint64_t>(parts.size()));
        for (std::string_view identifier : parts) {
            if (const std::optional<std::int64_t> number = numericValue(identifier)) {
                // The 0 or 1 ahead of each identifier keeps numbers apart from text, as the
                // comparison does.
                hasher.feed(std::uint64_t{0});
                hasher.feed(static_cast<std::uint64_t>(*number));
            } else {
                hasher.feed(std::uint64_t{1});
                hasher.feed(identifier);
            }
        }
    }
    return hasher.value();
}

std::weak_ordering UpdateVersion::compare(const UpdateVersion& a, const UpdateVersion& b) {
    const std::size_t count = std::max(a.components_.size(), b.components_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t left = i < a.components_.size() ? a.components_[i] : 0;
        const std::int64_t right = i < b.components_.size() ? b.components_[i] : 0;
        if (left != right) return orderOf(left <=> right);
    }
    // With equal components, the version without a label is the later one: 1.2 is greater than
    // 1.2.0-rc.1.
    if (!a.preRelease_ && !b.preRelease_) return std::weak_ordering::equivalent;
    if (!a.preRelease_) return std::weak_ordering::greater;
    if (!b.preRelease_) return std::weak_ordering::less;
    return comparePreRelease(*a.preRelease_, *b.preRelease_);
}

std::weak_ordering UpdateVersion::comparePreRelease(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> left = identifiers(a);
    const std::vector<std::string_view> right = identifiers(b);
    if (left.empty()) return right.empty() ? std::weak_ordering::equivalent : std::weak_ordering::less;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (i >= right.size()) return std::weak_ordering::greater;
        const std::optional<std::int64_t> leftNumber = numericValue(left[i]);
        const std::optional<std::int64_t> rightNumber = numericValue(right[i]);
        if (leftNumber && rightNumber) {
            if (*leftNumber != *rightNumber) return orderOf(*leftNumber <=> *rightNumber);
        } else if (leftNumber) {
            // A number ranks below text, whatever its value: 1.0-99 comes before 1.0-rc.
            return std::weak_ordering::less;
        } else if (rightNumber) {
            return std::weak_ordering::greater;
        } else if (left[i] != right[i]) {
            // Text is compared by character code, so case counts: "RC" comes before "beta" because
            // capitals have the lower codes.
            return orderOf(left[i] <=> right[i]);
        }
    }
    // All identifiers of the left label have matched by now, so only extra ones on the right can
    // decide: rc comes before rc.1.
    return orderOf(left.size() <=> right.size());
}

}  // namespace norv
