#include "adapters/linux/process/DigestWorkers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "foundation/Digest.h"

namespace norv {
namespace {

// Bytes gathered for a worker before they go to it: few wake-ups, little copying.
constexpr std::size_t batchSize = 1u << 20;
// Files ended in one batch at most, so that a run of empty files is not held back long.
constexpr std::size_t mostPiecesPerBatch = 256;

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
    workers_.resize(std::max<std::size_t>(threads_.size(), 1));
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
    // The least busy worker, ties going round: small files wait in the batches being filled, so
    // at the next begin every worker may look idle, and the first would get everything.
    const auto busy = [&](std::size_t i) { return workers_[i]->bytesWaiting + workers_[i]->filling.bytes.size(); };
    const std::size_t count = workers_.size();
    std::size_t chosen = (lastChosen_ + 1) % count;
    for (std::size_t step = 1; step < count; ++step) {
        const std::size_t i = (lastChosen_ + 1 + step) % count;
        if (busy(i) < busy(chosen)) chosen = i;
    }
    lastChosen_ = chosen;
    workerOf_.push_back(chosen);
    return workerOf_.size() - 1;
}

DigestWorkers::Piece& DigestWorkers::pieceFor(Batch& batch, File file) {
    if (batch.pieces.empty() || batch.pieces.back().file != file) batch.pieces.push_back(Piece{file, 0, false, {}});
    return batch.pieces.back();
}

void DigestWorkers::add(File file, ByteView bytes) {
    if (threads_.empty()) {
        inlineContexts_[file].update(bytes);
        return;
    }
    Worker& worker = *workers_[workerOf_[file]];
    Batch& batch = worker.filling;
    while (!bytes.empty()) {
        if (batch.bytes.capacity() < batchSize) batch.bytes = spareBuffer();
        const std::size_t take = std::min(bytes.size(), batchSize - batch.bytes.size());
        batch.bytes.insert(batch.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        pieceFor(batch, file).size += take;
        bytes = bytes.subspan(take);
        if (batch.bytes.size() == batchSize) handOver(worker);
    }
}

void DigestWorkers::end(File file, Done done) {
    if (threads_.empty()) {
        const std::string hex = hexLowercase(inlineContexts_[file].finish());
        inlineContexts_.erase(file);
        if (done) done(hex);
        return;
    }
    Worker& worker = *workers_[workerOf_[file]];
    Piece& piece = pieceFor(worker.filling, file);
    piece.last = true;
    piece.done = std::move(done);
    if (worker.filling.pieces.size() >= mostPiecesPerBatch) handOver(worker);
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

void DigestWorkers::handOver(Worker& worker) {
    if (worker.filling.pieces.empty()) return;
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return bytesWaiting_ < mostBytesWaiting_; });
    const std::size_t size = worker.filling.bytes.size();
    bytesWaiting_ += size;
    ++batchesWaiting_;
    worker.bytesWaiting += size;
    worker.batches.push_back(std::exchange(worker.filling, Batch{}));
    worker.wake.notify_one();
}

void DigestWorkers::finish() {
    if (threads_.empty()) return;
    for (auto& worker : workers_) handOver(*worker);
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return batchesWaiting_ == 0; });
}

void DigestWorkers::process(Batch& batch, std::map<File, Sha256>& contexts) {
    std::size_t offset = 0;
    for (Piece& piece : batch.pieces) {
        auto& digest = contexts[piece.file];
        if (piece.size > 0) digest.update(ByteView(batch.bytes).subspan(offset, piece.size));
        offset += piece.size;
        if (!piece.last) continue;
        const std::string hex = hexLowercase(digest.finish());
        contexts.erase(piece.file);
        if (piece.done) piece.done(hex);
    }
}

void DigestWorkers::run(std::size_t index) {
    std::map<File, Sha256> contexts;  // of the files this worker has begun
    Worker& worker = *workers_[index];
    std::unique_lock lock(mutex_);
    for (;;) {
        worker.wake.wait(lock, [&] { return stopping_ || !worker.batches.empty(); });
        if (worker.batches.empty()) return;
        Batch batch = std::move(worker.batches.front());
        worker.batches.pop_front();
        lock.unlock();
        process(batch, contexts);
        const std::size_t size = batch.bytes.size();
        std::vector<std::uint8_t> used = std::move(batch.bytes);
        batch = Batch{};
        lock.lock();
        // Buffers go round rather than back to the allocator, which would map and unmap them.
        if (used.capacity() >= batchSize && spare_.size() < mostBytesWaiting_ / batchSize + workers_.size()) {
            used.clear();
            spare_.push_back(std::move(used));
        }
        worker.bytesWaiting -= size;
        bytesWaiting_ -= size;
        --batchesWaiting_;
        progress_.notify_all();
    }
}

}  // namespace norv
