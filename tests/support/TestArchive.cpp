/*
 * Runs bsdtar as a child process, waits for it, and turns a failed start or an unsuccessful exit
 * into an exception.
 */
#include "support/TestArchive.h"

#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace norv::TestArchive {

void zip(const std::filesystem::path& archive, const std::filesystem::path& folder,
         const std::vector<std::string>& items, const std::vector<std::string>& renames) {
    std::vector<std::string> arguments{"/usr/bin/bsdtar", "-c", "--format", "zip", "-f", archive.string()};
    for (const auto& rename : renames) {
        arguments.push_back("-s");
        arguments.push_back(rename);
    }
    // -C comes before the items because bsdtar applies it to the names that follow it.
    arguments.push_back("-C");
    arguments.push_back(folder.string());
    arguments.insert(arguments.end(), items.begin(), items.end());
    std::vector<char*> argv;
    // These pointers refer into arguments, so that list must be complete by now: a later push_back
    // could move the strings.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("bsdtar could not make " + archive.string());
    }
}

}  // namespace norv::TestArchive
