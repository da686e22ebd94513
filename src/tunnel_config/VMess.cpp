/*
 * Turns the server record and its users into JSON objects and back. Both decoders read one
 * required key at a time and return the first error met, so a record is filled only once its keys
 * have all been read.
 */
#include "tunnel_config/VMess.h"

#include "tunnel_config/RecordCoding.h"

namespace norv {

std::vector<VMess::User> VMess::defaultUsers() { return {User{}}; }

nlohmann::json VMess::User::encode() const {
    return nlohmann::json{{"id", id}, {"alterId", alterId}, {"security", RecordCoding::encodeTextForm(security)}};
}

JsonDecoded<VMess::User> VMess::User::decode(const nlohmann::json& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto id = json::requireString(value, "id");
    if (!id) return unexpected(std::move(id).error());
    auto alterId = json::requireInt64(value, "alterId");
    if (!alterId) return unexpected(std::move(alterId).error());
    auto security = RecordCoding::requireTextForm<XEncryption>(value, "security");
    if (!security) return unexpected(std::move(security).error());
    User user;
    user.id = std::move(*id);
    user.alterId = *alterId;
    user.security = *security;
    return user;
}

nlohmann::json VMess::encode() const {
    // Each inner pair starts with a string, which makes the JSON library build an object; if one
    // of them did not, it would build an array of arrays.
    return nlohmann::json{{"address", address}, {"port", port}, {"users", RecordCoding::encodeRecordList(users)}};
}

JsonDecoded<VMess> VMess::decode(const nlohmann::json& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto address = json::requireString(value, "address");
    if (!address) return unexpected(std::move(address).error());
    auto port = json::requireInt64(value, "port");
    if (!port) return unexpected(std::move(port).error());
    auto users = RecordCoding::requireRecordList<User>(value, "users");
    if (!users) return unexpected(std::move(users).error());
    VMess vmess;
    vmess.address = std::move(*address);
    vmess.port = *port;
    // Replaces the one default user that a new VMess starts with, so an empty list read here
    // leaves no users at all.
    vmess.users = std::move(*users);
    return vmess;
}

}  // namespace norv
