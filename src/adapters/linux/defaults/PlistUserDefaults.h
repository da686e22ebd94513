// A user-defaults suite kept in one XML property list.
//
// Reads follow the file: a change made by another process shows at the next read (the file's
// identity, size and modification time are compared; the file is parsed again only when they
// differ). A write reads the file afresh, changes the one key and replaces the file atomically:
// a temporary file in the same folder, flushed to disk, renamed over the old one. Values of
// types this port does not know (dictionaries, for instance) are kept as they are. Dates are
// property-list dates, which the XML form keeps to the whole second: a date is stored rounded
// to the nearest second.
//
// A file that is not a property list, or whose top is not a dictionary, is logged once and read
// as empty; it stays untouched until the next write replaces it. When a write fails the change
// is logged and kept in memory, and reads give it until the file changes.
//
// Safe from any thread. Writes of two processes to the same suite at the same time may lose one
// of the two changes; the suites this program shares with another process are written by one
// side only.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "adapters/linux/system/PlistNode.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsValue.h"

namespace norv {

class PlistUserDefaults final : public UserDefaults {
public:
    // The file need not exist; its folder is created at the first write. `log` must outlive
    // this object.
    PlistUserDefaults(std::filesystem::path file, Log& log);

    std::optional<std::string> string(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;
    std::optional<double> number(std::string_view key) const override;
    std::optional<std::int64_t> integer(std::string_view key) const override;
    std::optional<Date> date(std::string_view key) const override;
    std::optional<Bytes> data(std::string_view key) const override;
    std::optional<std::vector<std::string>> stringList(std::string_view key) const override;

    void setString(std::string_view key, std::string_view value) override;
    void setBoolean(std::string_view key, bool value) override;
    void setNumber(std::string_view key, double value) override;
    void setInteger(std::string_view key, std::int64_t value) override;
    void setDate(std::string_view key, Date value) override;
    void setData(std::string_view key, ByteView value) override;
    void setStringList(std::string_view key, const std::vector<std::string>& value) override;
    void remove(std::string_view key) override;

    const std::filesystem::path& file() const { return file_; }

private:
    struct Stamp {
        bool exists = false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = 0;
        long long modifiedSeconds = 0;
        long long modifiedNanoseconds = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    template <typename T>
    std::optional<T> read(std::string_view key) const;
    // Set `node` (none removes) under `key` and write the file.
    void write(std::string_view key, PlistNode node);

    // With the mutex held: brings `dictionary_` up to date with the file.
    void refreshLocked() const;
    Stamp stampLocked() const;
    bool writeFileLocked(const std::string& content, std::string& error) const;

    std::filesystem::path file_;
    Log& log_;
    mutable std::mutex mutex_;
    mutable PlistNode dictionary_;
    mutable std::optional<Stamp> loadedStamp_;
    mutable std::optional<Stamp> reportedCorruptStamp_;
};

}  // namespace norv
