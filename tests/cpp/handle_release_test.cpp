// Whatever way a call ends, every mxGPUArray handle it made is released,
// the host hears of a failure exactly once, and no output slot is written
// after a failure. The inputs are gpuArrays so that handles exist.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "messages.h"
#include "mex_call.h"

namespace torvane_test {
namespace {

using HandleRelease = HostTest;

// Sized to fit the other helpers: the default options, pool 2 and stride 2, turn this 4x4x4 X into
// a 2x2x2 Y, the shape that gpu_dy and host_ind have.
const mxArray* gpu_x() { return gpu(standin::make_single({4, 4, 4})); }
// Eight values, one for each index in host_ind. A different count would be refused with kIndCount
// before the refusal that a backward row is meant to reach.
const mxArray* gpu_dy() { return gpu(standin::make_single({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})); }
// Each entry is the 1-based linear index of the first element of its own 2x2x2 window in a 4x4x4
// dX. The sixth window starts at row 3, column 1, plane 3, which gives 3 + 0*4 + 2*16 = 35.
const mxArray* host_ind() { return standin::make_int32({2, 2, 2}, {1, 3, 9, 11, 33, 35, 41, 43}); }
const mxArray* gpu_ind() { return gpu(host_ind()); }

// gpu_dy(), gpu_ind(), then the rest.
args_t backward_args(const args_t& rest) {
  // Both arrays hold eight elements on the same device, so the pair itself passes the count and
  // device checks, and the outcome of a row depends on what its rest adds.
  args_t in = {gpu_dy(), gpu_ind()};
  in.insert(in.end(), rest.begin(), rest.end());
  return in;
}


// The rows stop the call at different depths, from the argument count to checks made after dX
// exists, because the handles held at the moment of failure differ from one depth to the next.
TEST_F(HandleRelease, AfterEveryRefusal) {
  // Each row breaks one rule and leaves the other arguments valid, so that the expected message
  // identifies the check that fired. For example, pool 5 exceeds the 4 elements of X in each
  // dimension, and seven indices face eight gradients.
  const failing_call calls[] = {
      {"forward, double X", 2, [] { return args_t{gpu(standin::make_numeric(mxDOUBLE_CLASS, {4, 4, 4}))}; },
       msg::kBadForward},
      {"statement call", 0, [] { return args_t{gpu_x()}; }, msg::kUnrecognisedForm},
      {"three outputs", 3, [] { return args_t{gpu_x()}; }, msg::kUnrecognisedForm},
      {"forward, imbalanced", 2, [] { return args_t{gpu_x(), str("pool")}; }, msg::kImbalanced},
      {"forward, unknown name", 2, [] { return args_t{gpu_x(), str("Pool"), num({3})}; }, msg::kUnrecognisedOption},
      {"forward, pool length", 2, [] { return args_t{gpu_x(), str("pool"), num({2, 3})}; }, msg::kPoolLength},
      {"forward, stride length", 2, [] { return args_t{gpu_x(), str("stride"), num({2, 3})}; }, msg::kStrideLength},
      {"forward, pad length", 2, [] { return args_t{gpu_x(), str("pad"), num({1, 1})}; }, msg::kPadLength},
      {"forward, int32 option value", 2,
       [] { return args_t{gpu_x(), str("pool"), standin::make_int32({1, 1}, {3})}; }, msg::kNotDouble},
      {"forward, pool against pad", 2, [] { return args_t{gpu_x(), str("pad"), num({1})}; }, msg::kPoolPad},
      {"forward, zero stride", 2, [] { return args_t{gpu_x(), str("stride"), num({0})}; }, msg::kZeroStride},
      {"forward, window too large", 2, [] { return args_t{gpu_x(), str("pool"), num({5})}; }, msg::kWindowTooLarge},
      {"forward, parameter range", 2, [] { return args_t{gpu_x(), str("stride"), num({1e10})}; },
       msg::kParameterRange},
      {"backward, dY only", 1, [] { return args_t{gpu_dy()}; }, msg::kBadBackward},
      {"backward, double ind", 1,
       [] { return args_t{gpu_dy(), gpu(standin::make_numeric(mxDOUBLE_CLASS, {2, 2, 2}))}; }, msg::kBadBackward},
      {"backward, int32 szX", 1, [] { return backward_args({standin::make_int32({1, 3}, {4, 4, 4})}); },
       msg::kNotDouble},
      {"backward, short szX", 1, [] { return backward_args({num({4, 4})}); }, msg::kBadSizeArgument},
      {"backward, huge szX", 1, [] { return backward_args({num({1e10, 1, 1})}); }, msg::kArrayTooLarge},
      // dX has been made from szX by now; its handle must go too.
      {"backward, unknown name after szX", 1, [] { return backward_args({num({4, 4, 4}), str("Pool"), num({3})}); },
       msg::kUnrecognisedOption},
      {"backward, int32 value after szX", 1,
       [] { return backward_args({num({4, 4, 4}), str("pad"), standin::make_int32({1, 1}, {0})}); }, msg::kNotDouble},
      {"backward, pool against pad after szX", 1, [] { return backward_args({num({4, 4, 4}), str("pad"), num({1})}); },
       msg::kPoolPad},
      {"backward, deprecated form, imbalanced", 1, [] { return backward_args({str("pool")}); }, msg::kImbalanced},
      {"backward, ind count", 1,
       [] { return args_t{gpu_dy(), gpu(standin::make_int32({1, 7}, {1, 1, 1, 1, 1, 1, 1})), num({4, 4, 4})}; },
       msg::kIndCount},
      {"backward, host dY, gpu ind", 1,
       [] { return args_t{standin::make_single({2, 2, 2}), gpu_ind(), num({4, 4, 4})}; }, msg::kMixedDevices},
      {"backward, gpu dY, host ind", 1, [] { return args_t{gpu_dy(), host_ind(), num({4, 4, 4})}; },
       msg::kMixedDevices},
  };
  for (const failing_call& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    // The arguments are built here, after the reset, which is why the table stores functions and
    // not arrays. fails_with checks the release of the handles as well as the message.
    EXPECT_TRUE(fails_with(call_mex(c.nlhs, c.args()), c.message));
  }
}

// A forward call makes two arrays, Y and ind, while a backward call makes only dX. The test checks
// the count from both sides: each creation up to it must be able to fail, and one beyond it must
// never happen.
struct creating_call {
  const char* name;
  int nlhs;
  std::function<args_t()> args;
  int creations;  // arrays the call makes on its way
};

TEST_F(HandleRelease, AfterTheHostFailsToCreateAnArray) {
  const creating_call calls[] = {
      {"forward on the GPU", 2, [] { return args_t{gpu_x()}; }, 2},
      {"forward on the host", 2, [] { return args_t{standin::make_single({4, 4, 4})}; }, 2},
      {"backward on the GPU with szX", 1, [] { return backward_args({num({4, 4, 4})}); }, 1},
      {"backward on the GPU, dX inferred", 1, [] { return backward_args({}); }, 1},
      {"backward on the host with szX", 1,
       [] { return args_t{standin::make_single({2, 2, 2}), host_ind(), num({4, 4, 4})}; }, 1},
  };
  for (const creating_call& c : calls) {
    // With n = 2 a forward call already holds its first output when the second creation fails, so
    // cleanup has to cover a half-finished set of outputs.
    for (int n = 1; n <= c.creations; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", creation " + std::to_string(n) + " fails");
      standin::reset();
      // The inputs must exist before the failure is armed, otherwise one of their own creations
      // could trigger it and the module would never be reached.
      const args_t in = c.args();
      standin::fail_array_creation(n);
      // The host's own error passes through the module unchanged.
      EXPECT_TRUE(fails_with(call_mex(c.nlhs, in), msg::kHostOutOfMemory));
    }
    // If the call made more arrays than the table says, the failure armed at creations + 1 would
    // strike and this call would not succeed. That keeps the loop above from silently missing a
    // creation when the module changes.
    SCOPED_TRACE(std::string(c.name) + ": no creation past the last one");
    standin::reset();
    const args_t in = c.args();
    standin::fail_array_creation(c.creations + 1);
    EXPECT_TRUE(succeeds(call_mex(c.nlhs, in)));
  }
}

TEST_F(HandleRelease, AfterSuccess) {
  struct succeeding_call {
    const char* name;
    int nlhs;
    std::function<args_t()> args;
  };
  // The rows cover a forward pass, a dX sized by szX and a dX sized from dY and the options. The
  // five-element szX asks for two slices while dY has one, so the second slice of dX has no
  // window.
  const succeeding_call calls[] = {
      {"forward", 2, [] { return args_t{gpu_x(), str("pool"), num({3}), str("stride"), num({1})}; }},
      {"backward with szX", 1, [] { return backward_args({num({4, 4, 4, 1, 2}), str("pad"), num({0})}); }},
      {"backward, dX inferred", 1, [] { return backward_args({str("stride"), num({3})}); }},
  };
  for (const succeeding_call& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    const mex_result r = call_mex(c.nlhs, c.args());
    EXPECT_TRUE(succeeds(r));
    // Results must stay on the device of the inputs. A pass that fell back to the host could
    // release all its handles and still fail here.
    for (const mxArray* out : r.outputs) EXPECT_TRUE(standin::is_gpu(out));
  }
}

}  // namespace
}  // namespace torvane_test
