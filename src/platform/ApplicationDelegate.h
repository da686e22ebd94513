// What the application object asks of its delegate: the end of launching, whether to quit
// after the last window closed, a reopen (the desktop's launcher clicked, or a second start of
// the program while it runs), and whether restorable state is secure.
//
// Threading: main thread only.
#pragma once

namespace norv {

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual bool applicationShouldTerminateAfterLastWindowClosed() = 0;
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    virtual bool applicationSupportsSecureRestorableState() = 0;
};

}  // namespace norv
