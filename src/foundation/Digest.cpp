/*
 * Computes SHA-256 and SHA-512 through OpenSSL's EVP interface, and adds hex text, a
 * timing-independent comparison and random bytes. Both classes keep an EVP context in a hidden
 * State and share the same start, update and finish helpers. Finishing starts the context again,
 * so one object can hash several messages in turn. Digest failures stop the process, while a
 * failed random read goes back to the caller as none.
 */
#include "foundation/Digest.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "foundation/Fatal.h"

namespace norv {
namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using ContextPointer = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// Failures here mean the library itself is broken (allocation or a missing built-in digest);
// a wrong digest would be worse than stopping.
ContextPointer startDigest(const EVP_MD* algorithm) {
    ContextPointer context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        fatalError("the message digest could not be started");
    return context;
}

void updateDigest(EVP_MD_CTX* context, ByteView bytes) {
    // An empty view may carry a null pointer, and adding no bytes leaves the digest unchanged
    // anyway.
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1) fatalError("the message digest failed");
}

// The algorithm must be the one the context was started with, because it sets the buffer size that
// the written length is checked against.
Bytes finishDigest(EVP_MD_CTX* context, const EVP_MD* algorithm) {
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(algorithm)));
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size())
        fatalError("the message digest failed");
    if (EVP_DigestInit_ex(context, algorithm, nullptr) != 1) fatalError("the message digest could not be started");
    return digest;
}

}  // namespace

// The special members below must stay after this definition: destroying or replacing the
// unique_ptr needs the complete type.
struct Sha256::State {
    ContextPointer context = startDigest(EVP_sha256());
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView bytes) {
    // Moving from the object leaves state_ null, so a new context is made on the next use.
    if (!state_) state_ = std::make_unique<State>();
    updateDigest(state_->context.get(), bytes);
}

Bytes Sha256::finish() {
    if (!state_) state_ = std::make_unique<State>();
    return finishDigest(state_->context.get(), EVP_sha256());
}

Bytes Sha256::hash(ByteView bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish();
}

struct Sha512::State {
    ContextPointer context = startDigest(EVP_sha512());
};

Sha512::Sha512() : state_(std::make_unique<State>()) {}
Sha512::~Sha512() = default;
Sha512::Sha512(Sha512&&) noexcept = default;
Sha512& Sha512::operator=(Sha512&&) noexcept = default;

void Sha512::update(ByteView bytes) {
    if (!state_) state_ = std::make_unique<State>();
    updateDigest(state_->context.get(), bytes);
}

Bytes Sha512::finish() {
    if (!state_) state_ = std::make_unique<State>();
    return finishDigest(state_->context.get(), EVP_sha512());
}

Bytes Sha512::hash(ByteView bytes) {
    Sha512 digest;
    digest.update(bytes);
    return digest.finish();
}

std::string hexLowercase(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // The high four bits come first: 0xAF gives index 10, "a", then index 15, "f".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

bool constantTimeEquals(ByteView a, ByteView b) {
    // Only the content is compared in constant time; a difference in length returns at once.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace SecureRandom {

std::optional<Bytes> bytes(std::size_t count) {
    Bytes out(count);
    std::size_t filled = 0;
    while (filled < count) {
        // RAND_bytes takes its count as an int, so larger requests are filled in pieces of at most
        // INT_MAX. A count of zero skips the loop and gives empty bytes.
        const std::size_t chunk = std::min<std::size_t>(count - filled, INT_MAX);
        if (RAND_bytes(out.data() + filled, static_cast<int>(chunk)) != 1) return std::nullopt;
        filled += chunk;
    }
    return out;
}

}  // namespace SecureRandom
}  // namespace norv
