// The HTTP module: the libcurl sessions, built as a module of the bundle so that the program maps
// libcurl and the libraries it brings only once it sends its first request.
#include <filesystem>

#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/httpmodule/HttpModule.h"

extern "C" __attribute__((visibility("default"))) void norv_http_module_make_factory(
    const char* temporaryFolder, std::shared_ptr<norv::HttpSessionFactory>* made) {
    *made = std::make_shared<norv::CurlHttpSessionFactory>(std::filesystem::path(temporaryFolder));
}
