// A script of the application's own that the web view runs in the pages it loads.
#pragma once

#include <string>

namespace norv {

struct WebViewUserScript {
    enum class InjectionTime {
        // Before any script of the document runs: the page's first script sees what it defined.
        atDocumentStart,
        atDocumentEnd,
    };

    std::string source;
    InjectionTime injectionTime = InjectionTime::atDocumentStart;
    // True: the top document only, never a sub-frame.
    bool forMainFrameOnly = true;
};

}  // namespace norv
