/*
 * Runs one sign-in attempt at a time and routes every ending through `answer`. `start` records the
 * provider and the reply, checks the nonce and hands its hash to the provider's flow. `answer`
 * clears that shared state, shuts down whatever the flow had open and queues the reply on the main
 * queue.
 */
#include "web/NativeAuth.h"

#include <utility>

#include "foundation/Base64.h"
#include "foundation/Digest.h"
#include "foundation/Text.h"

namespace norv {

NativeAuth::NativeAuth(Ports ports) : ports_(std::move(ports)) {
    if (!ports_.randomBytes) ports_.randomBytes = SecureRandom::bytes;
}

std::shared_ptr<NativeAuth> NativeAuth::create(Ports ports) {
    // The constructor is private, which rules out `make_shared`; shared ownership is needed for
    // `weak_from_this` below.
    return std::shared_ptr<NativeAuth>(new NativeAuth(std::move(ports)));
}

NativeAuth::Result NativeAuth::failure(std::string_view provider, std::string_view error, std::string_view message) {
    return Result{{"provider", std::string(provider)}, {"error", std::string(error)}, {"message", std::string(message)}};
}

void NativeAuth::start(const std::string& provider, const std::string& nonce, Reply reply) {
    // Must precede the two assignments, or the new caller's reply would receive the old attempt's
    // cancellation.
    if (provider_) answer(failure(*provider_, "cancelled", "replaced by a newer attempt"));
    provider_ = provider;
    reply_ = std::move(reply);

    const std::size_t characters = Text::characterCount(nonce);
    // Both limits are inclusive and count characters, not bytes.
    if (characters < 16 || characters > 256) return answer(failure(provider, "failed", "bad nonce"));

    const std::string hashedNonce = sha256Hex(nonce);
    if (provider == "apple") return startAppleWeb(hashedNonce);
    if (provider == "google") return startGoogle(hashedNonce);
    answer(failure(provider, "failed", "unknown provider"));
}

void NativeAuth::answer(Result result) {
    // The members are emptied before `cancel` and `close` run, so an event those calls set off
    // finds no attempt to answer, and a repeated call finds no reply to queue.
    Reply reply = std::exchange(reply_, nullptr);
    provider_.reset();
    appleController_.reset();
    if (std::shared_ptr<WebAuthenticationSession> session = std::exchange(webSession_, nullptr)) session->cancel();
    if (std::shared_ptr<AppleWebSignIn> signIn = std::exchange(appleWeb_, nullptr)) signIn->close();
    if (!reply) return;
    ports_.mainQueue->async([reply = std::move(reply), result = std::move(result)] { reply(result); });
}

std::shared_ptr<Window> NativeAuth::presentationAnchor() {
    if (std::shared_ptr<Window> window = anchor ? anchor() : nullptr) return window;
    return ports_.windows->makeWindow(Rect{}, WindowStyleMask{}, WindowBacking::buffered, /*defer=*/false);
}

std::string NativeAuth::sha256Hex(std::string_view text) {
    return hexLowercase(Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

std::optional<std::string> NativeAuth::randomURLSafe(std::size_t count, const RandomBytes& source) {
    std::optional<Bytes> bytes = source ? source(count) : SecureRandom::bytes(count);
    // A source that returns fewer or more bytes than asked counts as failed.
    if (!bytes || bytes->size() != count) return std::nullopt;
    return Base64::encodeURLSafe(*bytes);
}

std::optional<std::string> NativeAuth::random(std::size_t count) const { return randomURLSafe(count, ports_.randomBytes); }

void NativeAuth::startAppleWeb(const std::string& hashedNonce) {
    std::optional<Url> url = origin ? origin() : std::nullopt;
    if (!url) return answer(failure("apple", "unavailable", "no environment"));
    std::optional<std::string> state = random(16);
    if (!state) return answer(failure("apple", "failed", "no secure random numbers"));

    std::shared_ptr<AppleWebSignIn> signIn = AppleWebSignIn::create(
        {ports_.mainQueue, ports_.httpSessions, ports_.windows, ports_.webViews, ports_.workspace, ports_.apple}, *url, *state,
        hashedNonce);
    // The sign-in object owns this callback, so a strong capture of it would be a cycle that keeps
    // it alive.
    signIn->onDone = [weak = weak_from_this(), weakSignIn = std::weak_ptr<AppleWebSignIn>(signIn)](const Result& result) {
        auto self = weak.lock();
        auto signIn = weakSignIn.lock();
        // The provider's name cannot tell two Apple attempts apart; comparing the object drops a
        // late result from a replaced one.
        if (!self || !signIn || self->provider_ != "apple" || self->appleWeb_ != signIn) return;
        self->answer(result);
    };
    // Stored before `start`, since the callback accepts a result only from the stored object.
    appleWeb_ = signIn;
    signIn->start(anchor ? anchor() : nullptr);
}

}  // namespace norv
