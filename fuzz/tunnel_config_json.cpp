// Feeds arbitrary bytes to the strict readers of the tunnel configuration model and of the
// tunnel side's preference records. Reading must give a record or an error, never crash; a
// record that reads must write a document that reads back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/Json.h"
#include "tunnel_config/NetworkModel.h"
#include "tunnel_config/SniffingModel.h"
#include "tunnel_config/XConfigurationModel.h"
#include "tunnel_config/XModel.h"

namespace {

template <typename Record>
void roundTrip(const nlohmann::json& document) {
    auto record = Record::decode(document);
    if (!record) {
        if (record.error().description().empty()) std::abort();
        return;
    }
    const nlohmann::json written = record->encode();
    std::optional<nlohmann::json> reparsed = norv::json::parse(norv::json::serialize(written));
    if (!reparsed) std::abort();
    auto again = Record::decode(*reparsed);
    if (!again || again->encode() != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<nlohmann::json> document =
        norv::json::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    roundTrip<norv::XConfigurationModel>(*document);
    roundTrip<norv::XModel>(*document);
    roundTrip<norv::NetworkModel>(*document);
    roundTrip<norv::SniffingModel>(*document);
    return 0;
}
