/*
 * Decides when a feed read starts and what its result leads to. ask records the strongest reason
 * in reading and tells the caller whether to start a read; read clears that reason, updates state
 * and returns the next step. Once an install is decided, installing makes ask refuse requests
 * until installStopped or installFailed clears it.
 */
#include "update_core/UpdateFlow.h"

#include <algorithm>

namespace norv {

using Status = UpdateState::Status;

std::optional<UpdateFlow::Reason> UpdateFlow::reason(std::int64_t rawValue) {
    // Checked before the cast: the reasons run from 0 to 3 without a gap, so -1 and 4 give none.
    if (rawValue < static_cast<int>(Reason::automatic) || rawValue > static_cast<int>(Reason::install))
        return std::nullopt;
    return static_cast<Reason>(rawValue);
}

bool UpdateFlow::ask(Reason reason) {
    if (installing) return false;
    if (reason == Reason::install) {
        // A failed page or menu read leaves no version behind, so an install request is refused
        // here until another read finds one.
        if (!state.version) return false;
        if (state.status != Status::available && state.status != Status::failed) return false;
        state.status = Status::installing;
    }
    const std::optional<Reason> old = reading;
    // A menu request (2) joining an automatic read (0) raises it to menu; a page request (1)
    // joining an install read (3) leaves install, so the state keeps its version.
    reading = old ? std::max(*old, reason) : reason;
    // A page or menu read keeps showing "checking" however many requests join it.
    if (reading == Reason::page || reading == Reason::menu) state = UpdateState{Status::checking, std::nullopt};
    return !old;
}

std::pair<UpdateFlow::Reason, UpdateFlow::Next> UpdateFlow::read(const std::optional<UpdateInfo>& info,
                                                                 const UpdateVersion& current, bool runsHere,
                                                                 bool pageDraws) {
    const Reason served = reading.value_or(Reason::automatic);
    reading.reset();

    if (info) {
        if (info->isNewer(current) && runsHere) {
            if (served == Reason::install) {
                installing = true;
                state = UpdateState{Status::installing, info->version};
                return {served, Next::install(*info)};
            }
            state = UpdateState{Status::available, info->version};
            return {served, pageDraws ? Next::nothing() : Next::offer(*info)};
        }
        state = UpdateState{Status::current, std::nullopt};
        return {served, Next::nothing()};
    }

    switch (served) {
    case Reason::page:
    case Reason::menu:
        state = UpdateState{Status::failed, std::nullopt};
        break;
    case Reason::install:
        // Only the status changes: the version kept from the offer lets ask accept another install
        // request.
        state.status = Status::failed;
        break;
    case Reason::automatic:
        // A failed automatic check is silent.
        break;
    }
    return {served, Next::nothing()};
}

void UpdateFlow::installStarts(const UpdateInfo& info) {
    installing = true;
    state = UpdateState{Status::installing, info.version};
}

void UpdateFlow::installStopped() {
    installing = false;
    state.status = Status::available;
}

void UpdateFlow::installFailed() {
    installing = false;
    state.status = Status::failed;
}

}  // namespace norv
