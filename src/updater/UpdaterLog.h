// The updater's only log. Every message goes to the system log, to standard output and, with a
// time stamp and the process identifier, to "updater.log" in the updater's folder, where it
// outlives the service and the finishing step (whose standard output leads nowhere).
//
// One per process, made by the program's entry and shared by everything in it. `note` may be
// called from any thread; file lines from one process never interleave.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/Date.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Log.h"
#include "platform/Processes.h"
#include "platform/SystemLog.h"

namespace norv {

class UpdaterLog {
public:
    // The system log channel: the application's bundle identifier and the update category.
    static constexpr std::string_view subsystem = "com.brenhold.norv";
    static constexpr std::string_view category = "update";
    static constexpr std::string_view folderName = "com.brenhold.norv.updater";
    static constexpr std::string_view fileName = "updater.log";
    static constexpr std::string_view standardOutputPrefix = "[update] ";

    UpdaterLog(SystemLog& systemLog, Log& standardOutput, const Folders& folders, const Clock& clock,
               ProcessIdentifier processIdentifier);

    // The user's Caches folder, else the temporary folder, plus the updater's folder name. The
    // staging folders live here too.
    static std::filesystem::path folderIn(const Folders& folders);
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file() const { return folder_ / fileName; }

    // "yyyy-MM-dd HH:mm:ss.SSS" in the process's local time zone.
    static std::string stamp(Date date);

    // Never fails: the file part is best effort, after the other two.
    void note(std::string_view message);

private:
    void appendToFile(std::string_view line);

    SystemLog& systemLog_;
    Log& standardOutput_;
    const Clock& clock_;
    ProcessIdentifier processIdentifier_;
    std::filesystem::path folder_;
    std::mutex fileMutex_;  // the serial queue of the file appends
};

}  // namespace norv
