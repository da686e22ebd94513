/*
 * Checks a key-value store kept in one XML property list, mostly by writing through one instance
 * and reading through a fresh one, so that the file and not memory is the evidence. The tests
 * share a fixture that puts the file in a temporary folder and captures the log, whose line count
 * shows whether a fault was reported, and reported once. Each write replaces the whole file, so
 * several tests look at what must survive it: foreign value types, keys of other writers and keys
 * set by parallel threads. The last test covers the provider that maps suite names to such files.
 */
#include "adapters/linux/defaults/PlistUserDefaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "adapters/linux/defaults/PlistUserDefaultsProvider.h"
#include "support/CapturingLog.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

class PlistUserDefaultsTest : public testing::Test {
protected:
    // Declared first because the two paths below are initialized from it, and members are
    // initialized in order of declaration.
    TemporaryFolder folder;
    CapturingLog log;
    std::filesystem::path preferences = folder / "config/norv/preferences";
    std::filesystem::path file = preferences / "com.brenhold.norv.plist";

    // File names in the preferences folder, sorted because directory iteration has no fixed order.
    // It throws if the folder does not exist, so call it after a write.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(preferences)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PlistUserDefaultsTest, EveryTypeSurvivesAFreshInstanceReadingTheFile) {
    const Bytes bytes = {0x00, 0xff, 0x10, 0x80};
    {
        PlistUserDefaults defaults(file, log);
        defaults.setString("text", "Grüße <&> \"quoted\"");
        defaults.setBoolean("flag", true);
        defaults.setBoolean("off", false);
        defaults.setNumber("number", -2.25);
        // This is 2^53 + 1, which a double cannot hold: a detour through floating point would come
        // back as 9,007,199,254,740,992.
        defaults.setInteger("integer", 9'007'199'254'740'993);
        defaults.setInteger("negative", -42);
        defaults.setDate("date", Date{736'000'000.4});
        defaults.setDate("before2001", Date{-86'400.6});
        defaults.setData("data", bytes);
        // The empty string in the middle must keep its place rather than be dropped.
        defaults.setStringList("list", {"a", "", "c d"});
        defaults.setStringList("emptyList", {});
    }
    PlistUserDefaults reread(file, log);
    EXPECT_EQ(reread.string("text"), "Grüße <&> \"quoted\"");
    EXPECT_EQ(reread.boolean("flag"), true);
    EXPECT_EQ(reread.boolean("off"), false);
    EXPECT_EQ(reread.number("number"), -2.25);
    EXPECT_EQ(reread.integer("integer"), 9'007'199'254'740'993);
    EXPECT_EQ(reread.integer("negative"), -42);
    // The XML form keeps whole seconds; the nearest one is stored.
    EXPECT_EQ(reread.date("date"), Date{736'000'000});
    // -86,400.6 goes to -86,401. Merely cutting off the fraction would give -86,400, so the
    // negative date tells rounding from truncation.
    EXPECT_EQ(reread.date("before2001"), Date{-86'401});
    EXPECT_EQ(reread.data("data"), bytes);
    EXPECT_EQ(reread.stringList("list"), (std::vector<std::string>{"a", "", "c d"}));
    // An empty list is a stored value and must not read as none.
    EXPECT_EQ(reread.stringList("emptyList"), std::vector<std::string>{});
    EXPECT_TRUE(log.lines().empty());

    const std::string xml = folder.read(file.lexically_relative(folder.path()));
    EXPECT_NE(xml.find("<?xml"), std::string::npos) << "stored as an XML property list";
    EXPECT_NE(xml.find("<date>"), std::string::npos) << "dates stored as property-list dates";
}

TEST_F(PlistUserDefaultsTest, OtherTypesReadAsNoneAndRemovalForgets) {
    PlistUserDefaults defaults(file, log);
    defaults.setString("text", "1");
    defaults.setInteger("integer", 3);
    defaults.setNumber("number", 3.5);

    // Text that looks like a number is not converted.
    EXPECT_FALSE(defaults.integer("text"));
    EXPECT_FALSE(defaults.boolean("integer"));
    EXPECT_FALSE(defaults.string("integer"));
    EXPECT_FALSE(defaults.date("number"));
    EXPECT_FALSE(defaults.integer("number")) << "a fraction is not read as an integer";
    EXPECT_EQ(defaults.number("integer"), 3.0) << "an integer is a number";

    defaults.remove("text");
    // Removing a key that does not exist is allowed and changes nothing else.
    defaults.remove("never-set");
    EXPECT_FALSE(defaults.string("text"));
    // A fresh instance shows that the removal reached the file, and the next line that the other
    // keys stayed.
    EXPECT_FALSE(PlistUserDefaults(file, log).string("text"));
    EXPECT_EQ(PlistUserDefaults(file, log).integer("integer"), 3);
}

TEST_F(PlistUserDefaultsTest, ListHoldingOtherThanTextIsNoTextListAndIsKeptOnWrite) {
    folder.write(file.lexically_relative(folder.path()),
                 R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>mixed</key><array><string>a</string><integer>1</integer></array>
<key>nested</key><dict><key>inner</key><string>kept</string></dict>
</dict></plist>)");
    PlistUserDefaults defaults(file, log);
    // One element of another type makes the whole list read as none; the text elements are not
    // returned on their own.
    EXPECT_FALSE(defaults.stringList("mixed"));
    // An unrelated write stores the whole dictionary again, so values this interface cannot
    // express, such as the nested dictionary, have to be carried along.
    defaults.setBoolean("added", true);

    const std::string xml = folder.read(file.lexically_relative(folder.path()));
    EXPECT_NE(xml.find("<string>kept</string>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<integer>1</integer>"), std::string::npos) << xml;
}

TEST_F(PlistUserDefaultsTest, CorruptFileReadsEmptyLogsOnceAndStaysUntilTheNextWrite) {
    const auto relative = file.lexically_relative(folder.path());
    // Cut off inside the dictionary, so key "a" is visible in the text but the document does not
    // parse.
    const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
    folder.write(relative, garbage);

    PlistUserDefaults defaults(file, log);
    EXPECT_FALSE(defaults.string("a"));
    // A second read of the same bad file must not add a second log line.
    EXPECT_FALSE(defaults.boolean("b"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "[defaults] " + file.string() + " is not a property list with a dictionary at the top; reading it as empty");
    EXPECT_EQ(folder.read(relative), garbage) << "reading leaves the file alone";

    // The write starts from an empty dictionary and replaces the garbage without logging again.
    defaults.setString("a", "fresh");
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(PlistUserDefaults(file, log).string("a"), "fresh");
}

TEST_F(PlistUserDefaultsTest, TopThatIsNotADictionaryCountsAsCorrupt) {
    // A well-formed property list, so only the check of the top node's type can reject it.
    PlistNode array(plist_new_array());
    folder.write(file.lexically_relative(folder.path()), Plists::toXml(array.get()));
    PlistUserDefaults defaults(file, log);
    EXPECT_FALSE(defaults.string("a"));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PlistUserDefaultsTest, WriteReplacesTheFileAtomicallyAndLeavesNoTemporaryFile) {
    PlistUserDefaults defaults(file, log);
    defaults.setString("a", "1");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    defaults.setString("b", "2");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);

    // The old file still exists while its replacement is created, so the two cannot share an inode
    // number; an equal number would mean the file was rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed into place, not rewritten in place";
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"com.brenhold.norv.plist"});
    EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST_F(PlistUserDefaultsTest, ReadsFollowChangesOfAnotherWriter) {
    PlistUserDefaults reader(file, log);
    // This read happens before the file exists, so the reader has seen an empty state and must
    // notice that a file appeared later.
    EXPECT_FALSE(reader.string("a"));
    PlistUserDefaults(file, log).setString("a", "from elsewhere");
    EXPECT_EQ(reader.string("a"), "from elsewhere");

    // And a write keeps keys another writer added meanwhile.
    PlistUserDefaults(file, log).setString("b", "also");
    // The reader last read the file before "b" was added. It has to take in the current contents
    // before writing, or this write would drop "b".
    reader.setString("c", "mine");
    PlistUserDefaults check(file, log);
    EXPECT_EQ(check.string("a"), "from elsewhere");
    EXPECT_EQ(check.string("b"), "also");
    EXPECT_EQ(check.string("c"), "mine");
}

TEST_F(PlistUserDefaultsTest, FailedWriteIsLoggedAndTheValueHeldInMemory) {
    // A file where the folder should be makes the folder impossible to create.
    folder.write("config/norv", "not a folder");
    PlistUserDefaults defaults(file, log);
    defaults.setString("a", "kept");
    EXPECT_EQ(defaults.string("a"), "kept");
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 tests for a prefix; the reason after the colon is left open.
    EXPECT_EQ(log.lines()[0].rfind("[defaults] could not write " + file.string() + ": ", 0), 0u) << log.lines()[0];
}

// Four threads set ten keys each, 40 in all. Every write replaces the whole file, so two
// overlapping updates would lose a key unless the instance serializes them.
TEST_F(PlistUserDefaultsTest, ConcurrentWritersLoseNothingWithinOneInstance) {
    PlistUserDefaults defaults(file, log);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                defaults.setInteger("k" + std::to_string(t) + "-" + std::to_string(i), i);
                (void)defaults.integer("k0-0");
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    PlistUserDefaults reread(file, log);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(reread.integer("k" + std::to_string(t) + "-" + std::to_string(i)), i);
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PlistUserDefaultsTest, ProviderOpensOneFilePerSuiteAndRefusesNamesThatLeaveTheFolder) {
    PlistUserDefaultsProvider provider(preferences, "com.brenhold.norv", log);
    auto standard = provider.standard();
    auto group = provider.suite("Q7M2KX9WRD.com.brenhold.norv");
    ASSERT_TRUE(standard);
    ASSERT_TRUE(group);
    // The standard store's own name leads to the same object, not to a second instance over the
    // same file.
    EXPECT_EQ(provider.suite("com.brenhold.norv"), standard);
    standard->setBoolean("norv.quitOnClose", true);
    group->setData("XRAY_ROUTE_DATA", asBytes("{}"));

    // Sorting is by byte value, which puts the capital Q before the small c.
    EXPECT_EQ(folderEntries(),
              (std::vector<std::string>{"Q7M2KX9WRD.com.brenhold.norv.plist", "com.brenhold.norv.plist"}));
    EXPECT_FALSE(group->boolean("norv.quitOnClose"));

    // The explicit length of 3 keeps the zero byte inside the last name; built from the literal
    // alone it would be just "a".
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../escape", "a/b", std::string("a\0b", 3)}) {
        EXPECT_EQ(provider.suite(name), nullptr) << name;
    }
}

}  // namespace
}  // namespace norv
