/*
 * Simulates VPN connections and the preferences that hold them. A session guards its state with a
 * mutex, since replies may run on another thread, and lets go of it before calling a handler or
 * posting a notification. Managers pass their save, load and remove requests to the owning
 * extension's queue; take picks out a waiting entry, and complete applies its effect to stored_
 * and then runs its callback. The preferences have no lock and must stay on one thread.
 */
#include "support/FakeNetworkExtension.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace norv {

// ---- session ----

VPNStatus FakeTunnelProviderSession::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

Expected<void, PlatformError> FakeTunnelProviderSession::startVPNTunnel(const VPNStartOptions& options) {
    std::lock_guard lock(mutex_);
    // An accepted start leaves status_ alone; the test moves the connection on with `setStatus`.
    starts_.push_back(options);
    if (startError_) return unexpected(*startError_);
    return {};
}

void FakeTunnelProviderSession::stopVPNTunnel() {
    std::lock_guard lock(mutex_);
    ++stops_;
}

Expected<void, PlatformError> FakeTunnelProviderSession::sendProviderMessage(const Bytes& message,
                                                                             ResponseHandler handler) {
    std::lock_guard lock(mutex_);
    // A refused message leaves no trace: its handler is dropped uncalled, and the returned error
    // is the only answer.
    if (messageError_) return unexpected(*messageError_);
    messages_.push_back(message);
    pendingReplies_.push_back(std::move(handler));
    return {};
}

void FakeTunnelProviderSession::setStatus(VPNStatus status) {
    // Takes and releases the mutex before the post. An observer that reads `status()` from inside
    // the notification would otherwise deadlock.
    setStatusSilently(status);
    if (auto center = center_.lock()) {
        // The cast gives the address of the VPNConnection base, the type that a manager's
        // `connection()` hands out, so the object matches the pointer an observer holds.
        center->post(NotificationNames::vpnStatusDidChange, static_cast<const VPNConnection*>(this));
    }
}

void FakeTunnelProviderSession::setStatusSilently(VPNStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

std::vector<VPNStartOptions> FakeTunnelProviderSession::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

std::size_t FakeTunnelProviderSession::stopCount() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

void FakeTunnelProviderSession::refuseStarts(std::optional<PlatformError> error) {
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
}

std::vector<Bytes> FakeTunnelProviderSession::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::size_t FakeTunnelProviderSession::pendingMessageCount() const {
    std::lock_guard lock(mutex_);
    return pendingReplies_.size();
}

void FakeTunnelProviderSession::refuseMessages(std::optional<PlatformError> error) {
    std::lock_guard lock(mutex_);
    messageError_ = std::move(error);
}

// Returns the handler instead of calling it, so that it runs after the mutex is released and may
// itself send another message. With nothing waiting, the test is marked failed and the null result
// makes both callers skip the reply.
TunnelProviderSession::ResponseHandler FakeTunnelProviderSession::takeOldestMessage() {
    std::lock_guard lock(mutex_);
    if (pendingReplies_.empty()) {
        ADD_FAILURE() << "no provider message waits for a reply";
        return nullptr;
    }
    ResponseHandler handler = std::move(pendingReplies_.front());
    pendingReplies_.pop_front();
    return handler;
}

namespace {
// Keeps no answer apart from an empty one: no text gives nullopt, while text of length zero gives
// a Bytes of size 0.
std::optional<Bytes> replyBytes(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    ByteView bytes = asBytes(*text);
    return Bytes(bytes.begin(), bytes.end());
}
}  // namespace

void FakeTunnelProviderSession::reply(std::optional<std::string_view> text) {
    if (ResponseHandler handler = takeOldestMessage()) handler(replyBytes(text));
}

void FakeTunnelProviderSession::replyFromAnotherThread(std::optional<std::string_view> text) {
    ResponseHandler handler = takeOldestMessage();
    if (!handler) return;
    std::thread replier([&handler, bytes = replyBytes(text)] { handler(bytes); });
    // Joining here keeps the handler, captured by reference, alive for the thread and lets the
    // test check its effects right after the call. A handler that waits for the calling thread
    // would therefore hang.
    replier.join();
}

// ---- manager ----

FakeTunnelProviderManager::FakeTunnelProviderManager(std::weak_ptr<FakeNetworkExtension> owner,
                                                     std::weak_ptr<NotificationCenter> center)
    : owner_(std::move(owner)), session_(std::make_shared<FakeTunnelProviderSession>(std::move(center))) {}

void FakeTunnelProviderManager::saveToPreferences(Completion completion) {
    // shared_from_this lets the queue keep the manager alive until the answer, and needs the
    // manager to be owned by a shared_ptr. If the extension is gone, the completion is dropped
    // uncalled.
    if (auto owner = owner_.lock()) owner->enqueue(FakeNetworkExtension::Operation::save, shared_from_this(), std::move(completion));
}

void FakeTunnelProviderManager::loadFromPreferences(Completion completion) {
    if (auto owner = owner_.lock()) owner->enqueue(FakeNetworkExtension::Operation::load, shared_from_this(), std::move(completion));
}

void FakeTunnelProviderManager::removeFromPreferences(Completion completion) {
    if (auto owner = owner_.lock()) owner->enqueue(FakeNetworkExtension::Operation::remove, shared_from_this(), std::move(completion));
}

// ---- preferences ----

std::shared_ptr<FakeNetworkExtension> FakeNetworkExtension::create(std::shared_ptr<NotificationCenter> center) {
    // make_shared cannot reach the private constructor. Going through `create` ensures a shared
    // owner, without which weak_from_this would give new managers an empty owner and their
    // requests would vanish.
    return std::shared_ptr<FakeNetworkExtension>(new FakeNetworkExtension(std::move(center)));
}

void FakeNetworkExtension::loadAllFromPreferences(LoadAllCompletion completion) {
    // The enumerator's value is the index, loadAll 0 to remove 3, so a new Operation needs a
    // larger requests_.
    ++requests_[static_cast<int>(Operation::loadAll)];
    pending_.push_back({Operation::loadAll, nullptr, nullptr, std::move(completion)});
}

std::shared_ptr<TunnelProviderManager> FakeNetworkExtension::makeManager() {
    auto manager = std::make_shared<FakeTunnelProviderManager>(weak_from_this(), center_);
    // Not in stored_ yet: a new configuration joins the preferences only when a save of it is
    // answered with success.
    made_.push_back(manager);
    return manager;
}

std::shared_ptr<FakeTunnelProviderManager> FakeNetworkExtension::addStored(std::optional<TunnelProviderProtocol> protocol) {
    auto manager = std::make_shared<FakeTunnelProviderManager>(weak_from_this(), center_);
    manager->setStoredProtocol(std::move(protocol));
    // Copies the protocol set just above, so it has to come second for `savedProtocol()` to show
    // the seeded settings.
    manager->recordSaved();
    stored_.push_back(manager);
    return manager;
}

void FakeNetworkExtension::enqueue(Operation operation, std::shared_ptr<FakeTunnelProviderManager> manager,
                                   TunnelProviderManager::Completion completion) {
    ++requests_[static_cast<int>(operation)];
    pending_.push_back({operation, std::move(manager), std::move(completion), nullptr});
}

std::size_t FakeNetworkExtension::pendingCount(Operation operation) const {
    return static_cast<std::size_t>(std::count_if(pending_.begin(), pending_.end(),
                                                  [operation](const Pending& p) { return p.operation == operation; }));
}

std::shared_ptr<FakeTunnelProviderManager> FakeNetworkExtension::pendingManager(Operation operation) const {
    for (const Pending& pending : pending_) {
        if (pending.operation == operation) return pending.manager;
    }
    return nullptr;
}

std::size_t FakeNetworkExtension::requestCount(Operation operation) const {
    return requests_[static_cast<int>(operation)];
}

// Removes the oldest entry of one kind and leaves the rest in order, so kinds can be answered out
// of turn. From [save A, load B, save C], taking a save gives A and leaves [load B, save C].
FakeNetworkExtension::Pending FakeNetworkExtension::take(Operation operation) {
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [operation](const Pending& p) { return p.operation == operation; });
    if (found == pending_.end()) {
        ADD_FAILURE() << "no preference operation of kind " << static_cast<int>(operation) << " waits";
        // Null callbacks and manager make complete a no-op, so the test fails with the message
        // above rather than crashing.
        return {operation, nullptr, nullptr, nullptr};
    }
    Pending pending = std::move(*found);
    pending_.erase(found);
    return pending;
}

