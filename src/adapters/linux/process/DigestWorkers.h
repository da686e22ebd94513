// A few threads that take the SHA-256 of files whose bytes are handed to them as they are
// written, so that hashing overlaps the writing instead of reading everything again afterwards.
// Each file goes to one worker, in order; files are spread over the workers by how much each
// still has to do. The bytes waiting are bounded: a producer ahead of the workers waits.
//
// Bytes reach a worker in batches that may hold the ends of several files: a bundle is mostly
// small files, and waking a worker for each of them costs the producer more than the copying.
//
// Threading: one producer calls begin/add/end/finish; the done callbacks run on the workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/Digest.h"

namespace norv {

class DigestWorkers {
public:
    using Done = std::function<void(std::string sha256)>;  // lowercase hex
    using File = std::size_t;

    // Starts up to `threads` workers (at least one, or none when no thread can start: then
    // every file is hashed on the producer's thread).
    explicit DigestWorkers(unsigned threads, std::size_t mostBytesWaiting = 32u << 20);
    ~DigestWorkers();  // finishes what was handed over
    DigestWorkers(const DigestWorkers&) = delete;
    DigestWorkers& operator=(const DigestWorkers&) = delete;

    File begin();
    void add(File file, ByteView bytes);
    // The file's digest goes to `done` once its bytes are hashed, at the latest when `finish`
    // returns; without `done` it is dropped.
    void end(File file, Done done);
    // Returns once every ended file's callback has run.
    void finish();

private:
    // A run of one file's bytes within a batch; the last one of a file carries its callback.
    struct Piece {
        File file = 0;
        std::size_t size = 0;
        bool last = false;
        Done done;
    };
    struct Batch {
        std::vector<std::uint8_t> bytes;
        std::vector<Piece> pieces;
    };
    struct Worker {
        std::deque<Batch> batches;   // handed over, under the lock
        std::size_t bytesWaiting = 0;
        std::condition_variable wake;
        Batch filling;  // the producer's alone until handed over
    };

    Piece& pieceFor(Batch& batch, File file);
    void handOver(Worker& worker);
    std::vector<std::uint8_t> spareBuffer();
    void run(std::size_t worker);
    static void process(Batch& batch, std::map<File, Sha256>& contexts);

    std::mutex mutex_;
    std::condition_variable progress_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    std::vector<std::size_t> workerOf_;  // by file
    std::size_t bytesWaiting_ = 0;
    std::size_t batchesWaiting_ = 0;
    std::size_t mostBytesWaiting_;
    bool stopping_ = false;
    std::size_t lastChosen_ = 0;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::map<File, Sha256> inlineContexts_;  // when no worker could start
};

}  // namespace norv
