// What both gateways promise whatever a caller passes: an ordinary error or
// a result, inputs left alone, and a clean end when the host runs out of
// memory at any of its calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "messages.h"
#include "mex_call.h"

namespace torvane_test {

// One class and storage a caller can pass, built in the shape asked for
// (a function handle has none of its own).
struct input_kind {
  const char* name;
  mxClassID cls;
  bool complex;
  bool sparse;
  bool gpu;
  std::function<const mxArray*(const standin::dims_t&)> make;

  bool real_single() const { return cls == mxSINGLE_CLASS && !complex; }
  bool host_double() const { return cls == mxDOUBLE_CLASS && !gpu; }
};

// Every class GNU Octave and MATLAB have, real and complex, full and
// sparse, on the host and as gpuArrays. Sparse arrays are 2-D: their first
// dimension is the product of the sizes asked for.
inline std::vector<input_kind> every_input_kind() {
  using standin::dims_t;
  const auto numeric = [](mxClassID cls) {
    return [cls](const dims_t& d) { return standin::make_numeric(cls, d); };
  };
  const auto complex_of = [](mxClassID cls) {
    return [cls](const dims_t& d) { return standin::make_complex(standin::make_numeric(cls, d)); };
  };
  const auto sparse_of = [](mxClassID cls) {
    return [cls](const dims_t& d) {
      std::size_t n = 1;
      for (std::size_t s : d) n *= s;
      // A few nonzeros only: the data holds fewer elements than the array.
      std::vector<double> full(n, 0.0);
      if (n > 0) full[0] = 3;
      return standin::make_sparse(cls, n, 1, full);
    };
  };
  const auto on_gpu = [](std::function<const mxArray*(const dims_t&)> host) {
    return [host](const dims_t& d) { return standin::to_gpu(host(d)); };
  };
  std::vector<input_kind> kinds = {
      {"double", mxDOUBLE_CLASS, false, false, false, numeric(mxDOUBLE_CLASS)},
      {"single", mxSINGLE_CLASS, false, false, false, numeric(mxSINGLE_CLASS)},
      {"int8", mxINT8_CLASS, false, false, false, numeric(mxINT8_CLASS)},
      {"uint8", mxUINT8_CLASS, false, false, false, numeric(mxUINT8_CLASS)},
      {"int16", mxINT16_CLASS, false, false, false, numeric(mxINT16_CLASS)},
      {"uint16", mxUINT16_CLASS, false, false, false, numeric(mxUINT16_CLASS)},
      {"int32", mxINT32_CLASS, false, false, false, numeric(mxINT32_CLASS)},
      {"uint32", mxUINT32_CLASS, false, false, false, numeric(mxUINT32_CLASS)},
      {"int64", mxINT64_CLASS, false, false, false, numeric(mxINT64_CLASS)},
      {"uint64", mxUINT64_CLASS, false, false, false, numeric(mxUINT64_CLASS)},
      {"logical", mxLOGICAL_CLASS, false, false, false, numeric(mxLOGICAL_CLASS)},
      {"char", mxCHAR_CLASS, false, false, false, numeric(mxCHAR_CLASS)},
      {"cell", mxCELL_CLASS, false, false, false, [](const dims_t& d) { return standin::make_cell(d); }},
      {"struct", mxSTRUCT_CLASS, false, false, false, [](const dims_t& d) { return standin::make_struct(d, 2); }},
      {"function handle", mxFUNCTION_CLASS, false, false, false,
       [](const dims_t&) { return standin::make_function_handle(); }},
      {"complex double", mxDOUBLE_CLASS, true, false, false, complex_of(mxDOUBLE_CLASS)},
      {"complex single", mxSINGLE_CLASS, true, false, false, complex_of(mxSINGLE_CLASS)},
      {"complex int32", mxINT32_CLASS, true, false, false, complex_of(mxINT32_CLASS)},
      {"sparse double", mxDOUBLE_CLASS, false, true, false, sparse_of(mxDOUBLE_CLASS)},
      {"sparse logical", mxLOGICAL_CLASS, false, true, false, sparse_of(mxLOGICAL_CLASS)},
      {"gpuArray double", mxDOUBLE_CLASS, false, false, true, on_gpu(numeric(mxDOUBLE_CLASS))},
      {"gpuArray single", mxSINGLE_CLASS, false, false, true, on_gpu(numeric(mxSINGLE_CLASS))},
      {"gpuArray int32", mxINT32_CLASS, false, false, true, on_gpu(numeric(mxINT32_CLASS))},
      {"gpuArray complex single", mxSINGLE_CLASS, true, false, true, on_gpu(complex_of(mxSINGLE_CLASS))},
  };
  return kinds;
}

// The refusal of an option value (or szX) of this kind, or "" for none:
// only a real, full host double is read element by element; a sparse
// array's data holds its nonzeros only, a complex one's its real parts.
inline const char* option_value_message(const input_kind& k) {
  if (!k.host_double()) return msg::kNotDouble;
  if (k.sparse || k.complex) return msg::kOptionStorage;
  return "";
}

// Fingerprints of a call's inputs, taken before it runs.
inline std::vector<std::vector<unsigned char>> fingerprints(const args_t& inputs) {
  std::vector<std::vector<unsigned char>> out;
  for (const mxArray* a : inputs) out.push_back(standin::fingerprint(a));
  return out;
}

inline ::testing::AssertionResult inputs_unchanged(const args_t& inputs,
                                                   const std::vector<std::vector<unsigned char>>& before) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!standin::is_alive(inputs[i])) return ::testing::AssertionFailure() << "input " << i << " was destroyed";
    if (standin::fingerprint(inputs[i]) != before[i]) return ::testing::AssertionFailure() << "input " << i << " changed";
  }
  return ::testing::AssertionSuccess();
}

