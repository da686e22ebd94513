/*
 * Cuts a socket's byte stream into frames while a queue of pieces, kept beside the buffer, records
 * which process sent which stretch of it. next takes a whole frame from the front when there is
 * one, else has receive add the bytes and the sender of one recvmsg. Pieces are offsets into the
 * buffer, so both must change together. creatorOf stands apart and asks for the socket's maker.
 * The descriptor is borrowed and must stay open while the reader is used.
 */
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "adapters/linux/xpc/UnixSocketXpcWire.h"

// Older C library headers lack the names of the kernel's pidfd credentials (Linux 6.5).
#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace norv {
namespace {

constexpr std::size_t chunkSize = 16384;
// Room for the credentials, a pidfd and a few descriptors a peer may push at us, all closed.
constexpr std::size_t controlSize = CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) + CMSG_SPACE(16 * sizeof(int));

}  // namespace

bool UnixSocketXpcSenderReader::passCredentials(int socket) {
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

std::optional<UnixSocketXpcSenderReader::Sender> UnixSocketXpcSenderReader::creatorOf(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A pid of 0 means that the kernel has no number for the maker here, as for one outside this
    // PID namespace.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials ||
        credentials.pid < 1) {
        return std::nullopt;
    }
    int descriptor = -1;
    length = sizeof descriptor;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &descriptor, &length) != 0) {
        // Only a kernel without the option gets a pidfd opened by number: one that has it and
        // fails says that the creator has ended, and its number may name another process by now.
        if (errno != ENOPROTOOPT) return std::nullopt;
        descriptor = static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0));
    }
    // A result therefore holds an open pidfd, which the service connection reads without testing
    // for one.
    if (descriptor < 0) return std::nullopt;
    return Sender{static_cast<ProcessIdentifier>(credentials.pid), credentials.uid,
                  std::make_shared<const FileDescriptor>(descriptor)};
}

UnixSocketXpcSenderReader::UnixSocketXpcSenderReader(int socket) : socket_(socket) {
    passCredentials(socket_);
    const int on = 1;
    // Once this is on, a missing pidfd means the sender could not be pinned, and receive does not
    // open one by number.
    kernelGivesPidfds_ = ::setsockopt(socket_, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on) == 0;
}

std::optional<UnixSocketXpcSenderReader::Frame> UnixSocketXpcSenderReader::next() {
    for (;;) {
        if (buffer_.size() >= 4) {
            const auto byte = [this](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[i])); };
            // Big-endian: the bytes 0, 0, 1, 2 give a size of 258 and a length of 262. The cast
            // through unsigned char in byte keeps 0x80 and above from being sign-extended.
            const std::uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
            // Tested before the body has arrived, so a huge announced size ends the reading
            // instead of growing the buffer.
            if (size > UnixSocketXpcWire::maximumFrameSize) return std::nullopt;
            const std::size_t length = 4 + static_cast<std::size_t>(size);
            if (buffer_.size() >= length) {
                Frame frame{buffer_.substr(4, size), senderOfFirst(length)};
                consume(length);
                return frame;
            }
        }
        if (!receive()) return std::nullopt;
    }
}

std::optional<UnixSocketXpcSenderReader::Sender> UnixSocketXpcSenderReader::senderOfFirst(std::size_t length) const {
    std::optional<Sender> sender;
    // With pieces ending at 10 and 30, a frame of 12 bytes draws on both and needs one process and
    // user in both, while a frame of 10 stops at the first.
    for (const auto& piece : pieces_) {
        if (!piece.sender) return std::nullopt;
        if (!sender) {
            sender = piece.sender;
        } else if (piece.sender->process != sender->process || piece.sender->user != sender->user) {
            return std::nullopt;
        }
        if (piece.end >= length) break;
    }
    return sender;
}

void UnixSocketXpcSenderReader::consume(std::size_t length) {
    buffer_.erase(0, length);
    while (!pieces_.empty() && pieces_.front().end <= length) pieces_.pop_front();
    // Consuming 12 of pieces ending at 10 and 30 drops the first and leaves the second at 18. The
    // shorter ones go first, or the unsigned subtraction would wrap.
    for (auto& piece : pieces_) piece.end -= length;
}

bool UnixSocketXpcSenderReader::receive() {
    char chunk[chunkSize];
    alignas(cmsghdr) char control[controlSize];
    for (;;) {
        iovec vector{chunk, sizeof chunk};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // With SO_PASSCRED on, Linux does not join data of different senders in one read, so one
        // piece has one sender.
        const ssize_t count = ::recvmsg(socket_, &message, MSG_CMSG_CLOEXEC);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;

        std::optional<ucred> credentials;
        std::shared_ptr<const FileDescriptor> handle;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET) continue;
            const std::size_t dataLength = header->cmsg_len - CMSG_LEN(0);
            if (header->cmsg_type == SCM_CREDENTIALS && dataLength >= sizeof(ucred)) {
                ucred value{};
                std::memcpy(&value, CMSG_DATA(header), sizeof value);
                credentials = value;
            } else if (header->cmsg_type == SCM_PIDFD && dataLength >= sizeof(int)) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
                // A negative number is the kernel's error: the sender has ended.
                if (descriptor >= 0) handle = std::make_shared<const FileDescriptor>(descriptor);
            } else if (header->cmsg_type == SCM_RIGHTS) {
                // These are already open in this process and would pile up if left.
                for (std::size_t offset = 0; offset + sizeof(int) <= dataLength; offset += sizeof(int)) {
                    int descriptor = -1;
                    std::memcpy(&descriptor, CMSG_DATA(header) + offset, sizeof descriptor);
                    ::close(descriptor);
                }
            }
        }

        Piece piece;
        // Data sent before the credentials were asked for comes with process 0.
        if (credentials && credentials->pid > 0 && (message.msg_flags & MSG_CTRUNC) == 0) {
            if (!handle && !kernelGivesPidfds_) {
                // Through syscall: the C library header of this system lacks C linkage for pidfd_open.
                const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, credentials->pid, 0));
                if (descriptor >= 0) handle = std::make_shared<const FileDescriptor>(descriptor);
            }
            piece.sender = Sender{static_cast<ProcessIdentifier>(credentials->pid), credentials->uid, std::move(handle)};
        }
        buffer_.append(chunk, static_cast<std::size_t>(count));
        piece.end = buffer_.size();
        pieces_.push_back(std::move(piece));
        return true;
    }
}

}  // namespace norv
