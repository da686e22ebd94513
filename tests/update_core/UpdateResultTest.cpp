/*
 * Covers the record kept of one update run: a new one starts unfinished, is encoded as JSON,
 * written to a file and decoded again. The tests fix the exact text produced and then show that
 * reading refuses missing or mistyped required fields while accepting null optionals and unknown
 * keys. Writing is checked on a real temporary folder, for replacing an old file and for failing
 * without a parent folder. The last test fixes the names and the folder rule for where such files
 * are kept.
 */
#include "update_core/UpdateResult.h"

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"
#include "update_core/UpdaterXPC.h"

namespace norv {
namespace {

// Both moments are whole seconds. Encoding drops fractions, so only such dates compare equal after
// being written and read back.
const Date started = *Date::fromIso8601("2024-05-01T12:34:56Z");
const Date finished = *Date::fromIso8601("2024-05-01T12:36:01Z");

// Fills both optionals and puts quotation marks into the log, so the encoded text has to show
// every key and the escaping.
UpdateResult fullRecord() {
    UpdateResult result(started, "2.0.7", "2.0.8", "/Applications/NORV.app");
    result.finishedAt = finished;
    result.ok = false;
    result.error = "the new app did not report in";
    result.log = {"moved the old bundle aside", "relaunched \"NORV\""};
    return result;
}

// ok starts false, so a record saved before the outcome is known does not read as a success.
TEST(UpdateResultTest, NewRecordStartsEmpty) {
    const UpdateResult result(started, "2.0.7", "2.0.8", "/Applications/NORV.app");
    EXPECT_EQ(result.startedAt, started);
    EXPECT_FALSE(result.finishedAt.has_value());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_TRUE(result.log.empty());
}

// Compares the whole text, which fixes the key order, the indent of two spaces and the absence of
// a final line break.
TEST(UpdateResultTest, WritesSortedPrettyJsonWithWholeSecondUtcDates) {
    UpdateResult result = fullRecord();
    // The fraction is cut off, not rounded: 56.75 seconds would round to 57, but the expected text
    // says 56.
    result.startedAt.timeIntervalSinceReferenceDate += 0.75;  // written without the fraction
    EXPECT_EQ(result.encoded(),
              "{\n"
              "  \"bundlePath\": \"/Applications/NORV.app\",\n"
              "  \"error\": \"the new app did not report in\",\n"
              "  \"finishedAt\": \"2024-05-01T12:36:01Z\",\n"
              "  \"fromVersion\": \"2.0.7\",\n"
              "  \"log\": [\n"
              "    \"moved the old bundle aside\",\n"
              "    \"relaunched \\\"NORV\\\"\"\n"
              "  ],\n"
              "  \"ok\": false,\n"
              "  \"startedAt\": \"2024-05-01T12:34:56Z\",\n"
              "  \"toVersion\": \"2.0.8\"\n"
              "}");
}

TEST(UpdateResultTest, AbsentOptionalsAreLeftOutNeverNull) {
    const UpdateResult result(started, "2.0.7", "2.0.8", "/Applications/NORV.app");
    const nlohmann::json object = result.json();
    EXPECT_FALSE(object.contains("finishedAt"));
    EXPECT_FALSE(object.contains("error"));
    // The log is not optional: an empty one is written as an empty array, because decoding refuses
    // a record without the key.
    EXPECT_EQ(object.at("log"), nlohmann::json::array());
    EXPECT_EQ(UpdateResult::decode(result.encoded()).value(), result);
}

// Covers what the record without optionals cannot: a finish date, an error text and escaped
// quotes.
TEST(UpdateResultTest, ReadsBackWhatItWrites) {
    const UpdateResult result = fullRecord();
    const auto decoded = UpdateResult::decode(result.encoded());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
    EXPECT_EQ(*decoded, result);
}

// Holds just the required keys, so a test that changes one of them knows the cause of a refusal.
nlohmann::json minimalObject() {
    return nlohmann::json{{"startedAt", "2024-05-01T12:34:56Z"}, {"fromVersion", "2.0.7"}, {"toVersion", "2.0.8"},
                          {"bundlePath", "/Applications/NORV.app"}, {"ok", true}, {"log", nlohmann::json::array()}};
}

TEST(UpdateResultTest, ReadingIsStrict) {
    // Adds or replaces one key in a fresh object, so no case affects another.
    const auto with = [](const char* key, nlohmann::json value) {
        nlohmann::json object = minimalObject();
        object[key] = std::move(value);
        return object.dump();
    };
    const auto without = [](const char* key) {
        nlohmann::json object = minimalObject();
        object.erase(key);
        return object.dump();
    };
    // Nothing is converted on reading: 1 and "true" are not booleans, and a single text is not a
    // log. Dates need a zone and no fraction, even one of zero as in the finishedAt row.
    const std::pair<std::string, std::string> unreadable[] = {
        {"not JSON", "{\"ok\": true"},
        {"not an object", "[]"},
        {"log missing", without("log")},
        {"ok missing", without("ok")},
        {"startedAt missing", without("startedAt")},
        {"fromVersion missing", without("fromVersion")},
        {"toVersion missing", without("toVersion")},
        {"bundlePath missing", without("bundlePath")},
        {"ok null", with("ok", nullptr)},
        {"ok as a number", with("ok", 1)},
        {"ok as text", with("ok", "true")},
        {"log holds a number", with("log", nlohmann::json::array({"a", 2}))},
        {"log is text", with("log", "a")},
        {"fractional seconds", with("startedAt", "2024-05-01T12:34:56.5Z")},
        {"no zone", with("startedAt", "2024-05-01T12:34:56")},
        {"date as a number", with("startedAt", 736259696)},
        {"finishedAt with fractional seconds", with("finishedAt", "2024-05-01T12:34:56.000Z")},
        {"error as a number", with("error", 3)},
    };
    for (const auto& [name, text] : unreadable) EXPECT_FALSE(UpdateResult::decode(text).has_value()) << name;

    // For the optional fields null reads as absent, although the writer never produces it. The
    // required ok field refuses null.
    const auto nulls = UpdateResult::decode(with("error", nullptr));
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->error.has_value());
    const auto nullFinish = UpdateResult::decode(with("finishedAt", nullptr));
    ASSERT_TRUE(nullFinish.has_value());
    EXPECT_FALSE(nullFinish->finishedAt.has_value());

