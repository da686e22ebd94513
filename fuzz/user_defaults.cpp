// Arbitrary bytes as a user-defaults suite's property-list file (XML or binary), which other
// processes of the user can write. Every typed read gives a value or none, never a crash; a write
// of one key keeps what the other keys read (dates to the second, as the file keeps them). The XML
// form cannot carry everything a binary file can, and such files are left out of that comparison:
// a dictionary naming a key twice (which of the two the next read finds differs), a text holding
// a NUL character, and dates outside 1970 to 2100.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    std::optional<double> date;
    std::optional<norv::Bytes> data;
    std::optional<std::vector<std::string>> stringList;

    static Reads of(const norv::UserDefaults& defaults, const char* key) {
        Reads reads{defaults.string(key),  defaults.boolean(key), defaults.number(key), defaults.integer(key),
                    std::nullopt,          defaults.data(key),    defaults.stringList(key)};
        if (auto date = defaults.date(key)) reads.date = date->timeIntervalSinceReferenceDate;
        return reads;
    }
    // The first read that differs, for the finding's report; none when all agree.
    const char* difference(const Reads& other) const {
        const auto sameNumber = [](std::optional<double> a, std::optional<double> b) {
            return a.has_value() == b.has_value() && (!a || *a == *b || (std::isnan(*a) && std::isnan(*b)));
        };
        const auto sameDate = [](std::optional<double> a, std::optional<double> b) {
            return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) < 1.0);
        };
        if (string != other.string) return "string";
        if (boolean != other.boolean) return "boolean";
        if (!sameNumber(number, other.number)) return "number";
        if (integer != other.integer) return "integer";
        if (!sameDate(date, other.date)) return "date";
        if (data != other.data) return "data";
        if (stringList != other.stringList) return "string list";
        return nullptr;
    }
};

// Whether the XML form keeps what the reads above give.
bool xmlKeeps(const Reads& reads) {
    if (reads.string && reads.string->find('\0') != std::string::npos) return false;
    if (reads.stringList) {
        for (const auto& text : *reads.stringList) {
            if (text.find('\0') != std::string::npos) return false;
        }
    }
    if (reads.date) {
        const double unix = *reads.date + norv::Date::referenceToUnix;
        if (!(unix >= 0 && unix < 4102444800.0)) return false;
    }
    return true;
}

// A dictionary that names a key twice keeps one of the two in its XML form. Its entries are only
// counted, never listed: listing them is a path of the library's that the suite never takes.
bool namesAKeyTwice(std::string_view bytes) {
    const norv::PlistNode root = norv::Plists::parse(bytes);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return false;
    const norv::PlistNode again = norv::Plists::parse(norv::Plists::toXml(root.get()));
    return !again || plist_dict_get_size(again.get()) != plist_dict_get_size(root.get());
}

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
    bool comparable = !namesAKeyTwice({reinterpret_cast<const char*>(data), size});
    {
        const norv::PlistUserDefaults defaults(file, log);
        for (const char* key : keys) {
            before.push_back(Reads::of(defaults, key));
            comparable = comparable && xmlKeeps(before.back());
        }
    }
    norv::PlistUserDefaults writer(file, log);
    writer.setString("written", "value");
    const norv::PlistUserDefaults reader(file, log);
    if (reader.string("written") != "value") std::abort();
    for (std::size_t i = 0; comparable && i < std::size(keys); ++i) {
        if (const char* read = before[i].difference(Reads::of(reader, keys[i]))) {
            std::fprintf(stderr, "the %s of \"%s\" changed with a write of another key\n", read, keys[i]);
            std::abort();
        }
    }
    log.clear();
    return 0;
}
