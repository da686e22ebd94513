#include "updater/UpdaterLog.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

namespace norv {

UpdaterLog::UpdaterLog(SystemLog& systemLog, Log& standardOutput, const Folders& folders, const Clock& clock,
                       ProcessIdentifier processIdentifier)
    : systemLog_(systemLog), standardOutput_(standardOutput), clock_(clock), processIdentifier_(processIdentifier),
      folder_(folderIn(folders)) {}

std::filesystem::path UpdaterLog::folderIn(const Folders& folders) {
    const auto caches = folders.caches();
    return (caches ? *caches : folders.temporary()) / folderName;
}

std::string UpdaterLog::stamp(Date date) {
    const double milliseconds = std::floor(date.timeIntervalSince1970() * 1000.0);
    if (!std::isfinite(milliseconds)) return {};
    auto seconds = static_cast<std::time_t>(std::floor(milliseconds / 1000.0));
    const auto fraction = static_cast<int>(milliseconds - static_cast<double>(seconds) * 1000.0);
    std::tm fields{};
    if (localtime_r(&seconds, &fields) == nullptr) return {};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, fraction);
    return text;
}

void UpdaterLog::note(std::string_view message) {
    systemLog_.log(subsystem, category, message);
    standardOutput_.line(std::string(standardOutputPrefix) + std::string(message));
    appendToFile(stamp(clock_.now()) + " [" + std::to_string(processIdentifier_) + "] " + std::string(message) + "\n");
}

void UpdaterLog::appendToFile(std::string_view line) {
    std::lock_guard lock(fileMutex_);
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    // Unbuffered, in append mode: the whole line leaves in one write at the end of the file, so
    // the lines of the service and of a finishing step running at the same time stay whole. A
    // file that is not there yet is created with the line as its content.
    std::ofstream out;
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.open(file(), std::ios::binary | std::ios::app);
    if (!out) return;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace norv
