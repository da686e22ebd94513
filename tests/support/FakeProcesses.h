// Processes a test sets: this process's identifier, the probe answer per process (running
// unless set), and detached starts that are recorded and answer as the test chose. Safe from
// any thread.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/Processes.h"

namespace norv {

class FakeProcesses final : public Processes {
public:
    struct Spawn {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
    };

    explicit FakeProcesses(ProcessIdentifier current = 4711) : current_(current) {}

    ProcessIdentifier currentProcessIdentifier() const override { return current_; }
    ProcessProbe probe(ProcessIdentifier process) const override;
    Expected<ProcessIdentifier, int> spawnDetached(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& arguments) override;

    void setProbe(ProcessIdentifier process, ProcessProbe answer);
    // The next starts give this identifier (default 5000), or fail with the error number.
    void setSpawnResult(Expected<ProcessIdentifier, int> result);
    std::vector<Spawn> spawns() const;
    int probeCount(ProcessIdentifier process) const;

private:
    ProcessIdentifier current_;
    mutable std::mutex mutex_;
    std::map<ProcessIdentifier, ProcessProbe> probes_;
    mutable std::map<ProcessIdentifier, int> probeCounts_;
    Expected<ProcessIdentifier, int> spawnResult_ = 5000;
    std::vector<Spawn> spawns_;
};

}  // namespace norv
