/*
 * Keeps preferences in one property-list file with a parsed copy in memory, both used under one
 * mutex. Reads and writes first call refreshLocked, which parses the file again only when its
 * stamp has changed. A getter goes through read, which finds the node and lets valueOf copy it
 * out; a setter wraps its value in a node for write, which changes the dictionary and replaces the
 * whole file through writeFileLocked. Trouble with the file goes to the log, not to the caller.
 */
#include "adapters/linux/defaults/PlistUserDefaults.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace norv {

namespace {

// A preferences file this large is not one of ours; reading it would only cost memory.
constexpr long long maximumFileSize = 64LL * 1024 * 1024;

// Copies the node's content, so the result outlives the dictionary that owns the node. A node type
// without a case here, such as a nested dictionary, gives none, and its key then reads as absent.
std::optional<UserDefaultsValue> valueOf(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        if (auto text = Plists::stringValue(node)) {
            return UserDefaultsValue{std::move(*text)};
        }
        return std::nullopt;
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return UserDefaultsValue{flag != 0};
    }
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return UserDefaultsValue{real};
    }
    case PLIST_UINT: {
        // The library keeps signed integers in the same node type, as their two's complement.
        std::uint64_t integer = 0;
        plist_get_uint_val(node, &integer);
        // Undoes the cast in setInteger: -1 is stored as 18446744073709551615 and comes back as
        // -1.
        return UserDefaultsValue{static_cast<std::int64_t>(integer)};
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // 5 seconds and 250000 microseconds give 5.25.
        return UserDefaultsValue{Date{seconds + microseconds / 1e6}};
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
        return UserDefaultsValue{bytes ? Bytes(first, first + length) : Bytes{}};
    }
    // An empty array gives an empty list. A single element that is no string rejects the whole
    // array, so a caller does not get a shortened list.
    case PLIST_ARRAY: {
        std::vector<std::string> texts;
        const std::uint32_t count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto text = Plists::stringValue(plist_array_get_item(node, i));
            if (!text) {
                return std::nullopt;  // a list of other things is not a text list
            }
            texts.push_back(std::move(*text));
        }
        return UserDefaultsValue{std::move(texts)};
    }
    default:
        return std::nullopt;
    }
}

PlistNode dateNode(Date date) {
    // The library's dates count from the same 2001 reference. The XML form writes whole seconds
    // only, so the date is rounded here rather than cut off when the file is written.
    const double seconds = std::round(date.timeIntervalSinceReferenceDate);
    // An interval of 10.6 is stored as 11, with no microseconds.
    return PlistNode(plist_new_date(static_cast<std::int32_t>(seconds), 0));
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

PlistUserDefaults::PlistUserDefaults(std::filesystem::path file, Log& log)
    : file_(std::move(file)), log_(log), dictionary_(plist_new_dict()) {}

// The file's state by which refreshLocked notices a change. Device and inode are part of it
// because a save puts a new file in place, which can then show even when size and time are equal.
// A file that cannot be examined counts as missing.
PlistUserDefaults::Stamp PlistUserDefaults::stampLocked() const {
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0) {
        return {};
    }
    return {true,
            static_cast<unsigned long long>(status.st_dev),
            static_cast<unsigned long long>(status.st_ino),
            static_cast<long long>(status.st_size),
            static_cast<long long>(status.st_mtim.tv_sec),
            static_cast<long long>(status.st_mtim.tv_nsec)};
}

// Brings the dictionary in line with the file; the caller must hold the mutex. An unchanged file
// costs one stat.
void PlistUserDefaults::refreshLocked() const {
    const Stamp stamp = stampLocked();
    if (loadedStamp_ && *loadedStamp_ == stamp) {
        return;
    }
    // The stamp was taken before the reading, so a file replaced in between differs from it at the
    // next call and is loaded then. Storing it before the outcome is known also keeps a bad file
    // from being parsed again at every read.
    loadedStamp_ = stamp;
    dictionary_.reset(plist_new_dict());
    if (!stamp.exists) {
        return;
    }
    std::string problem;
    // 67108864 bytes are still read, one more is not.
    if (stamp.size > maximumFileSize) {
        problem = "larger than a preferences file can be";
    } else {
        std::ifstream in(file_, std::ios::binary);
        std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A file that would not open leaves the stream failed without an end of file.
        if (!in.good() && !in.eof()) {
            problem = "cannot be read";
        } else if (PlistNode root = Plists::parse(content); root && plist_get_node_type(root.get()) == PLIST_DICT) {
            dictionary_ = std::move(root);
            reportedCorruptStamp_.reset();
            return;
        } else {
            problem = "not a property list with a dictionary at the top";
        }
    }
    // Logs a bad state of the file once; a good read clears the memory of it.
    if (reportedCorruptStamp_ != stamp) {
        reportedCorruptStamp_ = stamp;
        log_.line("[defaults] " + file_.string() + " is " + problem + "; reading it as empty");
    }
}

// The common path of the getters. The lock is held until the value is copied, because another
// thread's refresh or write could free the node. Whether a stored value of another type can serve
// as T is left to UserDefaultsValues::read.
template <typename T>
std::optional<T> PlistUserDefaults::read(std::string_view key) const {
    std::lock_guard lock(mutex_);
    refreshLocked();
    plist_t node = plist_dict_get_item(dictionary_.get(), std::string(key).c_str());
    if (node == nullptr) {
        return std::nullopt;
    }
    auto value = valueOf(node);
    if (!value) {
        return std::nullopt;
    }
    return UserDefaultsValues::read<T>(*value);
}