// The entry has already left pending_, so a callback may queue further operations from here.
void FakeNetworkExtension::complete(Pending pending, std::optional<PlatformError> error) {
    switch (pending.operation) {
        case Operation::loadAll:
            if (!pending.loadAllCompletion) return;
            if (error) {
                pending.loadAllCompletion(unexpected(*error));
            } else {
                // Copied when answered, not when asked: a save answered in between is already in
                // the list. The copy also protects the receiver from later changes to stored_.
                Managers managers(stored_.begin(), stored_.end());
                pending.loadAllCompletion(std::move(managers));
            }
            return;
        case Operation::save:
            if (!error && pending.manager) {
                // Takes the protocol as it is at the answer. Set P, save, set Q, then answer, and
                // Q is recorded as saved.
                pending.manager->recordSaved();
                // Saving a configuration again keeps its place and adds no duplicate.
                if (std::find(stored_.begin(), stored_.end(), pending.manager) == stored_.end()) {
                    stored_.push_back(pending.manager);
                }
            }
            break;
        case Operation::remove:
            // Erasing a manager that was never stored changes nothing, and its completion still
            // reports success.
            if (!error) std::erase(stored_, pending.manager);
            break;
        // Nothing is restored: edits made since the last save survive a load.
        case Operation::load:
            break;
    }
    // Runs after the list has changed, so a callback that looks at the preferences sees the result
    // of its own operation.
    if (pending.completion) pending.completion(std::move(error));
}

void FakeNetworkExtension::answer(Operation operation) { complete(take(operation), std::nullopt); }

void FakeNetworkExtension::fail(Operation operation, PlatformError error) { complete(take(operation), std::move(error)); }

std::size_t FakeNetworkExtension::answerAll() {
    std::size_t answered = 0;
    // Checked afresh each round because callbacks add work: one waiting load all whose callback
    // saves a configuration gives 2. A callback that asks again every time would keep this from
    // ending.
    while (!pending_.empty()) {
        Pending pending = std::move(pending_.front());
        pending_.pop_front();
        complete(std::move(pending), std::nullopt);
        ++answered;
    }
    return answered;
}

}  // namespace norv
