// Durations: the shortest printed form, the accepted syntax and its error
// texts, the limits of 64-bit nanoseconds, and printed forms read back.
#include "base/duration.h"

#include <gtest/gtest.h>

namespace tarnhook {
namespace {

// The cases sit at the edges of the printer's branches. 1'500 ns leaves the three fraction digits
// 500, whose trailing zeros are dropped, giving 1.5µs. From one minute up, the smaller units stay
// even when zero, hence 12h0m0s. The magnitude of INT64_MIN, 2^63, does not fit a signed 64-bit
// count, so that row covers negation in unsigned arithmetic.
TEST(DurationTest, PrintsShortestForm) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {500'000'000, "500ms"},
      {1'000'000'000, "1s"},
      {2'503'470'012, "2.503470012s"},
      {90'500'000'000, "1m30.5s"},
      {43'200'000'000'000, "12h0m0s"},
      {3'600'000'000'001, "1h0m0.000000001s"},
      {-5'000'000'000, "-5s"},
      {-1, "-1ns"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDuration(Duration(c.ns)), c.text);
  }
}

// Groups add up: 1h5s44ms is 3600 s + 5 s + 0.044 s. Digits on one side of the point are enough,
// as in .5s and 1.s. A total of 2^63 ns is accepted only behind a minus sign, where it is
// INT64_MIN, even when two groups make it up.
TEST(DurationTest, ParsesSyntax) {
  struct Case {
    const char* text;
    int64_t ns;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"5s", 5'000'000'000},
      {"+5s", 5'000'000'000},
      {"-5s", -5'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"90m", 5'400'000'000'000},
      {"1h5s44ms", 3'605'044'000'000},
      {"30ns", 30},
      {"2us", 2'000},
      {"2µs", 2'000},
      {"2μs", 2'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"4.999s", 4'999'000'000},
      {"12h0m0s", 43'200'000'000'000},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
      {"-9223372036854775807ns1ns", INT64_MIN},
      {"-9223372036.854775808s", INT64_MIN},
      {"0.0000000019s", 1},  // fraction digits below a nanosecond are cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Duration> d = ParseDuration(c.text);
    // ASSERT ends the test here on a failure, since a failed result holds no count to read.
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(d->count(), c.ns);
  }
}

// In 1..5s the number ends after the first point, so the unit is looked for at the second point
// and found empty. 9223372036854775808ns is 2^63: the group itself is read, and only the final
// check for unsigned input refuses it. 3000000h already fails in its group, as 2^63 ns holds
// 2562047 whole hours.
TEST(DurationTest, RejectsBadSyntax) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"30", "time: missing unit in duration \"30\""},
      {"1h30", "time: missing unit in duration \"1h30\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"-", "time: invalid duration \"-\""},
      {" 5s", "time: invalid duration \" 5s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"-9223372036.854775809s", "time: invalid duration \"-9223372036.854775809s\""},
      {"1..5s", "time: missing unit in duration \"1..5s\""},
      // Two groups of 2^63 each: the sum wrapped to zero once.
      {"2562047h47m16.854775808s9223372036854775808ns",
       "time: invalid duration \"2562047h47m16.854775808s9223372036854775808ns\""},
      {"-9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"-9223372036854775808ns9223372036854775808ns\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Duration> d = ParseDuration(c.text);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), c.error);
  }
}

// The printed sign covers all groups, so -90.5 s goes out as -1m30.5s and must come back as one
// negative sum.
TEST(DurationTest, FormattedTextParsesBack) {
  for (int64_t ns : {int64_t{1}, int64_t{1'500}, int64_t{43'200'000'000'000}, int64_t{-90'500'000'000},
                     INT64_MAX, INT64_MIN}) {
    Result<Duration> d = ParseDuration(FormatDuration(Duration(ns)));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->count(), ns);
  }
}

}  // namespace
}  // namespace tarnhook