std::optional<std::string> PlistUserDefaults::string(std::string_view key) const { return read<std::string>(key); }
std::optional<bool> PlistUserDefaults::boolean(std::string_view key) const { return read<bool>(key); }
std::optional<double> PlistUserDefaults::number(std::string_view key) const { return read<double>(key); }
std::optional<std::int64_t> PlistUserDefaults::integer(std::string_view key) const { return read<std::int64_t>(key); }
std::optional<Date> PlistUserDefaults::date(std::string_view key) const { return read<Date>(key); }
std::optional<Bytes> PlistUserDefaults::data(std::string_view key) const { return read<Bytes>(key); }
std::optional<std::vector<std::string>> PlistUserDefaults::stringList(std::string_view key) const {
    return read<std::vector<std::string>>(key);
}

void PlistUserDefaults::setString(std::string_view key, std::string_view value) {
    write(key, PlistNode(plist_new_string(std::string(value).c_str())));
}
void PlistUserDefaults::setBoolean(std::string_view key, bool value) {
    write(key, PlistNode(plist_new_bool(value ? 1 : 0)));
}
void PlistUserDefaults::setNumber(std::string_view key, double value) { write(key, PlistNode(plist_new_real(value))); }
void PlistUserDefaults::setInteger(std::string_view key, std::int64_t value) {
    write(key, PlistNode(plist_new_uint(static_cast<std::uint64_t>(value))));
}
void PlistUserDefaults::setDate(std::string_view key, Date value) { write(key, dateNode(value)); }
void PlistUserDefaults::setData(std::string_view key, ByteView value) {
    write(key, PlistNode(plist_new_data(reinterpret_cast<const char*>(value.data()), value.size())));
}
void PlistUserDefaults::setStringList(std::string_view key, const std::vector<std::string>& value) {
    PlistNode array(plist_new_array());
    for (const auto& text : value) {
        // The array takes over each new node, so only the array needs an owner here.
        plist_array_append_item(array.get(), plist_new_string(text.c_str()));
    }
    write(key, std::move(array));
}
// A null node tells write to remove the key.
void PlistUserDefaults::remove(std::string_view key) { write(key, nullptr); }

// Applies one change to the file's latest content, then saves the whole dictionary. Removing an
// absent key leaves the dictionary alone but still writes the file.
void PlistUserDefaults::write(std::string_view key, PlistNode node) {
    std::lock_guard lock(mutex_);
    // Another process may have changed other keys since the last read.
    refreshLocked();
    const std::string keyText(key);
    if (node) {
        // The dictionary becomes the node's owner, hence the release; a value already under the
        // key is replaced.
        plist_dict_set_item(dictionary_.get(), keyText.c_str(), node.release());
    } else if (plist_dict_get_item(dictionary_.get(), keyText.c_str()) != nullptr) {
        plist_dict_remove_item(dictionary_.get(), keyText.c_str());
    }
    std::string error;
    if (!writeFileLocked(Plists::toXml(dictionary_.get()), error)) {
        log_.line("[defaults] could not write " + file_.string() + ": " + error);
    }
    // Either way the dictionary in memory is what reads give until the file changes.
    loadedStamp_ = stampLocked();
}

// Writes a temporary file and renames it over the target once it is complete, so a reader meets
// the old content or the new, not a part. When a step before or at the rename fails, the target
// stays as it was and error describes the first failure.
bool PlistUserDefaults::writeFileLocked(const std::string& content, std::string& error) const {
    const std::filesystem::path folder = file_.parent_path();
    std::error_code folderError;
    std::filesystem::create_directories(folder, folderError);
    if (folderError) {
        error = folderError.message();
        return false;
    }
    // For a.plist this is .a.plist.XXXXXX. mkstemp fills in the six X in place, so the string
    // afterwards names the real file for rename and unlink. Sharing the folder keeps both names on
    // one file system, as rename requires.
    std::string temporary = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        error = errnoText();
        return false;
    }
    bool written = true;
    // write may take less than offered: when 4 of 10 bytes are taken, the next round offers the
    // other 6.
    for (std::size_t offset = 0; written && offset < content.size();) {
        const ssize_t count = ::write(descriptor, content.data() + offset, content.size() - offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            written = false;
        } else {
            offset += static_cast<std::size_t>(count);
        }
    }
    // The content has to reach the disk before the rename, or a crash could leave the target's
    // name on an incomplete file.
    if (written && ::fsync(descriptor) != 0) {
        written = false;
    }
    if (!written) {
        // Taken before close, which could overwrite errno.
        error = errnoText();
    }
    // The descriptor is closed on success and failure alike, but an error from close does not
    // replace an earlier one.
    if (::close(descriptor) != 0 && written) {
        written = false;
        error = errnoText();
    }
    if (written && ::rename(temporary.c_str(), file_.c_str()) != 0) {
        written = false;
        error = errnoText();
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    if (const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    // The folder's sync does not affect the result, as readers already see the new file.
    return true;
}

}  // namespace norv
