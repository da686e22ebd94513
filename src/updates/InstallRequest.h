// One request to the updater service to stage a verified archive: its connection and what the
// answer handling needs. Only the first answer of a request is handled; the flag is read and
// written on the main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/XpcConnection.h"
#include "update_core/UpdateInfo.h"

namespace norv {

struct InstallRequest {
    InstallRequest(std::shared_ptr<XpcConnection> connection, std::filesystem::path file, bool quiet, UpdateInfo info)
        : connection(std::move(connection)), file(std::move(file)), quiet(quiet), info(std::move(info)) {}

    bool answered = false;
    std::shared_ptr<XpcConnection> connection;
    std::filesystem::path file;
    bool quiet;
    UpdateInfo info;
};

}  // namespace norv
