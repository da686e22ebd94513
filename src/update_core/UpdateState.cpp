/*
 * Translates the update state into the strings the page receives, and status texts back into
 * statuses. One table serves both directions, so text and statusFromText stay inverse as long as
 * each status and each text appears once.
 */
#include "update_core/UpdateState.h"

#include <array>
#include <utility>

namespace norv {
namespace {

constexpr std::string_view statusKey = "status";
constexpr std::string_view versionKey = "version";

// The size is written out, so a new status needs both a row and a larger count; for a status
// without a row, text returns an empty view.
constexpr std::array<std::pair<UpdateState::Status, std::string_view>, 6> statusTexts{{
    {UpdateState::Status::idle, "idle"},
    {UpdateState::Status::checking, "checking"},
    {UpdateState::Status::current, "current"},
    {UpdateState::Status::available, "available"},
    {UpdateState::Status::installing, "installing"},
    {UpdateState::Status::failed, "failed"},
}};

}  // namespace

std::string_view UpdateState::text(Status status) {
    for (const auto& [value, text] : statusTexts)
        if (value == status) return text;
    return {};
}

std::optional<UpdateState::Status> UpdateState::statusFromText(std::string_view text) {
    for (const auto& [value, candidate] : statusTexts)
        if (candidate == text) return value;
    return std::nullopt;
}

std::map<std::string, std::string> UpdateState::page() const {
    std::map<std::string, std::string> form{{std::string(statusKey), std::string(text(status))}};
    if (version) form.emplace(std::string(versionKey), version->description());
    return form;
}

}  // namespace norv
