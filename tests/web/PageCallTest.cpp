// No text from the page or the network can leave the JSON argument of a page call: checked on
// the text and by running the calls in Node.js.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NodeScript.h"
#include "foundation/Json.h"
#include "support/TemporaryFolder.h"
#include "web/PageCall.h"

namespace norv {
namespace {

// Texts that try to end a JSON string, a JavaScript call, a template literal, a comment or an HTML
// script element. The list is built once, and its order matters, as the engine test matches
// results by index. The "b" stands in a literal of its own because a hex escape would otherwise
// swallow it, and the NUL text passes its length so that it doesn't end at the NUL.
const std::vector<std::string>& hostileTexts() {
    static const std::vector<std::string> texts{
        "\"",
        "\\",
        "\\\"",
        "'",
        "\"); globalThis.pwned = true; (\"",
        "'); globalThis.pwned = true; ('",
        "\\\"); globalThis.pwned = true; //",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "a\xE2\x80\xA8); globalThis.pwned = true; //\xE2\x80\xA9" "b",
        "</script><script>globalThis.pwned = true</script>",
        "</SCRIPT",
        "<!-- <script>",
        "\n\r\t\b\f\v",
        std::string("nul\0byte", 8),
        "\x7F\x1B[31m",
        "${globalThis.pwned = true}`",
        "*/ globalThis.pwned = true; /*",
        "\xF0\x9F\x98\x80 \xE2\x80\x8B \xEF\xBB\xBF",
    };
    return texts;
}

// Puts the text in each place where it could break out: as a value, as an object key and inside an
// array.
nlohmann::json argumentFor(const std::string& text) {
    return {{"id", text}, {"ok", true}, {"headers", {{text, text}}}, {"body", text}, {"list", {text, 1}}};
}

// Optional chaining makes the call a no-op on a page without the object or the callback. The plain
// "/" stays unescaped, although "</" may not appear in the next test.
TEST(PageCallTest, ScriptsHaveTheCallShape) {
    EXPECT_EQ(PageCall::script("onForeground"), "window.norv?.onForeground?.();");
    EXPECT_EQ(PageCall::script("onPurchase", {{"result", "failed"}}), "window.norv?.onPurchase?.({\"result\":\"failed\"});");
    EXPECT_EQ(PageCall::script("onFetch", "a/b"), "window.norv?.onFetch?.(\"a/b\");");
}

TEST(PageCallTest, HostileTextStaysInsideItsJsonString) {
    for (const std::string& text : hostileTexts()) {
        const std::string script = PageCall::script("onFetch", argumentFor(text));
        SCOPED_TRACE(script);
        // Line and paragraph separators and an HTML script end never appear raw.
        EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
        EXPECT_EQ(script.find("</"), std::string::npos);
        EXPECT_EQ(script.find('\n'), std::string::npos);
        const std::string prefix = "window.norv?.onFetch?.(";
        // The test stops here on a wrong shape, because the length computed below would wrap
        // around for a script shorter than prefix and ending. What lies between them must parse
        // back to the original value, so escaping may not lose anything.
        ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(");"));
        EXPECT_EQ(json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2)), argumentFor(text));
    }
}

// Each of the two bytes is invalid on its own and becomes one U+FFFD, and the text around them
// survives.
TEST(PageCallTest, InvalidUtf8ArrivesAsReplacementCharacters) {
    const std::string script = PageCall::script("onFetch", "bad \xFF\xC0 end");
    EXPECT_EQ(script, "window.norv?.onFetch?.(\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\");");
}

// Each call runs as a script of its own in a page whose callback records what it receives; a
// call that broke out of its argument would set `pwned` or fail to run.
TEST(PageCallTest, CallsDeliverExactlyTheirArgumentInAJavaScriptEngine) {
    const std::optional<std::filesystem::path> node = NodeScript::executable();
    if (!node) GTEST_SKIP() << "Node.js is not installed";
    TemporaryFolder folder;
    const std::vector<std::string>& texts = hostileTexts();
    for (std::size_t index = 0; index < texts.size(); ++index) {
        // Files are named by index so the harness can count up to find them; a sorted listing
        // would put 10.js before 2.js.
        folder.write("calls/" + std::to_string(index) + ".js", PageCall::script("onFetch", argumentFor(texts[index])));
    }
    // This name has no digits, so the harness leaves it out of its count and runs it separately.
    folder.write("calls/missing.js", PageCall::script("onMissing", argumentFor("x")));
    const std::filesystem::path harness = folder.write("harness.js", R"JS(
const fs = require('fs');
const vm = require('vm');
const received = [];
const page = vm.createContext({ window: { norv: { onFetch: (argument) => { received.push(argument); } } } });
const count = fs.readdirSync('calls').filter((name) => /^\d+\.js$/.test(name)).length;
for (let index = 0; index < count; index++) {
  vm.runInContext(fs.readFileSync(`calls/${index}.js`, 'utf8'), page, { filename: `${index}.js` });
}
// A page without the callback, and one without window.norv at all, ignore the call.
vm.runInContext(fs.readFileSync('calls/missing.js', 'utf8'), page);
vm.runInContext(fs.readFileSync('calls/0.js', 'utf8'), vm.createContext({ window: {} }));
process.stdout.write(JSON.stringify({ received, pwned: vm.runInContext('typeof pwned', page) }));
)JS");
    const NodeScript::Run run = NodeScript::run(*node, harness);
    // A call with a syntax error throws in the harness, and Node.js then exits with a nonzero
    // status.
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // The output includes standard error, so a stray warning would also make the parse fail; the
    // message shows what was printed.
    const std::optional<nlohmann::json> result = json::parse(run.output);
    ASSERT_TRUE(result) << run.output;
    EXPECT_EQ((*result)["pwned"], "undefined");
    const nlohmann::json& received = (*result)["received"];
    // The count is settled first, so a lost or doubled call can't shift the comparison by index.
    ASSERT_EQ(received.size(), texts.size());
    for (std::size_t index = 0; index < texts.size(); ++index) {
        EXPECT_EQ(received[index], argumentFor(texts[index])) << index;
    }
}

}  // namespace
}  // namespace norv
