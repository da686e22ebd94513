#include "updater/FinishStep.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <regex>
#include <system_error>
#include <utility>

#include "updater/FileOperations.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// "/Applications/NORV.app/" names the bundle "/Applications/NORV.app".
fs::path withoutFinalSeparator(fs::path path) {
    while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

// The error's reason with the paths of the move it stands for, rather than those of a hidden
// step in between.
std::string describe(const PlatformError& error, const fs::path& from, const fs::path& to) {
    return FileOperations::error(std::error_code(static_cast<int>(error.code), std::generic_category()), from, to)
        .localizedDescription;
}

bool somethingAt(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

void removeIgnoringErrors(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::optional<ProcessIdentifier> decimal(const std::string& digits) {
    ProcessIdentifier value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1) return std::nullopt;
    return value;
}

// The processes whose half-done work an item beside the destination is: a new bundle brought in
// (".NORV.app.new-<pid>"), or a copy not complete yet (".partial-<pid>-<n>" after either name).
std::vector<ProcessIdentifier> ownersOfLeftover(const std::string& name, const std::string& bundleName) {
    std::string escaped;
    for (const char c : bundleName) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    static const std::string digits = "([0-9]{1,10})";
    const std::regex pattern("\\.(?:" + escaped + "(?:\\.new-" + digits + ")?|\\." + escaped + "\\.new-" + digits +
                             ")(?:\\.partial-" + digits + "-[0-9]{1,10})?");
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) return {};
    std::vector<ProcessIdentifier> owners;
    for (std::size_t group = 1; group < match.size(); ++group) {
        if (!match[group].matched) continue;
        const auto owner = decimal(match[group].str());
        if (!owner) return {};
        owners.push_back(*owner);
    }
    // The bare hidden name with neither part is no leftover; nor is the unfinished name alone.
    if (owners.empty() || (match[2].matched && !match[3].matched)) return {};
    return owners;
}

}  // namespace

struct FinishStep::Swap {
    ProcessIdentifier caller = 0;
    fs::path newBundle;
    fs::path destination;
    fs::path resultFile;
    std::string toVersion;
    fs::path aside;
    fs::path incoming;  // beside the destination: the new bundle once it is on the same file system
    UpdateResult record;
    Note note;
};

std::optional<ProcessIdentifier> FinishStep::parseProcessIdentifier(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    ProcessIdentifier value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string FinishStep::printedForm(const std::vector<std::string>& arguments) {
    std::string printed = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) printed += ", ";
        printed += '"';
        for (const char c : arguments[i]) {
            switch (c) {
                case '"': printed += "\\\""; break;
                case '\\': printed += "\\\\"; break;
                case '\n': printed += "\\n"; break;
                case '\r': printed += "\\r"; break;
                case '\t': printed += "\\t"; break;
                case '\0': printed += "\\0"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                        char escaped[16];
                        std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                        printed += escaped;
                    } else {
                        printed += c;
                    }
            }
        }
        printed += '"';
    }
    return printed + "]";
}

int FinishStep::main(const std::vector<std::string>& arguments) {
    const auto caller = arguments.size() >= 7 ? parseProcessIdentifier(arguments[0]) : std::nullopt;
    if (!caller) {
        environment_.log.note("finish: bad arguments " + printedForm(arguments));
        return exitBadArguments;
    }
    Swap swap;
    swap.caller = *caller;
    swap.newBundle = arguments[1];
    swap.destination = withoutFinalSeparator(arguments[2]);
    swap.resultFile = arguments[3];
    swap.toVersion = arguments[5];
    const fs::path staging = arguments[6];
    const std::string hidden = "." + swap.destination.filename().string();
    const std::string process = std::to_string(environment_.processes.currentProcessIdentifier());
    swap.aside = swap.destination.parent_path() / (hidden + ".old-" + process);
    swap.incoming = swap.destination.parent_path() / (hidden + ".new-" + process);
    swap.record = UpdateResult(environment_.clock.now(), arguments[4], arguments[5], arguments[2]);
    swap.note = [this, &swap](const std::string& text) {
        environment_.log.note("finish: " + text);
        swap.record.log.push_back(text);
    };

    removeLeftovers(swap.destination, swap.note);
    const int status = this->swap(swap);

    swap.record.finishedAt = environment_.clock.now();
    write(swap.record, swap.resultFile);
    // The running executable lives inside the staging folder; removing it is safe on this
    // system, and a failure only leaves it to a later request's clean-up.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return status;
}

