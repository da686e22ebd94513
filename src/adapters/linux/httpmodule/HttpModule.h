// The one entry of the HTTP module (module/CurlHttpModule.cpp), which the program finds by name
// once the module is loaded: it makes the module's session factory.
#pragma once

#include <memory>

#include "platform/HttpSessionFactory.h"

// Sets `made` to a factory whose temporary files go to `temporaryFolder`; may throw.
extern "C" void norv_http_module_make_factory(const char* temporaryFolder,
                                              std::shared_ptr<norv::HttpSessionFactory>* made);

namespace norv::HttpModule {

inline constexpr const char* entryName = "norv_http_module_make_factory";
using Entry = decltype(&norv_http_module_make_factory);

}  // namespace norv::HttpModule
