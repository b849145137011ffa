/*
 * Turns fuzzer bytes into the arguments of a call: data arrays, index arrays, option names and
 * option values. Most draws give the usual kind of argument, so that many calls get past
 * validation, and a small share goes to pick_other for foreign classes and storage. Names and
 * values come back with a plain C++ copy of their contents, from which a plan works out what the
 * module should accept. The size helpers and to_u64 serve that same prediction. Arrays are filled
 * on the host first and moved to the GPU afterwards, as the filling writes through mxGetData.
 */
#include "fuzz_values.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace fuzz {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Option and size elements that reach every branch of the conversion and
// every range check.
constexpr double kOptionElements[] = {0,     1,     2,         3,          4,          5,    6,    0.5,
                                      2.9,   -0.5,  -1,        -2,         kNaN,       kInf, -kInf, 2147483647.0,
                                      2147483648.0, 4294967296.0, 9223372036854775808.0, 18446744073709551616.0,
                                      -9223372036854775808.0, 1e300, 65536, 1e10};

// -1e20 is also the value the pooling check expects from a window that chose nothing, and -2e20
// lies below it; 1e-40 is subnormal in single precision. fill_float indexes this table with 0 to
// 9, so its length and that range belong together.
constexpr float kFloatElements[] = {0.0f, 1.0f, -1.0f, 2.5f, -3.0f, 1e30f, -1e20f, -2e20f, 1e-40f, 7.0f};

// Every class and storage besides the usual one.
enum class other_kind { cls, complex, sparse_double, sparse_logical, cell, structure, function_handle };

// Each element draws its own kind: 0 to 9 take a table entry, 10 gives NaN, 11 an infinity, and 12
// or 13 a value from -100 to 100.
mxArray* fill_float(FuzzedDataProvider& in, mxArray* pa) {
  auto* p = static_cast<float*>(mxGetData(pa));
  const std::size_t n = mxGetNumberOfElements(pa);
  for (std::size_t i = 0; i < n; ++i) {
    const int pick = in.ConsumeIntegralInRange<int>(0, 13);
    if (pick < 10) {
      p[i] = kFloatElements[pick];
    } else if (pick == 10) {
      p[i] = std::numeric_limits<float>::quiet_NaN();
    } else if (pick == 11) {
      // The sign follows the position, positive at even i and negative at odd i, so one array can
      // hold both infinities.
      p[i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    } else {
      p[i] = in.ConsumeFloatingPointInRange<float>(-100.0f, 100.0f);
    }
  }
  return pa;
}

mxArray* random_bytes(FuzzedDataProvider& in, mxArray* pa) {
  void* data = mxGetData(pa);
  const std::size_t bytes = mxGetNumberOfElements(pa) * mxGetElementSize(pa);
  // ConsumeBytes returns fewer bytes when the input runs out; the elements beyond them keep what
  // the array was created with.
  const std::vector<std::uint8_t> got = in.ConsumeBytes<std::uint8_t>(bytes);
  if (data != nullptr && !got.empty()) std::memcpy(data, got.data(), got.size());
  return pa;
}

// Any array that is not of the usual kind.
mxArray* pick_other(FuzzedDataProvider& in, const dims_t& dims) {
  // The range has to match the seven enumerators of other_kind; a new kind needs a higher upper
  // bound and its own case.
  const auto kind = static_cast<other_kind>(in.ConsumeIntegralInRange<int>(0, 6));
  const mxClassID numeric_classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                                       mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                                       mxINT64_CLASS,  mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS};
  switch (kind) {
    case other_kind::cls:
    case other_kind::complex: {
      // The draw can also land on the class the caller usually wants, so plans test the finished
      // array, as with real_of_class, instead of assuming it is invalid.
      const mxClassID cls = in.PickValueInArray(numeric_classes);
      mxArray* pa = random_bytes(in, standin::make_numeric(cls, dims));
      // Char and logical arrays are left real here, even when the complex kind was drawn.
      if (kind == other_kind::complex && cls != mxCHAR_CLASS && cls != mxLOGICAL_CLASS) {
        pa = standin::make_complex(pa);
      }
      return in.ConsumeBool() ? pa : standin::to_gpu(pa);
    }
    case other_kind::sparse_double:
    case other_kind::sparse_logical: {
      // Sparse arrays have two dimensions, so the requested shape is flattened to a column with
      // the same number of elements.
      const std::size_t n = count_of(dims);
      std::vector<double> full(n, 0.0);
      for (double& v : full) v = in.ConsumeBool() ? 0.0 : in.PickValueInArray(kOptionElements);
      return standin::make_sparse(kind == other_kind::sparse_double ? mxDOUBLE_CLASS : mxLOGICAL_CLASS, n, 1, full);
    }
    case other_kind::cell:
      return standin::make_cell(dims);
    case other_kind::structure:
      return standin::make_struct(dims, in.ConsumeIntegralInRange<std::size_t>(0, 3));
    case other_kind::function_handle:
    default:
      return standin::make_function_handle();
  }
}

}  // namespace

