// The finishing step: a copy of the updater started with "--finish" from a staging folder. It
// waits for the application to quit, moves the installed bundle aside and the unpacked one into
// its place, checks it there, relaunches the application and waits for the new application to
// take the result file away, which is how it shows that it started. Any failure after the old
// bundle was moved puts the old bundle back and relaunches it. Every outcome is recorded in the
// result file.
//
// Threading: one thread; every wait polls or blocks through the environment's blocking clock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_core/UpdateResult.h"
#include "updater/UpdaterEnvironment.h"

namespace norv {

class FinishStep {
public:
    // Records one step: logged with "finish: " and kept in the record's log.
    using Note = std::function<void(const std::string& text)>;

    static constexpr Seconds quitTimeout{60};
    static constexpr Seconds reportTimeout{60};
    static constexpr Seconds relaunchTimeout{30};
    static constexpr Seconds stopTimeout{10};
    static constexpr Seconds pollInterval{0.2};
    static constexpr std::string_view quarantineAttribute = "com.apple.quarantine";

    static constexpr int exitSuccess = 0;
    static constexpr int exitFailure = 1;
    static constexpr int exitBadArguments = 2;

    explicit FinishStep(UpdaterEnvironment& environment) : environment_(environment) {}

    // The arguments after "--finish": caller pid, new bundle, installed bundle, result file, old
    // version, new version, staging folder (more are ignored). The exit status out.
    int main(const std::vector<std::string>& arguments);

    // True when the process is gone (an identifier below 1 counts as gone).
    bool waitForExit(ProcessIdentifier process, Seconds timeout);
    // The number of items below `under` (itself included) that lost the quarantine attribute.
    int stripQuarantine(const std::filesystem::path& under);
    // A failure text, or none when the swapped-in bundle may stay.
    std::optional<std::string> checkInPlace(const std::filesystem::path& bundle, const std::filesystem::path& replacing,
                                            const std::string& expectedVersion, const Note& note);
    // Whether the record was written (pretty-printed, sorted keys, atomically).
    bool write(const UpdateResult& record, const std::filesystem::path& to);
    // The launched process, or none.
    std::optional<ProcessIdentifier> relaunch(const std::filesystem::path& bundle, const Note& note);
    // A failure text, or none once the new application has taken the result file.
    std::optional<std::string> awaitReport(const std::filesystem::path& resultFile,
                                           std::optional<ProcessIdentifier> from, Seconds timeout);
    void stopCopies(const std::filesystem::path& bundle, const Note& note);
    // Removes what earlier steps whose process is gone left half done beside the destination
    // (the hidden ".new-" and ".partial-" items of its name), when the destination holds a bundle.
    void removeLeftovers(const std::filesystem::path& destination, const Note& note);

    // A signed 32-bit decimal with an optional leading "+" or "-", nothing else.
    static std::optional<ProcessIdentifier> parseProcessIdentifier(std::string_view text);
    // ["a", "b"]: each argument quoted, with quotes, backslashes and control characters escaped.
    static std::string printedForm(const std::vector<std::string>& arguments);

private:
    struct Swap;
    int swap(Swap& swap);
    void rollBack(Swap& swap);

    UpdaterEnvironment& environment_;
};

}  // namespace norv