// The call's outcome: success (an empty message) or exactly this error,
// with the inputs unchanged either way.
inline void expect_outcome(int nlhs, const args_t& in, const std::string& message) {
  const auto before = fingerprints(in);
  const mex_result r = call_mex(nlhs, in);
  if (message.empty()) {
    EXPECT_TRUE(succeeds(r));
  } else {
    EXPECT_TRUE(fails_with(r, message));
  }
  EXPECT_TRUE(inputs_unchanged(in, before));
}

// Runs a call that succeeds once to count the host calls it makes, then
// again with each array creation and each mxMalloc/mxCalloc failing in
// turn, with the host raising its error as MATLAB does and as GNU Octave
// does (a std::runtime_error of its own). Each run must end in exactly the
// host's error, reported once, with no output slot written, no handle or
// allocation left, and the inputs unchanged. Answers how many failure
// points were tried.
inline int expect_clean_end_at_every_host_failure(const std::string& what, int nlhs,
                                                  const std::function<args_t()>& make_args) {
  standin::reset();
  const args_t in = make_args();
  EXPECT_TRUE(succeeds(call_mex(nlhs, in))) << what;
  const int points[] = {standin::array_creations(), standin::allocations_made()};
  int tried = 0;
  for (bool octave : {false, true}) {
    for (int kind = 0; kind < 2; ++kind) {
      for (int n = 1; n <= points[kind]; ++n) {
        SCOPED_TRACE(what + (kind == 0 ? ", array creation " : ", allocation ") + std::to_string(n) +
                     (octave ? " fails, Octave-style error" : " fails"));
        standin::reset();
        const args_t args = make_args();
        const auto before = fingerprints(args);
        standin::octave_style_errors(octave);
        if (kind == 0) {
          standin::fail_array_creation(n);
        } else {
          standin::fail_allocation(n);
        }
        EXPECT_TRUE(fails_with(call_mex(nlhs, args), msg::kHostOutOfMemory));
        EXPECT_TRUE(inputs_unchanged(args, before));
        ++tried;
      }
    }
  }
  return tried;
}

// dX of a call whose X has sizes past the fifth: every element of its
// first instance block is reached (positive, for inputs of ones), and every
// element past it is zero.
inline void expect_first_block_then_zeros(const std::vector<float>& dx, std::size_t blocks) {
  const std::size_t block = dx.size() / blocks;
  for (std::size_t i = 0; i < dx.size(); ++i) {
    if (i < block) {
      ASSERT_GT(dx[i], 0.0f) << "element " << i << " of the first block";
    } else {
      ASSERT_EQ(dx[i], 0.0f) << "element " << i << " past it";
    }
  }
}

}  // namespace torvane_test
