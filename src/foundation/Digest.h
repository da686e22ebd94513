// SHA-256 and SHA-512 over OpenSSL, one-shot and incremental, and secure random bytes. A digest
// object that was moved from starts afresh when used again.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/Bytes.h"

namespace norv {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(ByteView bytes);
    Bytes finish();  // 32 bytes; the object starts afresh afterwards
    static Bytes hash(ByteView bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class Sha512 {
public:
    Sha512();
    ~Sha512();
    Sha512(Sha512&&) noexcept;
    Sha512& operator=(Sha512&&) noexcept;
    void update(ByteView bytes);
    Bytes finish();  // 64 bytes; the object starts afresh afterwards
    static Bytes hash(ByteView bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string hexLowercase(ByteView bytes);
// Equal length and content, in time that does not depend on where they differ.
bool constantTimeEquals(ByteView a, ByteView b);

namespace SecureRandom {
// None when the system's generator fails: never hands back unfilled bytes.
std::optional<Bytes> bytes(std::size_t count);
}  // namespace SecureRandom

}  // namespace norv
