/*
 * Builds the file actions, attributes, arguments and environment for posix_spawn, starts the child
 * and, in a separate call, reaps it. The file actions run in the child in the order they were
 * added: standard streams first, then further descriptors, then the closing of what lies above
 * them. Errors travel as error numbers.
 */
#include "adapters/linux/process/ProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace norv {
namespace {

// Frees what posix_spawn needs on every path out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // Set only after the matching init succeeds, since destroying an object that was never
    // initialised is undefined.
    bool actionsReady = false;
    bool attributesReady = false;
    ~SpawnSetup() {
        if (actionsReady) posix_spawn_file_actions_destroy(&actions);
        if (attributesReady) posix_spawnattr_destroy(&attributes);
    }
};

// An entry without "=" counts as a name as a whole, because substr then runs to the end.
std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Inherited entries whose name occurs in `extra` are left out, so no name appears twice on their
// account: with "A=1" inherited and "A=2" added, the child sees only "A=2".
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& added : extra) replaced = replaced || variableName(added) == variableName(text);
        if (!replaced) entries.push_back(text);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// The result points into `texts`, which must stay alive and unchanged while it is used. The
// closing null pointer marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

int placeStandard(posix_spawn_file_actions_t& actions, int descriptor, int number) {
    if (descriptor < 0) {
        return posix_spawn_file_actions_addopen(&actions, number, "/dev/null", number == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // With equal numbers no action is needed, as the child inherits the stream; otherwise dup2
    // makes a copy without the close-on-exec flag.
    return descriptor == number ? 0 : posix_spawn_file_actions_adddup2(&actions, descriptor, number);
}

}  // namespace

Expected<pid_t, int> spawnProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  const SpawnOptions& options) {
    SpawnSetup setup;
    if (int error = posix_spawn_file_actions_init(&setup.actions)) return unexpected(error);
    setup.actionsReady = true;
    if (int error = posix_spawnattr_init(&setup.attributes)) return unexpected(error);
    setup.attributesReady = true;

    // A descriptor handed over under its own number would keep its close-on-exec flag through
    // dup2, so such descriptors are first moved out of the way.
    std::vector<int> moved;
    // Closes this process's duplicates on every return, the failing ones included. After a
    // successful spawn the child already has its own copies.
    struct CloseMoved {
        std::vector<int>& descriptors;
        ~CloseMoved() {
            for (int descriptor : descriptors) ::close(descriptor);
        }
    } closeMoved{moved};
    int error = placeStandard(setup.actions, options.standardInput, 0);
    if (!error) error = placeStandard(setup.actions, options.standardOutput, 1);
    if (!error) error = placeStandard(setup.actions, options.standardError, 2);
    int highest = 2;
    for (auto [descriptor, number] : options.descriptors) {
        if (error) break;
        if (descriptor == number) {
            // The duplicate gets a number of 64 or above, so it differs from a lower target and
            // the dup2 below really copies, which clears close-on-exec.
            descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 64);
            if (descriptor < 0) return unexpected(errno);
            moved.push_back(descriptor);
        }
        error = posix_spawn_file_actions_adddup2(&setup.actions, descriptor, number);
        highest = std::max(highest, number);
    }
    // Added last, because closing earlier would take away descriptors the dup2 actions still read
    // from. With targets 3 and 4, closing starts at 5.
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, highest + 1);
    if (error) return unexpected(error);

    // A blocked or ignored signal would otherwise stay so across exec; the empty mask and the
    // default actions undo both.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    // The mask and default set stored above take effect only when their flags are set.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    if (int failed = posix_spawnattr_setflags(&setup.attributes, flags)) return unexpected(failed);

    // posix_spawn wants pointers to mutable characters, hence copies. The first argument becomes
    // the child's argv[0]; the executable's path is not added here.
    std::vector<std::string> argumentCopies = arguments;
    std::vector<std::string> environmentCopies = childEnvironment(options.environment);
    auto argv = pointers(argumentCopies);
    auto envp = pointers(environmentCopies);
    pid_t child = 0;
    // The error number is the return value itself, not errno.
    if (int failed = posix_spawn(&child, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())) {
        return unexpected(failed);
    }
    return child;
}

int waitForChild(pid_t child) {
    int status = 0;
    // A signal handled by this thread can interrupt the wait without the child having ended, so
    // EINTR waits again. Other failures, such as no such child, give -1.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return -1;
}

}  // namespace norv
