// A fresh, empty folder under the system's temporary folder, removed with everything in it when
// the object goes. Every test that touches files works inside one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norv {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes a file (creating its folders) relative to the folder; answers its full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;
    // The whole content of a file relative to the folder; empty when it cannot be read.
    std::string read(const std::filesystem::path& relative) const;

private:
    std::filesystem::path path_;
};

}  // namespace norv
