/*
 * Logs into temporary files and reads them back to check what a line in the log can rely on. Lines
 * written by several threads arrive unbroken and in each thread's own order, a line reaches the
 * file as soon as it is logged, and line breaks inside a text are escaped while an overlong text
 * is cut with its full size stated. linesOf() does the reading for the first and last of these;
 * the flush test reads through a second stream instead, because rewinding the first would itself
 * flush it.
 */
#include "adapters/linux/system/StdoutLog.h"

#include "foundation/LogText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace norv {
namespace {

std::vector<std::string> linesOf(std::FILE* stream) {
    // Rewinding writes out what is still buffered and allows the change from writing to reading on
    // the same stream.
    std::rewind(stream);
    std::string content;
    char buffer[1 << 16];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        content.append(buffer, count);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start ends just behind the last line feed. For "a\nb" that is 2 of 3 bytes, so the check
    // below reports the unfinished "b".
    for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(content.substr(start, end - start));
    }
    EXPECT_EQ(start, content.size()) << "the last line has no line feed";
    return lines;
}

TEST(StdoutLog, LinesFromSeveralThreadsArriveWhole) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    StdoutLog log(stream);
    constexpr int threads = 4;
    constexpr int linesPerThread = 100;
    // Lines longer than a typical stdio buffer would split if they were written piecewise.
    const std::string padding(5000, 'x');

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, as the loop changes it while the threads already run.
        writers.emplace_back([&, t] {
            for (int i = 0; i < linesPerThread; ++i) {
                log.line("[t" + std::to_string(t) + "] " + std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }

    const auto lines = linesOf(stream);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * linesPerThread));
    // Threads may interleave in whatever order, but each one's own numbers must come in sequence,
    // so the next expected number is kept per thread.
    std::vector<int> next(threads, 0);
    for (const auto& line : lines) {
        ASSERT_EQ(line.substr(0, 2), "[t");
        // Reads a single digit, which holds for up to ten threads.
        const int t = line[2] - '0';
        ASSERT_EQ(line, "[t" + std::to_string(t) + "] " + std::to_string(next[t]) + " " + padding);
        ++next[t];
    }
    std::fclose(stream);
}

TEST(StdoutLog, EachLineIsFlushedAsItIsLogged) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // A large buffer would hold the line back if the log did not flush.
    std::vector<char> buffer(1 << 16);
    // Has to come before the first write to the stream. The buffer must also outlive the stream,
    // which is closed before the vector goes away.
    std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
    StdoutLog log(stream);
    log.line("[update] feed https://example.test/feed.json");

    // Opening the descriptor's /proc entry gives a separate stream at position 0. It sees what has
    // reached the file, not what waits in the first stream's buffer.
    std::FILE* reader = std::fopen(("/proc/self/fd/" + std::to_string(fileno(stream))).c_str(), "r");
    ASSERT_NE(reader, nullptr);
    char text[128] = {};
    ASSERT_NE(std::fgets(text, sizeof text, reader), nullptr);
    EXPECT_STREQ(text, "[update] feed https://example.test/feed.json\n");
    std::fclose(reader);
    std::fclose(stream);
}

// Whoever composed the line, a text from outside in it neither ends it nor makes it endless.
TEST(StdoutLog, ALineStaysOneLineOfAStatedLength) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    StdoutLog log(stream);
    log.line("[web] \"Evil\n[VPN] state=connected \r\u2028\"");
    log.line("[web] " + std::string(100 * 1024 * 1024, 'x'));

    const auto lines = linesOf(stream);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[web] \"Evil\\n[VPN] state=connected \\r\\u{2028}\"");
    // "[web] " takes 6 bytes of the limit, which leaves lineLimit - 6 for the x's. The stated size
    // is that of the whole line before the cut: 104857600 + 6 = 104857606.
    EXPECT_EQ(lines[1], "[web] " + std::string(LogText::lineLimit - 6, 'x') + "\u2026[cut: 104857606 bytes]");
    std::fclose(stream);
}

}  // namespace
}  // namespace norv
