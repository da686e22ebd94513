// A few threads that take the SHA-256 of files just written, reading each back while the writing
// of the next ones goes on, so that hashing overlaps the writing instead of following it. The
// writer hands over only the file's name and state: its own thread does no copying, and the bytes
// hashed are the bytes on disk.
//
// A file is hashed only while it is the file the writer described (device, inode, size,
// modification and change times), before and after it is read; otherwise nothing is reported
// and whoever needs the digest reads the file again.
//
// Files reach the workers in small groups: a bundle is mostly small files, and waking a worker
// for each of them would cost the writer more than it saves.
//
// Threading: one producer calls hash/finish; the done callbacks run on the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace norv {

class DigestWorkers {
public:
    using Done = std::function<void(const struct stat& status, std::string sha256)>;  // lowercase hex

    // Starts up to `threads` workers (at least one, or none when no thread can start: then each
    // file is hashed when `finish` is called).
    explicit DigestWorkers(unsigned threads);
    ~DigestWorkers();  // finishes what was handed over
    DigestWorkers(const DigestWorkers&) = delete;
    DigestWorkers& operator=(const DigestWorkers&) = delete;

    // Hashes the file at `path`, relative to the open folder `folder` (which stays open until
    // `finish` returns), if it is the file `written` describes.
    void hash(int folder, std::string path, const struct stat& written, Done done);
    // Returns once every handed file is hashed or passed over and its callback has run.
    void finish();

private:
    struct File {
        int folder;
        std::string path;
        struct stat written;
        Done done;
    };
    using Group = std::vector<File>;

    void handOver();
    void run();
    static void process(const File& file, std::unique_ptr<unsigned char[]>& buffer);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable progress_;
    std::deque<Group> groups_;
    std::size_t groupsBusy_ = 0;  // waiting or being hashed
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    Group filling_;  // the producer's alone until handed over
    std::size_t fillingBytes_ = 0;
};

}  // namespace norv
