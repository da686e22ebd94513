/*
 * Forks a child that asks to be traced and becomes the program, then lets it run from one system
 * call stop to the next. At each entry into a call, changesFileSystem() decides by call number,
 * and for opens by their flags, whether it counts. When the count reaches the wanted one, the
 * child is killed while it is still held at that entry. A count of 0 is never reached, so it lets
 * the program run to its end and gives the total.
 */
#include "KillAtFileChange.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norv {
namespace {

// Appending to a log changes no item's place or content that was there.
bool createsOrTruncates(unsigned long long flags) {
    // O_CREAT counts even when the file already exists, since the flags alone are looked at. With
    // O_APPEND added, the same open does not count.
    return (flags & (O_CREAT | O_TRUNC)) != 0 && (flags & O_APPEND) == 0;
}

bool changesFileSystem(const __ptrace_syscall_info& info) {
    const auto& arguments = info.entry.args;
    // The calls inside the conditional parts do not exist on every architecture; some have only
    // the forms ending in "at".
    switch (info.entry.nr) {
#ifdef SYS_rename
        case SYS_rename:
        case SYS_mkdir:
        case SYS_rmdir:
        case SYS_unlink:
        case SYS_symlink:
        case SYS_link:
        case SYS_chmod:
#endif
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_mkdirat:
        case SYS_unlinkat:
        case SYS_symlinkat:
        case SYS_linkat:
        case SYS_fchmod:
        case SYS_fchmodat:
        case SYS_copy_file_range:
            return true;
#ifdef SYS_open
        case SYS_open:
            return createsOrTruncates(arguments[1]);
        case SYS_creat:
            return true;
#endif
        case SYS_openat:
            return createsOrTruncates(arguments[2]);
        default:
            return false;
    }
}

}  // namespace

std::optional<TracedRun> runKillingAtChange(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment, int change) {
    // Everything the child needs is made before the fork: after it, only exec and ptrace run.
    std::vector<char*> argv;
    // argv and envp point into these strings, so they must stay alive and unchanged until the
    // child has called execve.
    std::string path = program.string();
    argv.push_back(path.data());
    std::vector<std::string> argumentCopies(arguments), environmentCopies(environment);
    for (auto& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environmentCopies) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // After PTRACE_TRACEME a successful execve stops the child with SIGTRAP, which the parent
        // waits for first. An exit instead means that tracing or execve failed.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        if (WIFEXITED(status)) return std::nullopt;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return std::nullopt;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);

    TracedRun run;
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) break;
        deliver = 0;
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status)) {
            run.exitStatus = WEXITSTATUS(status);
            return run;
        }
        if (WIFSIGNALED(status)) return run;
        if (!WIFSTOPPED(status)) continue;
        // PTRACE_O_TRACESYSGOOD adds 0x80 to the signal of system call stops. Other signals are
        // handed on at the next resume, except a plain SIGTRAP.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) continue;
        // Each call stops at its entry and again at its exit; only entries are counted, or every
        // change would count twice.
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && changesFileSystem(info) && ++run.changes == change) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) == child && !WIFSIGNALED(status) && !WIFEXITED(status)) {
            }
            run.killed = WIFSIGNALED(status);
            return run;
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return std::nullopt;
}

}  // namespace norv