// Saturates instead of wrapping, so a huge product still compares as too large. A zero size wins
// even after saturation, and an empty list counts as 1, the empty product.
std::size_t count_of(const dims_t& dims) {
  std::size_t n = 1;
  for (std::size_t s : dims) {
    if (s == 0) return 0;
    n = n > std::numeric_limits<std::size_t>::max() / s ? std::numeric_limits<std::size_t>::max() : n * s;
  }
  return n;
}

// Pads with ones: {4, 3} becomes {4, 3, 1, 1, 1}. Sizes past the fifth are not copied.
dims_t first_five(const dims_t& dims) {
  dims_t five(5, 1);
  for (std::size_t d = 0; d < 5 && d < dims.size(); ++d) five[d] = dims[d];
  return five;
}

// min_ndims must not exceed 7, the top of the drawn range. Shrinking sets sizes to 1 from the last
// one backwards and stops as soon as the count fits; a zero size makes the count 0, so such an
// array is left as it is.
dims_t pick_dims(FuzzedDataProvider& in, std::size_t min_ndims) {
  const std::size_t ndims = in.ConsumeIntegralInRange<std::size_t>(min_ndims, 7);
  dims_t dims(ndims);
  for (std::size_t& s : dims) {
    // 0 now and then; 1 and small sizes most of the time.
    s = in.ConsumeIntegralInRange<std::size_t>(0, 20) == 0 ? 0 : in.ConsumeIntegralInRange<std::size_t>(1, 6);
  }
  // Keep the array small by shrinking its last large sizes.
  for (std::size_t d = ndims; d-- > 0 && count_of(dims) > kMaxElements;) dims[d] = 1;
  return dims;
}

// Of 20 draws, 0 gives a foreign array, 1 to 3 the usual class on the GPU, and the other 16 the
// usual class on the host.
mxArray* pick_data(FuzzedDataProvider& in, mxClassID usual, const dims_t& dims) {
  const int pick = in.ConsumeIntegralInRange<int>(0, 19);
  if (pick == 0) return pick_other(in, dims);
  mxArray* pa = standin::make_numeric(usual, dims);
  if (usual == mxSINGLE_CLASS) {
    fill_float(in, pa);
  } else {
    random_bytes(in, pa);
  }
  return pick <= 3 ? standin::to_gpu(pa) : pa;
}

// Indices are 1-based, and target is the number of elements they may name. About seven in ten fall
// within 1 to target; the rest are marks, edge values or arbitrary integers.
mxArray* pick_indices(FuzzedDataProvider& in, const dims_t& dims, std::size_t target) {
  mxArray* pa = standin::make_numeric(mxINT32_CLASS, dims);
  auto* p = static_cast<std::int32_t*>(mxGetData(pa));
  const std::size_t n = mxGetNumberOfElements(pa);
  const auto limit = static_cast<std::int32_t>(target > 0x7fffffff ? 0x7fffffff : target);
  for (std::size_t i = 0; i < n; ++i) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        // The index that the pooling check accepts for a window that chose nothing.
        p[i] = -42;
        break;
      case 1:
        p[i] = in.PickValueInArray({0, -1, limit + 1, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max()});
        break;
      case 2:
        p[i] = in.ConsumeIntegral<std::int32_t>();
        break;
      default:
        // With an empty target the range 1 to 0 would be invalid, so the index is 1, which lies
        // outside it.
        p[i] = limit > 0 ? in.ConsumeIntegralInRange<std::int32_t>(1, limit) : 1;
    }
  }
  return pa;
}


