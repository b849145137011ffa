// Conversion of the doubles of option values and of szX to unsigned 64-bit
// sizes, and the reader that applies it to every element of a value.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "gateway/options.h"
#include "mex_call.h"

namespace torvane_test {
namespace {

using u64 = std::uint64_t;

// Checks how a double becomes an unsigned 64-bit size, first one value at a time through
// double_to_u64, then through setCArray, which applies the conversion to the elements of an array
// value. Fractions truncate toward zero, negatives down to -2^63 wrap modulo 2^64, and everything
// else outside the range gives 2^63. That number is also the exact result for 2^63 and -2^63, so a
// result alone does not tell whether its input was out of range.
constexpr u64 kOutOfRange = u64{1} << 63;
// 2^64 - k, written as unsigned wrap-around of -k.
constexpr u64 wrapped(u64 k) { return u64{0} - k; }

struct conversion_case {
  const char* name;
  double d;
  u64 expected;
};

TEST(DoubleConversion, Table) {
  // Doubles from 2^63 up to 2^64 lie 2^11 apart, so the steps of 2048 in the table are the nearest
  // neighbours of the limits; the largest double below 2^64 is 2^64 - 2048.
  const double two63 = std::ldexp(1.0, 63);
  const double two64 = std::ldexp(1.0, 64);
  const double inf = std::numeric_limits<double>::infinity();
  const conversion_case cases[] = {
      {"0", 0.0, 0},
      {"-0", -0.0, 0},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min(), 0},
      {"2.9 truncates", 2.9, 2},
      {"1e10", 1e10, 10000000000ull},
      {"2^53 + 2", std::ldexp(1.0, 53) + 2, (u64{1} << 53) + 2},
      {"2^63", two63, u64{1} << 63},
      {"2^63 + 2^11", two63 + 2048.0, (u64{1} << 63) + 2048},
      {"just below 2^64", std::nextafter(two64, 0.0), wrapped(2048)},
      {"2^64", two64, kOutOfRange},
      {"largest double", std::numeric_limits<double>::max(), kOutOfRange},
      {"+Inf", inf, kOutOfRange},
      {"-0.5", -0.5, 0},
      {"just above -1", std::nextafter(-1.0, 0.0), 0},
      {"-subnormal", -std::numeric_limits<double>::denorm_min(), 0},
      {"-1", -1.0, wrapped(1)},
      {"-1.5 truncates toward zero", -1.5, wrapped(1)},
      {"-2.5", -2.5, wrapped(2)},
      {"-2^53", -std::ldexp(1.0, 53), wrapped(u64{1} << 53)},
      {"-2^63", -two63, u64{1} << 63},
      {"-2^63 - 2^11", -two63 - 2048.0, kOutOfRange},
      {"-1e300", -1e300, kOutOfRange},
      {"-Inf", -inf, kOutOfRange},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), kOutOfRange},
      {"-NaN", -std::numeric_limits<double>::quiet_NaN(), kOutOfRange},
  };
  for (const conversion_case& c : cases) {
    EXPECT_EQ(double_to_u64(c.d), c.expected) << c.name;
  }
}

using ValueReader = HostTest;

TEST_F(ValueReader, ConvertsEveryElementInColumnMajorOrder) {
  u64 dest[6] = {};
  // The data is listed column by column, so 1, -1, 2.5 form the first column, and dest must
  // receive the elements in that storage order.
  ASSERT_TRUE(setCArray(standin::make_double({3, 2}, {1, -1, 2.5, 0, NAN, 7}), dest));
  const u64 expected[6] = {1, wrapped(1), 2, 0, kOutOfRange, 7};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dest[i], expected[i]) << "element " << i;
}

TEST_F(ValueReader, OneElementFillsAll) {
  u64 dest[3] = {};
  ASSERT_TRUE(setCArray(standin::make_double({-1}), dest));
  for (u64 v : dest) EXPECT_EQ(v, wrapped(1));
}

TEST_F(ValueReader, OtherLengthsLeaveTheDestinationUnchanged) {
  // Lengths 1 and 3 are left out because they are the accepted ones; 6 shows that a multiple of 3
  // is still refused.
  for (std::size_t n : {0, 2, 4, 6}) {
    SCOPED_TRACE(std::to_string(n) + " elements");
    // Three distinct values, none equal to the source's 5, make even a partial write visible.
    u64 dest[3] = {11, 12, 13};
    EXPECT_FALSE(setCArray(standin::make_double(std::vector<double>(n, 5.0)), dest));
    EXPECT_EQ(dest[0], 11u);
    EXPECT_EQ(dest[1], 12u);
    EXPECT_EQ(dest[2], 13u);
  }
}

TEST_F(ValueReader, OptionNamesMatchExactly) {
  EXPECT_TRUE(option_name_equals(standin::make_char("pool"), "pool"));
  for (const char* other : {"Pool", "POOL", "pool ", "poo", "pools", ""}) {
    EXPECT_FALSE(option_name_equals(standin::make_char(other), "pool")) << '"' << other << '"';
  }
  // A numeric array in the place of a name must compare unequal, not fail.
  EXPECT_FALSE(option_name_equals(standin::make_double({1}), "pool"));
  EXPECT_EQ(standin::live_allocations(), 0);  // every converted name was freed
}

}  // namespace
}  // namespace torvane_test
