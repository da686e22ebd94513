/*
 * Checks how the system version is found: versionId picks the text out of os-release content,
 * parseVersion turns text into numbers, and the constructor takes an os-release path and an
 * optional override. Version text that cannot be used ends as version zero.
 */
#include "adapters/linux/system/LinuxSystemInfo.h"

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"

namespace norv {
namespace {

TEST(LinuxSystemInfo, ParsesVersionTexts) {
    struct Case {
        std::string text;
        std::optional<OperatingSystemVersion> expected;
    };
    // One to three decimal parts pass and absent ones become 0, so "22.04" gives 22, 4, 0.
    // Surrounding spaces are dropped; an empty part, a sign, a letter, a fourth part or an
    // overflowing number gives nothing.
    const std::vector<Case> cases = {
        {"12", OperatingSystemVersion{12, 0, 0}},
        {"22.04", OperatingSystemVersion{22, 4, 0}},
        {"15.0.1", OperatingSystemVersion{15, 0, 1}},
        {" 14.2 ", OperatingSystemVersion{14, 2, 0}},
        {"", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"12.", std::nullopt},
        {".12", std::nullopt},
        {"12a", std::nullopt},
        {"-1", std::nullopt},
        {"rolling", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinuxSystemInfo::parseVersion(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(LinuxSystemInfo, FindsVersionIdInOsRelease) {
    struct Case {
        std::string content;
        std::optional<std::string> expected;
    };
    // The key must match exactly from the start of a line. Quotes and carriage returns are
    // stripped, and the last of two entries wins.
    const std::vector<Case> cases = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
        {"VERSION_ID=22.04", "22.04"},
        {"VERSION_ID='15.1'\n", "15.1"},
        {"# VERSION_ID=1\nNAME=Arch\nBUILD_ID=rolling\n", std::nullopt},
        {"VERSION=\"12 (bookworm)\"\nVERSION_IDX=3\n", std::nullopt},
        {"VERSION_ID=\"1\"\r\nVERSION_ID=\"2\"\r\n", "2"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinuxSystemInfo::versionId(c.content), c.expected) << c.content;
    }
}

TEST(LinuxSystemInfo, OverrideWinsOverOsReleaseAndBadValuesGiveZero) {
    TemporaryFolder folder;
    const auto osRelease = folder.write("os-release", "ID=debian\nVERSION_ID=\"12\"\n");

    EXPECT_EQ(LinuxSystemInfo(osRelease, std::nullopt).operatingSystemVersion(), (OperatingSystemVersion{12, 0, 0}));
    const LinuxSystemInfo overridden(osRelease, "15.0.0");
    EXPECT_EQ(overridden.operatingSystemVersion(), (OperatingSystemVersion{15, 0, 0}));
    // The major number decides first: 15 beats 14 although the minor 0 is below 6.
    EXPECT_TRUE(overridden.isOperatingSystemAtLeast({14, 6, 1}));
    EXPECT_FALSE(overridden.isOperatingSystemAtLeast({15, 0, 1}));

    // An unreadable override does not fall back to the 12 in the file.
    EXPECT_EQ(LinuxSystemInfo(osRelease, "fifteen").operatingSystemVersion(), (OperatingSystemVersion{}));
    EXPECT_EQ(LinuxSystemInfo(folder / "missing", std::nullopt).operatingSystemVersion(), (OperatingSystemVersion{}));
}

}  // namespace
}  // namespace norv
