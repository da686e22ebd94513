/*
 * Checks the clock against std::time within five seconds, as Unix time and counted from a
 * reference date 978307200 seconds later.
 */
#include "adapters/linux/system/SystemClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace norv {
namespace {

TEST(SystemClock, CountsFromTheReferenceDate) {
    const double unixNow = static_cast<double>(std::time(nullptr));
    const Date now = SystemClock().now();
    EXPECT_LT(std::abs(now.timeIntervalSince1970() - unixNow), 5.0);
    EXPECT_LT(std::abs(now.timeIntervalSinceReferenceDate - (unixNow - 978307200.0)), 5.0);
}

}  // namespace
}  // namespace norv
