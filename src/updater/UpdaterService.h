// The object exported on one accepted connection: it serves `stageWithExpectedVersion:reply:`.
// It checks who asks and from where, unpacks "update.zip" into a fresh staging folder, checks
// the unpacked application, copies this service bundle into the staging folder and starts that
// copy, detached, as the finishing step. Every request is answered exactly once.
//
// Threading: a request runs synchronously on its connection's queue; requests on different
// connections run at the same time, each in its own staging folder. Within a request the copy
// of this service bundle runs on a thread of its own beside the unpacking and the checks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/XpcConnection.h"
#include "update_core/NorvUpdaterProtocol.h"
#include "updater/UpdaterEnvironment.h"

namespace norv {

class UpdaterService final : public NorvUpdaterProtocol {
public:
    // A reason to refuse; its message is the reply text, unchanged.
    struct Refusal {
        std::string message;
        friend bool operator==(const Refusal&, const Refusal&) = default;
    };
    using Error = std::variant<Refusal, PlatformError>;
    template <typename T>
    using Result = Expected<T, Error>;

    static constexpr std::string_view appName = "NORV.app";
    static constexpr std::string_view unpackedFolderName = "unpacked";
    static constexpr std::string_view finishArgument = "--finish";
    // Staging folders older than this are left over from requests that never finished.
    static constexpr double staleStagingAge = 3600;

    UpdaterService(const std::shared_ptr<XpcConnection>& connection, UpdaterEnvironment& environment);

    void stageWithExpectedVersion(std::string expectedVersion, Reply reply) override;

    // The application bundle that holds this service bundle at "Contents/XPCServices/", or none.
    static std::optional<std::filesystem::path> hostApp(const Bundle& serviceBundle);

    // The steps of one request, in the order they run.
    void stage(const std::string& expectedVersion, const Reply& reply);
    Result<void> doStage(const std::string& expectedVersion);
    Result<std::filesystem::path> makeStagingFolder();
    Result<std::filesystem::path> copyOfThisBundle(const std::filesystem::path& into);
    Result<void> spawnDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

private:
    std::weak_ptr<XpcConnection> connection_;
    UpdaterEnvironment& environment_;
};

}  // namespace norv
