// A release version as the update road compares it: one to four numeric components and an
// optional pre-release label, ordered like Semantic Versioning with a few deliberate
// differences (missing components count as zero, leading zeros are ignored, empty label
// identifiers are ignored, "-" followed by digits is a negative number, build metadata is
// dropped when reading).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

class UpdateVersion {
public:
    // None for any text that is not a version; never throws.
    static std::optional<UpdateVersion> parse(std::string_view text);

    const std::vector<std::int64_t>& components() const { return components_; }
    const std::optional<std::string>& preRelease() const { return preRelease_; }

    // Components joined by ".", then "-" and the label when there is one.
    std::string description() const;

    // Equal for versions that compare the same (1.2 and 1.2.0, rc.01 and rc.1, a..b and a.b).
    std::size_t hash() const;

    friend bool operator==(const UpdateVersion& a, const UpdateVersion& b) {
        return compare(a, b) == std::weak_ordering::equivalent;
    }
    // Weak: versions that compare the same may still print differently (1.2 and 1.2.0).
    friend std::weak_ordering operator<=>(const UpdateVersion& a, const UpdateVersion& b) {
        return compare(a, b);
    }

private:
    UpdateVersion(std::vector<std::int64_t> components, std::optional<std::string> preRelease)
        : components_(std::move(components)), preRelease_(std::move(preRelease)) {}

    static std::weak_ordering compare(const UpdateVersion& a, const UpdateVersion& b);
    static std::weak_ordering comparePreRelease(std::string_view a, std::string_view b);

    std::vector<std::int64_t> components_;
    std::optional<std::string> preRelease_;
};

}  // namespace norv

template <>
struct std::hash<norv::UpdateVersion> {
    std::size_t operator()(const norv::UpdateVersion& version) const { return version.hash(); }
};
