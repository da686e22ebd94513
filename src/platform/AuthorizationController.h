// The platform's native authorization (Sign in with Apple): what its controller hands to its
// delegate. Nothing in this application creates a controller; the broker only answers for one
// that is stored with it.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/Bytes.h"

namespace norv {

namespace AuthorizationError {
inline constexpr std::string_view domain = "com.apple.AuthenticationServices.AuthorizationError";
inline constexpr std::int64_t unknown = 1000;
inline constexpr std::int64_t canceled = 1001;
inline constexpr std::int64_t invalidResponse = 1002;
inline constexpr std::int64_t notHandled = 1003;
inline constexpr std::int64_t failed = 1004;
}  // namespace AuthorizationError

// The parts of a person's name, each optional.
struct PersonNameComponents {
    std::optional<std::string> namePrefix;
    std::optional<std::string> givenName;
    std::optional<std::string> middleName;
    std::optional<std::string> familyName;
    std::optional<std::string> nameSuffix;
    std::optional<std::string> nickname;
};

struct AppleIDCredential {
    std::string user;
    std::optional<Bytes> identityToken;
    std::optional<Bytes> authorizationCode;
    std::optional<PersonNameComponents> fullName;
    std::optional<std::string> email;
};

// Another kind of credential (a password from the keychain); carries nothing the broker uses.
struct PasswordCredential {
    std::string user;
};

struct Authorization {
    std::variant<AppleIDCredential, PasswordCredential> credential;
};

// Known by its identity only: the delegate compares the controller that calls with the one it
// stored.
class AuthorizationController {
public:
    virtual ~AuthorizationController() = default;
};

}  // namespace norv
