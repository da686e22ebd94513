// The running application as a whole: whether it is frontmost, and its normal termination.
//
// Threading: main thread only.
#pragma once

namespace norv {

class Application {
public:
    virtual ~Application() = default;
    // True while the application is the frontmost (active) application.
    virtual bool isActive() const = 0;
    // Asks the application to quit the normal way: the delegate's termination answers run,
    // then the process ends.
    virtual void terminate() = 0;
};

}  // namespace norv
