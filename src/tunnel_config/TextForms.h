// The one string form of each case of a closed vocabulary, kept in declaration order so that the
// same table gives the all-values list.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace norv {

template <typename Case, std::size_t Count>
struct TextForms {
    std::array<std::pair<Case, std::string_view>, Count> entries;

    constexpr std::string_view text(Case value) const {
        for (const auto& [entryCase, entryText] : entries) {
            if (entryCase == value) return entryText;
        }
        return {};
    }

    // Exact match only: no trimming, no case folding, no aliases.
    constexpr std::optional<Case> value(std::string_view text) const {
        for (const auto& [entryCase, entryText] : entries) {
            if (entryText == text) return entryCase;
        }
        return std::nullopt;
    }

    template <typename Enumeration>
    std::vector<Enumeration> all() const {
        std::vector<Enumeration> values;
        values.reserve(Count);
        for (const auto& entry : entries) values.emplace_back(entry.first);
        return values;
    }
};

}  // namespace norv
