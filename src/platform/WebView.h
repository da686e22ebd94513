// The view that shows the web application: what the shell reads of it and the scripts it runs in
// the page.
//
// Threading: main thread only; every completion runs on the main thread, later, never inside the
// call that started it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/PlatformError.h"
#include "foundation/Url.h"

namespace norv {

class WebView {
public:
    // None when the script ran, else the engine's error (a script that threw, a page gone).
    using EvaluationCompletion = std::function<void(std::optional<PlatformError> error)>;

    virtual ~WebView() = default;

    // The URL of the document shown or being loaded in the main frame; none before the first load.
    virtual std::optional<Url> url() const = 0;

    // Runs `javaScriptString` in the main frame's document, in the page's own script world.
    virtual void evaluateJavaScript(const std::string& javaScriptString, EvaluationCompletion completionHandler) = 0;
};

}  // namespace norv