int FinishStep::swap(Swap& swap) {
    UpdateResult& record = swap.record;
    const auto fail = [&](std::string error) {
        record.ok = false;
        record.error = std::move(error);
        swap.note(*record.error);
    };
    const auto relaunchAfterRollBack = [&] {
        rollBack(swap);
        write(record, swap.resultFile);
        relaunch(swap.destination, swap.note);
        return exitFailure;
    };

    swap.note("waiting for pid " + std::to_string(swap.caller) + " to quit");
    if (!waitForExit(swap.caller, quitTimeout)) {
        fail("the app did not quit within 60 s; nothing was changed");
        return exitFailure;
    }

    // The old bundle is moved aside and the new one in by one exchange of the two paths, so that
    // the destination holds a whole bundle at every moment: first the new bundle is brought
    // beside the destination (between file systems it is copied under a hidden name and renamed
    // once complete), then the two change places.
    const auto untouched = [&](std::string error) {
        fail(std::move(error));
        removeIgnoringErrors(swap.incoming);
        write(record, swap.resultFile);
        relaunch(swap.destination, swap.note);
        return exitFailure;
    };
    removeIgnoringErrors(swap.incoming);  // left by a step that was killed with this same number
    if (auto staged = FileOperations::moveItem(swap.newBundle, swap.incoming); !staged) {
        return untouched("could not move the new bundle in: " + describe(staged.error(), swap.newBundle, swap.destination));
    }
    const std::string movedIn = "moved " + swap.newBundle.filename().string() + " to " + swap.destination.string();
    if (auto exchanged = FileOperations::exchangeItems(swap.incoming, swap.destination); exchanged) {
        // The old bundle is under the incoming name now; where it cannot take its aside name it stays there.
        if (!FileOperations::moveItem(swap.incoming, swap.aside)) swap.aside = swap.incoming;
        swap.note("moved the old bundle aside to " + swap.aside.filename().string());
        swap.note(movedIn);
    } else if (!FileOperations::cannotExchange(exchanged.error())) {
        return untouched("could not move the old bundle aside: " +
                         describe(exchanged.error(), swap.destination, swap.aside));
    } else {
        // A file system without exchange: the two moves, one after the other.
        if (auto moved = FileOperations::moveItem(swap.destination, swap.aside); !moved) {
            return untouched("could not move the old bundle aside: " + moved.error().localizedDescription);
        }
        swap.note("moved the old bundle aside to " + swap.aside.filename().string());
        if (auto moved = FileOperations::moveItem(swap.incoming, swap.destination); !moved) {
            fail("could not move the new bundle in: " + describe(moved.error(), swap.newBundle, swap.destination));
            removeIgnoringErrors(swap.incoming);
            return relaunchAfterRollBack();
        }
        swap.note(movedIn);
    }

    if (const int stripped = stripQuarantine(swap.destination); stripped > 0) {
        swap.note("removed the quarantine flag from " + std::to_string(stripped) + " items");
    }

    if (auto refused = checkInPlace(swap.destination, swap.aside, swap.toVersion, swap.note)) {
        fail(std::move(*refused));
        return relaunchAfterRollBack();
    }

    record.ok = true;
    if (!write(record, swap.resultFile)) {
        fail("could not write the report the new app reports in with");
        return relaunchAfterRollBack();
    }

    const auto launched = relaunch(swap.destination, swap.note);
    if (auto failure = awaitReport(swap.resultFile, launched, reportTimeout)) {
        stopCopies(swap.destination, swap.note);
        fail(std::move(*failure));
        return relaunchAfterRollBack();
    }

    swap.note("the new app reported in");
    if (auto removed = FileOperations::removeItem(swap.aside); removed) {
        swap.note("removed the old bundle");
    } else {
        swap.note("could not remove the old bundle at " + swap.aside.string() + ": " +
                  removed.error().localizedDescription);
    }
    return exitSuccess;
}

void FinishStep::removeLeftovers(const fs::path& destination, const Note& note) {
    // While the destination holds no bundle, what lies beside it may be the only copy.
    if (!somethingAt(destination)) return;
    const ProcessIdentifier self = environment_.processes.currentProcessIdentifier();
    const std::string bundleName = destination.filename().string();
    std::error_code listing;
    for (fs::directory_iterator it(destination.parent_path(), listing), end; !listing && it != end; it.increment(listing)) {
        const std::string name = it->path().filename().string();
        const auto owners = ownersOfLeftover(name, bundleName);
        if (owners.empty()) continue;
        const bool ownersGone = std::all_of(owners.begin(), owners.end(), [&](ProcessIdentifier owner) {
            return owner != self && environment_.processes.probe(owner) == ProcessProbe::noSuchProcess;
        });
        if (!ownersGone) continue;
        std::error_code code;
        fs::remove_all(it->path(), code);
        note(code ? "could not remove " + name + ", left by an update that did not finish: " + code.message()
                  : "removed " + name + ", left by an update that did not finish");
    }
}

void FinishStep::rollBack(Swap& swap) {
    const auto putBack = [&]() -> Expected<void, PlatformError> {
        if (!somethingAt(swap.destination)) return FileOperations::moveItem(swap.aside, swap.destination);
        // One exchange puts the old bundle back and the new one aside, where it is removed.
        auto exchanged = FileOperations::exchangeItems(swap.aside, swap.destination);
        if (exchanged) {
            removeIgnoringErrors(swap.aside);
            return exchanged;
        }
        if (!FileOperations::cannotExchange(exchanged.error())) {
            return unexpected(FileOperations::error(
                std::error_code(static_cast<int>(exchanged.error().code), std::generic_category()), swap.aside,
                swap.destination));
        }
        // Without exchange the new bundle makes way first, then the old one moves back.
        if (!FileOperations::moveItem(swap.destination, swap.incoming)) removeIgnoringErrors(swap.destination);
        auto moved = FileOperations::moveItem(swap.aside, swap.destination);
        removeIgnoringErrors(swap.incoming);
        return moved;
    };
    if (auto moved = putBack(); moved) {
        swap.note("put the old bundle back");
    } else {
        swap.note("could not put the old bundle back: " + moved.error().localizedDescription + "; it is at " +
                  swap.aside.string());
    }
}

}  // namespace norv