// Contents are read only from a real, full double array; for the others values stays empty and
// plain is false, which a plan must test before relying on values.
value as_value(mxArray* pa) {
  value v{pa, mxIsDouble(pa) && !mxIsSparse(pa) && !mxIsComplex(pa), {}};
  if (v.plain) {
    const auto* d = static_cast<const double*>(mxGetData(pa));
    v.values.assign(d, d + mxGetNumberOfElements(pa));
  }
  return v;
}

value pick_value(FuzzedDataProvider& in, std::size_t usual_count) {
  const int pick = in.ConsumeIntegralInRange<int>(0, 19);
  if (pick == 0) return as_value(pick_other(in, pick_dims(in)));
  // Usually the count a value needs, or a single element.
  std::size_t count = pick <= 10 ? usual_count : pick <= 15 ? 1 : in.ConsumeIntegralInRange<std::size_t>(0, 7);
  std::vector<double> elements(count);
  for (double& v : elements) {
    // Three in four elements are whole numbers from 0 to 4, which suit small windows and paddings;
    // the others come from the table of edge cases.
    v = in.ConsumeIntegralInRange<int>(0, 3) != 0 ? static_cast<double>(in.ConsumeIntegralInRange<int>(0, 4))
                                                  : in.PickValueInArray(kOptionElements);
  }
  // Any shape of that many elements reads the same: a column now and then.
  if (count > 1 && in.ConsumeIntegralInRange<int>(0, 4) == 0) return as_value(standin::make_double({count, 1}, elements));
  return as_value(standin::make_double(elements));
}

// The returned text is what the array really spells, after any change, so a plan can compare it
// with the option names. The list must not be empty, and its names must start with a lower-case
// letter for the case change below.
name pick_name(FuzzedDataProvider& in, const std::vector<std::string>& names) {
  const int pick = in.ConsumeIntegralInRange<int>(0, 19);
  if (pick == 0) {
    mxArray* pa = pick_other(in, pick_dims(in));
    std::string text;
    if (mxIsChar(pa)) {
      // What the module compares: the characters up to the first zero.
      char* converted = mxArrayToString(pa);
      // Copied before mxFree releases the buffer, which must be gone by the time run_and_check
      // looks for allocations left by the harness.
      text = converted;
      mxFree(converted);
    }
    return {pa, mxIsChar(pa), text};
  }
  std::string text = names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
  if (pick == 1) {
    // Near misses: another case, a letter more or less, an empty name.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        // For "pool" the four variants are "Pool", "pools", "poo" and the empty name.
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        break;
      case 1:
        text += 's';
        break;
      case 2:
        text.pop_back();
        break;
      default:
        text.clear();
    }
  }
  return {standin::make_char(text), true, text};
}

// Drops the fraction and wraps negative numbers modulo 2^64: 2.9 gives 2, -0.5 gives 0 and -1
// gives 2^64 - 1.
std::uint64_t to_u64(double d) {
  const double two63 = std::ldexp(1.0, 63);
  const double two64 = std::ldexp(1.0, 64);
  // Converting an out-of-range double to an integer is undefined in C++, so those are answered
  // first with 2^63. The condition is negated because each comparison with NaN is false.
  if (!(d >= -two63 && d < two64)) return std::uint64_t{1} << 63;  // NaN, infinities, out of range
  const double t = std::trunc(d);
  if (t >= 0) return static_cast<std::uint64_t>(t);
  // For -2 the cast gives 2, and inverting and adding 1 gives 2^64 - 2. Negating first keeps the
  // cast in range, down to -2^63, which maps to 2^63.
  return ~static_cast<std::uint64_t>(-t) + 1;  // 2^64 + t
}

}  // namespace fuzz
