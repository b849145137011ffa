/*
 * Double arrays become unsigned 64-bit settings, and char arrays are matched against option names.
 * Both setCArray overloads go through fill, which gets its pointer from option_doubles, and with
 * it the class and storage checks, then converts with double_to_u64.
 */
#include "gateway/options.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr std::uint64_t kOutOfRange = std::uint64_t{1} << 63;

template <std::size_t N>
bool fill(const mxArray* value, std::uint64_t (&dest)[N]) {
  // This comes before the count is looked at, so a wrong class throws even when the length is
  // wrong too.
  const double* d = option_doubles(value);
  const std::size_t n = mxGetNumberOfElements(value);
  if (n == N) {
    for (std::size_t i = 0; i < N; ++i) dest[i] = double_to_u64(d[i]);
    return true;
  }
  if (n == 1) {
    const std::uint64_t v = double_to_u64(mxGetScalar(value));
    for (std::size_t i = 0; i < N; ++i) dest[i] = v;
    return true;
  }
  return false;
}

}  // namespace

const double* option_doubles(const mxArray* value) {
  if (!mxIsDouble(value)) throw option_class_ex();
  // A sparse array's data holds only its nonzeros, fewer than its element
  // count; a complex one's holds only its real parts.
  if (mxIsSparse(value) || mxIsComplex(value)) throw option_class_ex(kOptionStorage);
  return static_cast<const double*>(mxGetData(value));
}

std::uint64_t double_to_u64(double d) {
  // The range test must precede the casts, since converting an out-of-range double to an integer
  // is undefined in C++.
  if (std::isnan(d) || d >= kTwo64 || d < -kTwo63) return kOutOfRange;  // also both infinities
  if (d >= 0) return static_cast<std::uint64_t>(d);
  // So -0.5 gives 0, while -2.5 goes on to give 2^64 - 2.
  if (d > -1) return 0;
  // -2^63 <= d <= -1: 2^64 plus the integer part of d.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
}

bool setCArray(const mxArray* value, std::uint64_t (&dest)[3]) { return fill(value, dest); }
bool setCArray(const mxArray* value, std::uint64_t (&dest)[6]) { return fill(value, dest); }

bool option_name_equals(const mxArray* name, const char* text) {
  if (!mxIsChar(name)) return false;
  char* s = mxArrayToString(name);
  if (s == nullptr) return false;
  const bool equal = std::strcmp(s, text) == 0;
  // The string is an allocated copy, released on a match and a mismatch alike.
  mxFree(s);
  return equal;
}
