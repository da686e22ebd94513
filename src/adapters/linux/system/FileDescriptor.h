// An open file descriptor, closed when the object goes.
#pragma once

#include <utility>

#include <unistd.h>

namespace norv {

// Ties a descriptor number to one owner at a time: a move leaves -1 in the source, which reset()
// and the destructor take as nothing to close.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Without this test a self-move would close the descriptor it should keep.
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    void reset() {
        if (descriptor_ >= 0) ::close(descriptor_);
        // A later reset must not close the number again, as the system may have reused it.
        descriptor_ = -1;
    }

private:
    int descriptor_ = -1;
};

}  // namespace norv
