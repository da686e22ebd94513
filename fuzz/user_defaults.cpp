// Arbitrary bytes as a user-defaults suite's property-list file (XML or binary), which other
// processes of the user can write. Every typed read gives a value or none, never a crash; a write
// of one key keeps what the other keys read (dates to the second, as the file keeps them).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "adapters/linux/defaults/PlistUserDefaults.h"
#include "support/CapturingLog.h"

namespace {

namespace fs = std::filesystem;

// Short keys, so that the fuzzer finds them in the input.
constexpr const char* keys[] = {"a", "b", "c", "norv.tunnel.status"};

struct Reads {
    std::optional<std::string> string;
    std::optional<bool> boolean;
    std::optional<double> number;
    std::optional<std::int64_t> integer;
    std::optional<double> date;  // to the second
    std::optional<norv::Bytes> data;
    std::optional<std::vector<std::string>> stringList;

    static Reads of(const norv::UserDefaults& defaults, const char* key) {
        Reads reads{defaults.string(key),  defaults.boolean(key), defaults.number(key), defaults.integer(key),
                    std::nullopt,          defaults.data(key),    defaults.stringList(key)};
        if (auto date = defaults.date(key)) reads.date = std::round(date->timeIntervalSinceReferenceDate);
        return reads;
    }
    bool operator==(const Reads& other) const {
        const auto sameNumber = [](std::optional<double> a, std::optional<double> b) {
            return a.has_value() == b.has_value() && (!a || *a == *b || (std::isnan(*a) && std::isnan(*b)));
        };
        return string == other.string && boolean == other.boolean && sameNumber(number, other.number) &&
               integer == other.integer && sameNumber(date, other.date) && data == other.data &&
               stringList == other.stringList;
    }
};

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "norv-fuzz-defaults-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    static norv::CapturingLog log;
    const fs::path file = scratch.folder / "suite.plist";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));

    std::vector<Reads> before;
    {
        const norv::PlistUserDefaults defaults(file, log);
        for (const char* key : keys) before.push_back(Reads::of(defaults, key));
    }
    norv::PlistUserDefaults writer(file, log);
    writer.setString("written", "value");
    const norv::PlistUserDefaults reader(file, log);
    if (reader.string("written") != "value") std::abort();
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (!(Reads::of(reader, keys[i]) == before[i])) std::abort();
    }
    log.clear();
    return 0;
}
