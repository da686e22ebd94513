// The small programs of tests/updater/programs, which tests start as real processes, and waiting
// for what such a process does. Only for test executables built with NORV_TEST_PROGRAMS_DIR.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/linux/system/LinuxBundle.h"

namespace norv {

inline std::filesystem::path testProgram(std::string_view name) {
    return std::filesystem::path(NORV_TEST_PROGRAMS_DIR) / name;
}

// Makes the bundle's executable the stand-in application (norv_test_app.cpp), doing what
// `behaviour` says.
inline void useTestApp(const std::filesystem::path& bundle, const nlohmann::json& behaviour) {
    namespace fs = std::filesystem;
    const fs::path executable = LinuxBundle(bundle).executablePath();
    // A link to the built program where the file system allows one: it is large and never changed.
    fs::remove(executable);
    std::error_code notLinked;
    fs::create_hard_link(testProgram("norv_test_app"), executable, notLinked);
    if (notLinked) fs::copy_file(testProgram("norv_test_app"), executable);
    fs::create_directories(bundle / "Contents" / "Resources");
    std::ofstream(bundle / "Contents" / "Resources" / "test-behaviour.json", std::ios::trunc) << behaviour.dump();
}

// Waits for a real process to have done something; false when it has not within the limit.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace norv
