#include "web/MessageRendering.h"

#include "foundation/Json.h"

namespace norv::MessageRendering {

std::string text(const nlohmann::json& body) { return json::serialize(body); }

std::string debug(const nlohmann::json* payload) { return payload ? json::serialize(*payload) : "(none)"; }

std::string sortedKeys(const nlohmann::json& object) {
    std::string list = "[";
    if (object.is_object()) {
        // The object keeps its keys ordered by their bytes, which for UTF-8 is code-point order.
        bool first = true;
        for (const auto& item : object.items()) {
            if (!first) list += ", ";
            list += json::serialize(item.key());
            first = false;
        }
    }
    return list + "]";
}

}  // namespace norv::MessageRendering
