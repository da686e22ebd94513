// The system's tool for unpacking a zip archive into a folder. It keeps folders, symbolic links
// and permissions, and refuses entries that would land outside the folder.
//
// Threading: may be called from any thread; the call blocks until the tool has exited.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/Bytes.h"
#include "foundation/Expected.h"
#include "foundation/PlatformError.h"

namespace norv {

class ArchiveUnpacker {
public:
    struct Outcome {
        int status = 0;    // the tool's exit status (the signal number when a signal ended it)
        Bytes errorOutput;  // everything the tool wrote to its standard error
    };

    virtual ~ArchiveUnpacker() = default;

    // The tool's name, as its messages are attributed to it.
    virtual std::string_view toolName() const = 0;
    // Runs the tool to its end; an error only when it could not be started.
    virtual Expected<Outcome, PlatformError> unpack(const std::filesystem::path& archive,
                                                    const std::filesystem::path& into) = 0;
};

}  // namespace norv
