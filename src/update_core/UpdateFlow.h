// The update state machine: whether a request to check starts a feed read or joins the one
// under way, and what a finished read means (offer, install at once, or nothing). A plain
// value that performs no I/O and keeps no clock; used on the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "update_core/UpdateInfo.h"
#include "update_core/UpdateState.h"
#include "update_core/UpdateVersion.h"

namespace norv {

class UpdateFlow {
public:
    // Who asked; a larger value ranks higher, and a read ends as the highest it served.
    enum class Reason : int { automatic = 0, page = 1, menu = 2, install = 3 };
    static std::optional<Reason> reason(std::int64_t rawValue);

    // The step a finished read asks of the caller.
    class Next {
    public:
        enum class Kind { offer, install, nothing };
        static Next offer(UpdateInfo info) { return Next(Kind::offer, std::move(info)); }
        static Next install(UpdateInfo info) { return Next(Kind::install, std::move(info)); }
        static Next nothing() { return Next(Kind::nothing, std::nullopt); }

        Kind kind() const { return kind_; }
        const std::optional<UpdateInfo>& info() const { return info_; }  // offer, install

        friend bool operator==(const Next&, const Next&) = default;

    private:
        Next(Kind kind, std::optional<UpdateInfo> info) : kind_(kind), info_(std::move(info)) {}
        Kind kind_;
        std::optional<UpdateInfo> info_;
    };

    UpdateState state = UpdateState::idle();
    // None while no feed read runs; otherwise the highest reason the read under way serves.
    std::optional<Reason> reading;
    // From the decision to install until the install stops or fails.
    bool installing = false;

    UpdateFlow() = default;

    // True when the caller must start a new feed read; false when the request was refused or
    // joins the read under way.
    bool ask(Reason reason);
    // Ends the read under way with its parsed feed (none when the read or the parse failed).
    std::pair<Reason, Next> read(const std::optional<UpdateInfo>& info, const UpdateVersion& current, bool runsHere,
                                 bool pageDraws);

    void installStarts(const UpdateInfo& info);
    // The user cancelled or postponed the install.
    void installStopped();
    void installFailed();
};

}  // namespace norv
