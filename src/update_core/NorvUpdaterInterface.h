// `NorvUpdaterProtocol` as it crosses an XPC connection: its description, which both programs
// declare, and the exported object that hands its messages to an implementation.
#pragma once

#include <memory>
#include <string_view>

#include "platform/XpcConnection.h"
#include "platform/XpcInterface.h"
#include "update_core/NorvUpdaterProtocol.h"

namespace norv::NorvUpdaterInterface {

inline constexpr std::string_view protocolName = "NorvUpdaterProtocol";
inline constexpr std::string_view stageSelector = "stageWithExpectedVersion:reply:";

XpcInterface description();

// An exported object that passes `stageWithExpectedVersion:reply:` on to `implementation`.
std::shared_ptr<XpcExportedObject> exporting(std::shared_ptr<NorvUpdaterProtocol> implementation);

}  // namespace norv::NorvUpdaterInterface
