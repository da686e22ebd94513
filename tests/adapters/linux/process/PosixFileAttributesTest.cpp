// Extended attributes: removal without following links, and the other platform's quarantine
// attribute, which no item here can carry.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include "adapters/linux/process/PosixFileAttributes.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

TEST(PosixFileAttributesTest, RemovesAnAttributeOnceAndNeverThroughALink) {
    TemporaryFolder folder;
    const auto file = folder.write("file", "x");
    std::filesystem::create_symlink(file, folder / "link");
    if (::setxattr(file.c_str(), "user.norv.test", "1", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";

    PosixFileAttributes attributes;
    EXPECT_FALSE(attributes.removeExtendedAttribute(folder / "link", "user.norv.test"));
    EXPECT_TRUE(attributes.removeExtendedAttribute(file, "user.norv.test"));
    EXPECT_FALSE(attributes.removeExtendedAttribute(file, "user.norv.test"));
    EXPECT_FALSE(attributes.removeExtendedAttribute(file, "com.apple.quarantine"));
}

}  // namespace
}  // namespace norv
