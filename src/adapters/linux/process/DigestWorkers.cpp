#include "adapters/linux/process/DigestWorkers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "foundation/Digest.h"

namespace norv {
namespace {

// Bytes of a file gathered before they go to its worker: few hand-overs, little copying.
constexpr std::size_t batchSize = 1u << 20;

}  // namespace

DigestWorkers::DigestWorkers(unsigned threads, std::size_t mostBytesWaiting)
    : mostBytesWaiting_(std::max(mostBytesWaiting, batchSize)) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.push_back(std::make_unique<Worker>());
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        try {
            threads_.emplace_back([this, i] { run(i); });
        } catch (const std::system_error&) {
            break;
        }
    }
    // Files only go to workers that run; with none, they are hashed as they are handed over.
    if (!threads_.empty()) workers_.resize(threads_.size());
    if (threads_.empty()) workers_.resize(1);
}

DigestWorkers::~DigestWorkers() {
    finish();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    for (auto& worker : workers_) worker->wake.notify_all();
    for (auto& thread : threads_) thread.join();
}

DigestWorkers::File DigestWorkers::begin() {
    const std::lock_guard lock(mutex_);
    // The least busy worker, ties going round: a small file is handed over whole at its end, so
    // at the next begin every worker may look idle, and the first would get everything.
    const std::size_t count = workers_.size();
    std::size_t chosen = (lastChosen_ + 1) % count;
    for (std::size_t step = 1; step < count; ++step) {
        const std::size_t i = (lastChosen_ + 1 + step) % count;
        if (workers_[i]->bytesWaiting < workers_[chosen]->bytesWaiting) chosen = i;
    }
    lastChosen_ = chosen;
    open_.push_back(Open{chosen, {}});
    return next_++;
}

void DigestWorkers::add(File file, ByteView bytes) {
    auto& buffer = open_[file].buffer;
    while (!bytes.empty()) {
        if (buffer.capacity() < batchSize) buffer = spareBuffer();
        const std::size_t take = std::min(bytes.size(), batchSize - buffer.size());
        buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (buffer.size() == batchSize) hand(file, Task{file, std::exchange(buffer, {}), false, {}});
    }
}

std::vector<std::uint8_t> DigestWorkers::spareBuffer() {
    std::vector<std::uint8_t> buffer;
    {
        const std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    buffer.clear();
    buffer.reserve(batchSize);
    return buffer;
}

void DigestWorkers::end(File file, Done done) {
    hand(file, Task{file, std::exchange(open_[file].buffer, {}), true, std::move(done)});
}

void DigestWorkers::hand(File file, Task task) {
    const std::size_t index = open_[file].worker;
    if (threads_.empty()) {
        process(task, inlineContexts_);
        return;
    }
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return bytesWaiting_ < mostBytesWaiting_; });
    const std::size_t size = task.bytes.size();
    bytesWaiting_ += size;
    ++tasksWaiting_;
    Worker& worker = *workers_[index];
    worker.bytesWaiting += size;
    worker.tasks.push_back(std::move(task));
    worker.wake.notify_one();
}

void DigestWorkers::finish() {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return tasksWaiting_ == 0; });
}

void DigestWorkers::process(Task& task, std::map<File, Sha256>& contexts) {
    auto& digest = contexts[task.file];
    if (!task.bytes.empty()) digest.update(task.bytes);
    if (!task.last) return;
    const std::string hex = hexLowercase(digest.finish());
    contexts.erase(task.file);
    if (task.done) task.done(hex);
}

void DigestWorkers::run(std::size_t index) {
    std::map<File, Sha256> contexts;  // of the files this worker has begun
    Worker& worker = *workers_[index];
    std::unique_lock lock(mutex_);
    for (;;) {
        worker.wake.wait(lock, [&] { return stopping_ || !worker.tasks.empty(); });
        if (worker.tasks.empty()) return;
        Task task = std::move(worker.tasks.front());
        worker.tasks.pop_front();
        lock.unlock();
        process(task, contexts);
        const std::size_t size = task.bytes.size();
        std::vector<std::uint8_t> used = std::move(task.bytes);
        task = Task{};
        lock.lock();
        // Buffers go round rather than back to the allocator, which would map and unmap them.
        if (used.capacity() >= batchSize && spare_.size() < mostBytesWaiting_ / batchSize + workers_.size()) {
            used.clear();
            spare_.push_back(std::move(used));
        }
        worker.bytesWaiting -= size;
        bytesWaiting_ -= size;
        --tasksWaiting_;
        progress_.notify_all();
    }
}

}  // namespace norv
