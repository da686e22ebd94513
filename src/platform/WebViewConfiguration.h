// What a web view is made with: where it keeps its website data, which media need a user
// action to play, and the user content controller with the application's scripts and handlers.
#pragma once

#include <memory>

#include "platform/WebViewUserContentController.h"

namespace norv {

enum class WebsiteDataStore {
    // The default store on disk: cookies and storage last between launches.
    defaultPersistent,
    // Kept in memory and gone with the web view.
    nonPersistent,
};

// Which kinds of media need a user action (a click) before they play.
enum class AudiovisualMediaTypes { none, audio, video, all };

struct WebViewConfiguration {
    WebsiteDataStore websiteDataStore = WebsiteDataStore::defaultPersistent;
    AudiovisualMediaTypes mediaTypesRequiringUserActionForPlayback = AudiovisualMediaTypes::all;
    // Made with the same engine as the web view; none gives the view an empty one.
    std::shared_ptr<WebViewUserContentController> userContentController;
};

}  // namespace norv
