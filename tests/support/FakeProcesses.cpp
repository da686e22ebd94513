/*
 * Answers process questions from what a test has set and records the calls made. One mutex guards
 * the answers, the spawn result and the records, so a test may change them while other threads
 * ask.
 */
#include "support/FakeProcesses.h"

namespace norv {

ProcessProbe FakeProcesses::probe(ProcessIdentifier process) const {
    std::lock_guard lock(mutex_);
    ++probeCounts_[process];
    auto found = probes_.find(process);
    // The lookup uses find, so asking about an unset process adds no entry to probes_.
    return found == probes_.end() ? ProcessProbe::running : found->second;
}

Expected<ProcessIdentifier, int> FakeProcesses::spawnDetached(const std::filesystem::path& executable,
                                                              const std::vector<std::string>& arguments) {
    std::lock_guard lock(mutex_);
    // Recorded whatever the result, so a start set to fail still shows up in spawns().
    spawns_.push_back({executable, arguments});
    return spawnResult_;
}

void FakeProcesses::setProbe(ProcessIdentifier process, ProcessProbe answer) {
    std::lock_guard lock(mutex_);
    probes_[process] = answer;
}

void FakeProcesses::setSpawnResult(Expected<ProcessIdentifier, int> result) {
    std::lock_guard lock(mutex_);
    spawnResult_ = std::move(result);
}

std::vector<FakeProcesses::Spawn> FakeProcesses::spawns() const {
    std::lock_guard lock(mutex_);
    return spawns_;
}

int FakeProcesses::probeCount(ProcessIdentifier process) const {
    std::lock_guard lock(mutex_);
    auto found = probeCounts_.find(process);
    return found == probeCounts_.end() ? 0 : found->second;
}

}  // namespace norv