    // A zone offset names the same moment.
    const auto offset = UpdateResult::decode(with("startedAt", "2024-05-01T14:34:56+02:00"));
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(offset->startedAt, started);

    // Unknown keys are ignored, so a record with additional fields can still be read.
    const auto extra = UpdateResult::decode(with("unknown", nlohmann::json::object({{"x", 1}})));
    ASSERT_TRUE(extra.has_value());
    EXPECT_TRUE(extra->ok);
    EXPECT_EQ(extra->startedAt, started);
}

TEST(UpdateResultTest, WriteReplacesTheFileWholeAndLeavesNothingBeside) {
    TemporaryFolder folder;
    const auto file = folder / "update-result.json";
    folder.write("update-result.json", "an older, longer record that must not survive in part");
    UpdateResult result(started, "2.0.7", "2.0.8", "/Applications/NORV.app");
    ASSERT_TRUE(result.write(file).has_value());
    // The file holds the encoded text and nothing else, with no trace of the earlier content.
    EXPECT_EQ(folder.read("update-result.json"), result.encoded());

    result.ok = true;
    result.log.push_back("second write");
    ASSERT_TRUE(result.write(file).has_value());
    EXPECT_EQ(UpdateResult::decode(folder.read("update-result.json")).value(), result);

    // The iterator skips the dot entries, so a count of one means that no temporary file was left
    // next to the record.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// Writing does not create missing parent folders; it reports the system's error code and message.
TEST(UpdateResultTest, WriteIntoAMissingFolderFails) {
    TemporaryFolder folder;
    const auto written = UpdateResult(started, "a", "b", "c").write(folder / "missing/update-result.json");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, ENOENT);
    EXPECT_EQ(written.error().localizedDescription, "No such file or directory");
}

// The names are compared with literal texts, so changing a constant has to be a deliberate change
// here as well.
TEST(UpdaterXPCTest, NamesAndApplicationSupportRule) {
    EXPECT_EQ(UpdaterXPC::name, "com.brenhold.norv.updater");
    EXPECT_EQ(UpdaterXPC::zipName, "update.zip");
    EXPECT_EQ(UpdaterXPC::resultName, "update-result.json");
    // The folder ends in a slash, and appending a file name does not double it. A home folder
    // given with a final slash, as in the last check, leads to the same form.
    const auto folder = UpdaterXPC::appSupport("/Users/a", "com.brenhold.norv");
    EXPECT_EQ(folder.string(), "/Users/a/Library/Containers/com.brenhold.norv/Data/Library/Application Support/");
    EXPECT_EQ((folder / UpdaterXPC::resultName).string(),
              "/Users/a/Library/Containers/com.brenhold.norv/Data/Library/Application Support/update-result.json");
    EXPECT_EQ(UpdaterXPC::appSupport("/Users/a/", "x").string(), "/Users/a/Library/Containers/x/Data/Library/Application Support/");
}

}  // namespace
}  // namespace norv
