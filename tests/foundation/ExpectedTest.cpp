#include "foundation/Expected.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace norv {
namespace {

Expected<int, std::string> half(int value) {
    if (value % 2 != 0) return unexpected(std::string("odd"));
    return value / 2;
}

TEST(ExpectedTest, HoldsValueOrError) {
    auto ok = half(8);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(static_cast<bool>(ok));
    EXPECT_EQ(*ok, 4);
    EXPECT_EQ(ok.value(), 4);
    EXPECT_EQ(ok.value_or(-1), 4);

    auto failed = half(3);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "odd");
    EXPECT_EQ(failed.value_or(-1), -1);
}

TEST(ExpectedTest, ArrowReachesMembersAndMoveOnlyValuesWork) {
    Expected<std::string, int> text = std::string("abc");
    EXPECT_EQ(text->size(), 3u);

    Expected<std::unique_ptr<int>, int> owned = std::make_unique<int>(7);
    std::unique_ptr<int> taken = *std::move(owned);
    EXPECT_EQ(*taken, 7);
}

TEST(ExpectedTest, EqualityComparesValueAndError) {
    EXPECT_EQ(half(4), half(4));
    EXPECT_NE(half(4), half(6));
    EXPECT_EQ(half(1), half(3));  // same error text
    EXPECT_NE(half(2), half(3));
}

TEST(ExpectedTest, VoidResult) {
    Expected<void, std::string> success;
    EXPECT_TRUE(success.has_value());
    Expected<void, std::string> failure = unexpected(std::string("no"));
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error(), "no");
    EXPECT_NE(success, failure);
}

TEST(ExpectedDeathTest, ValueOfFailureStops) {
    auto failed = half(1);
    EXPECT_DEATH((void)failed.value(), "");
}

}  // namespace
}  // namespace norv
