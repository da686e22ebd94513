// The one operation the updater service offers the application.
//
// Threading: the operation may be called from any thread; the reply runs exactly once per call,
// on a thread of the implementation's choosing.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace norv {

class NorvUpdaterProtocol {
public:
    // No text: the update is staged and the finishing step waits for the application to quit.
    // A text: nothing was started, and the text says why.
    using Reply = std::function<void(std::optional<std::string> error)>;

    virtual ~NorvUpdaterProtocol() = default;

    // `expectedVersion` is the text form of the offered version.
    virtual void stageWithExpectedVersion(std::string expectedVersion, Reply reply) = 0;
};

}  // namespace norv
