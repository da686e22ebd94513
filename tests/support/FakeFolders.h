// Folders rooted at a temporary folder the fake owns:
//   home                <root>/home                                 (created)
//   applicationSupport  <root>/home/Library/Application Support     (not created)
//   caches              <root>/home/Library/Caches                  (not created)
//   temporary           <root>/tmp                                  (created)
//   groupContainer(id)  <root>/home/Library/Group Containers/<id>   (not created)
// Folders that are not created are left for the code under test to create, as on the platform.
// A test takes Application Support, Caches or the group containers away with the setters, to
// drive the fallbacks.
#pragma once

#include <atomic>

#include "platform/Folders.h"
#include "support/TemporaryFolder.h"

namespace norv {

class FakeFolders final : public Folders {
public:
    FakeFolders();

    std::filesystem::path home() const override;
    std::optional<std::filesystem::path> applicationSupport() const override;
    std::optional<std::filesystem::path> caches() const override;
    std::filesystem::path temporary() const override;
    std::optional<std::filesystem::path> groupContainer(std::string_view groupIdentifier) const override;

    const std::filesystem::path& root() const { return root_.path(); }
    void setApplicationSupportAvailable(bool available) { applicationSupportAvailable_ = available; }
    void setCachesAvailable(bool available) { cachesAvailable_ = available; }
    void setGroupContainersAvailable(bool available) { groupContainersAvailable_ = available; }

private:
    TemporaryFolder root_;
    std::atomic<bool> applicationSupportAvailable_ = true;
    std::atomic<bool> cachesAvailable_ = true;
    std::atomic<bool> groupContainersAvailable_ = true;
};

}  // namespace norv
