// What the page is told about updates: a status and, where one is known, the version it is about.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update_core/UpdateVersion.h"

namespace norv {

struct UpdateState {
    enum class Status { idle, checking, current, available, installing, failed };

    Status status = Status::idle;
    std::optional<UpdateVersion> version;

    // Nothing has happened since start.
    static UpdateState idle() { return {}; }

    static std::string_view text(Status status);
    // Exactly one of the six texts, in its letter case; none for any other.
    static std::optional<Status> statusFromText(std::string_view text);

    // {"status": text} and, with a version, {"version": its text form}.
    std::map<std::string, std::string> page() const;

    // Versions compare by the version order, so 2.1 and 2.1.0 make equal states.
    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

}  // namespace norv
