// The device-neutral array handle over host arrays and gpuArrays.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "array/dev_array.h"
#include "mex_call.h"

namespace torvane_test {
namespace {

using DevArray = HostTest;
using u64 = std::uint64_t;

// The same array as a host array or as a gpuArray.
const mxArray* on_device(const mxArray* host, bool on_gpu) { return on_gpu ? gpu(host) : host; }
const char* device_name(bool on_gpu) { return on_gpu ? "gpuArray" : "host array"; }

// With no array set, the size is 0 at every index tried, up to the largest 64-bit value, yet the
// slice count is 1 and not 0. Code that loops over slices must not take that count as a sign that
// there is data.
TEST_F(DevArray, EmptyHandleAnswersForEveryDimension) {
  const dev_array_t h;
  EXPECT_EQ(h.get_pa(), nullptr);
  EXPECT_EQ(h.pa_gpu, nullptr);
  EXPECT_EQ(h.get_dev(), DEV_CPU);
  EXPECT_EQ(h.get_ndims(), 0u);
  for (u64 i : {u64{0}, u64{1}, u64{2}, u64{4}, u64{5}, u64{99}, ~u64{0}}) EXPECT_EQ(h.get_size(i), 0u) << i;
  EXPECT_EQ(get_num_slices(h), 1u);
}

// Indices from 3 on lie past the stored dimensions and read as 1, so callers can treat a 3-D array
// as a 5-D one without checking get_ndims() first. The largest index checks that the bound holds
// without wrapping around.
TEST_F(DevArray, SizesPastTheLastDimensionAreOne) {
  for (bool on_gpu : {false, true}) {
    SCOPED_TRACE(device_name(on_gpu));
    standin::reset();
    dev_array_t h;
    h.set_pa(on_device(standin::make_single({4, 5, 6}), on_gpu));
    EXPECT_EQ(h.get_ndims(), 3u);
    const u64 expected[] = {4, 5, 6, 1, 1, 1};
    for (u64 i = 0; i < 6; ++i) EXPECT_EQ(h.get_size(i), expected[i]) << "dimension " << i;
    EXPECT_EQ(h.get_size(~u64{0}), 1u);
    EXPECT_EQ(get_num_slices(h), 1u);
    EXPECT_EQ(h.get_numel(), 120u);
    EXPECT_EQ(h.get_class_id(), mxSINGLE_CLASS);
  }
}

TEST_F(DevArray, SlicesFoldEveryDimensionFromTheFourthOn) {
  struct slice_case {
    standin::dims_t dims;
    u64 slices;
  };
  // The count is the product of the sizes from the fourth on: {2, 3, 1, 2, 2, 5} gives 2 * 2 * 5 =
  // 20. A zero among them gives 0, and an array with fewer than four dimensions is one slice.
  const slice_case cases[] = {
      {{4, 4, 4, 3, 2}, 6},
      {{4, 4, 4, 3}, 3},
      {{2, 3, 1, 2, 2, 5}, 20},
      {{4, 4, 4, 0, 2}, 0},
      {{4, 4}, 1},
  };
  for (const slice_case& c : cases) {
    for (bool on_gpu : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.dims) + " " + device_name(on_gpu));
      standin::reset();
      dev_array_t h;
      h.set_pa(on_device(standin::make_single(c.dims), on_gpu));
      EXPECT_EQ(get_num_slices(h), c.slices);
    }
  }
}

TEST_F(DevArray, SliceDataStepsByOneVolume) {
  for (bool on_gpu : {false, true}) {
    SCOPED_TRACE(device_name(on_gpu));
    standin::reset();
    dev_array_t h;
    h.set_pa(on_device(standin::make_int32({4, 4, 4, 3, 2}), on_gpu));
    const auto* first = static_cast<const std::int32_t*>(h.get_data());
    EXPECT_EQ(static_cast<const std::int32_t*>(get_slice_data(h, 0)), first);
    // A slice is 4 * 4 * 4 = 64 elements, so slice 5, the last of 3 * 2, starts at element 5 * 64
    // = 320. The pointers are typed as int32, so the offset is in elements, not bytes.
    EXPECT_EQ(static_cast<const std::int32_t*>(get_slice_data(h, 5)), first + 320);
  }
}

TEST_F(DevArray, SetPaTakesTheDeviceOfTheArray) {
  dev_array_t host;
  host.set_pa(standin::make_single({2, 2}));
  EXPECT_EQ(host.get_dev(), DEV_CPU);
  EXPECT_EQ(host.pa_gpu, nullptr);
  // A host array must not acquire an mxGPUArray; the count of 1 further down then belongs to the
  // device handle alone.
  EXPECT_EQ(standin::live_gpu_handles(), 0);

  dev_array_t device;
  const mxArray* g = gpu(standin::make_single({2, 2}));
  device.set_pa(g);
  EXPECT_EQ(device.get_dev(), DEV_GPU);
  EXPECT_NE(device.pa_gpu, nullptr);
  EXPECT_EQ(device.get_pa(), g);
  EXPECT_EQ(standin::live_gpu_handles(), 1);

  // Re-pointing a GPU handle keeps one mxGPUArray, not two.
  device.set_pa(gpu(standin::make_single({3, 3})));
  // The earlier mxGPUArray has to be destroyed when the handle moves to another array, or the
  // count would be 2 here.
  EXPECT_EQ(standin::live_gpu_handles(), 1);
  EXPECT_EQ(device.get_numel(), 9u);
}

TEST_F(DevArray, HandleReleasesItsMxGpuArrayButNotTheArray) {
  // The return value is computed while h is still alive, and h is destroyed afterwards. Equal
  // counts below therefore show that its destructor destroyed no array.
  const int arrays_before = [] {
    dev_array_t h;
    h.set_pa(gpu(standin::make_single({2, 2})));
    return standin::live_arrays();
  }();
  EXPECT_EQ(standin::live_gpu_handles(), 0);
  EXPECT_EQ(standin::live_arrays(), arrays_before);
}

TEST_F(DevArray, DestroyingACopyOfAGpuHandleLeavesTheSourceUsable) {
  const mxArray* g = gpu(standin::make_single({2, 3}, {1, 2, 3, 4, 5, 6}));
  dev_array_t source;
  source.set_pa(g);
  // Kept for comparison: the copies must point at the same data, and the source must still do so
  // after they are gone.
  void* const data = source.get_data();
  {
    const dev_array_t copy(source);
    EXPECT_EQ(copy.get_pa(), g);
    EXPECT_EQ(copy.get_dev(), DEV_GPU);
    // Each handle needs an mxGPUArray of its own, since each destroys the one it holds; a shared
    // one would be destroyed twice.
    EXPECT_NE(copy.pa_gpu, source.pa_gpu);
    EXPECT_EQ(copy.get_data(), data);
    EXPECT_EQ(standin::live_gpu_handles(), 2);

    // Assignment is checked apart from copy construction, because it is a separate operation that
    // could still share the pointer.
    dev_array_t assigned;
    assigned = source;
    EXPECT_NE(assigned.pa_gpu, source.pa_gpu);
    EXPECT_EQ(standin::live_gpu_handles(), 3);
  }
  // Both copies ended with the block, so the count falls from 3 to 1, and the one left must be the
  // source's, still usable.
  EXPECT_EQ(standin::live_gpu_handles(), 1);
  EXPECT_EQ(source.get_data(), data);
  EXPECT_EQ(source.get_numel(), 6u);
  EXPECT_EQ(source.get_size(1), 3u);
  EXPECT_EQ(contents<float>(g), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

// Copying duplicates an mxGPUArray only where the source has one; a host copy just refers to the
// same mxArray.
TEST_F(DevArray, CopyOfAHostHandleMakesNoMxGpuArray) {
  dev_array_t source;
  source.set_pa(standin::make_single({2, 2}));
  const dev_array_t copy(source);
  EXPECT_EQ(copy.get_pa(), source.get_pa());
  EXPECT_EQ(copy.pa_gpu, nullptr);
  EXPECT_EQ(copy.get_dev(), DEV_CPU);
  EXPECT_EQ(standin::live_gpu_handles(), 0);
}

TEST_F(DevArray, CreateZerosSameSizeKeepsDimensionsAndDevice) {
  for (bool on_gpu : {false, true}) {
    SCOPED_TRACE(device_name(on_gpu));
    standin::reset();
    dev_array_t h;
    // The source differs from the expected result in class and in value (int32, all 9), so an
    // array that merely repeated it would fail both checks.
    h.set_pa(on_device(standin::make_int32({3, 5}, std::vector<std::int32_t>(15, 9)), on_gpu));
    const mxArray* z = h.create_zeros_same_size(mxSINGLE_CLASS);
    EXPECT_EQ(standin::is_gpu(z), on_gpu);
    EXPECT_EQ(standin::dims_of(z), (standin::dims_t{3, 5}));
    EXPECT_EQ(contents<float>(z), std::vector<float>(15, 0.0f));
    // The class is read through a handle because that works alike for host arrays and gpuArrays.
    dev_array_t zh;
    zh.set_pa(z);
    EXPECT_EQ(zh.get_class_id(), mxSINGLE_CLASS);
  }
}

TEST_F(DevArray, CreateSameSizeGivesTheRequestedClass) {
  for (bool on_gpu : {false, true}) {
    SCOPED_TRACE(device_name(on_gpu));
    standin::reset();
    dev_array_t h;
    h.set_pa(on_device(standin::make_single({2, 3, 4, 5}), on_gpu));
    dev_array_t made;
    made.set_pa(h.create_same_size(mxINT32_CLASS));
    EXPECT_EQ(made.get_dev(), h.get_dev());
    EXPECT_EQ(made.get_class_id(), mxINT32_CLASS);
    EXPECT_EQ(standin::dims_of(made.get_pa()), (standin::dims_t{2, 3, 4, 5}));
  }
}

TEST_F(DevArray, Create5dSingleOnEitherDevice) {
  const dims5_t dims = {2, 3, 1, 4, 1};
  // The tag 7 is neither named device; it must give a gpuArray, since only DEV_CPU selects the
  // host.
  for (dev_type dev : {DEV_CPU, DEV_GPU, static_cast<dev_type>(7)}) {
    SCOPED_TRACE("device tag " + std::to_string(dev));
    standin::reset();
    const mxArray* plain = create_5d_single(dims, dev);
    const mxArray* zeros = create_zeros_5d_single(dims, dev);
    for (const mxArray* a : {plain, zeros}) {
      EXPECT_EQ(standin::is_gpu(a), dev != DEV_CPU);
      // The trailing 1 of {2, 3, 1, 4, 1} is dropped from the reported dimensions, while the 1 in
      // the middle stays. The element count is 24 either way.
      EXPECT_EQ(standin::dims_of(a), (standin::dims_t{2, 3, 1, 4}));
    }
    EXPECT_EQ(contents<float>(zeros), std::vector<float>(24, 0.0f));
    // The plain host array is handed out unwritten, which the stand-in
    // shows by marking every byte.
    if (dev == DEV_CPU) {
      // The bytes are copied into a float rather than cast through a pointer, which would break
      // the aliasing rules. The pattern is a finite number, not a NaN, so the vectors can be
      // compared with ==.
      float marked;
      const std::uint32_t bytes = 0x7f7f7f7fu;
      std::memcpy(&marked, &bytes, sizeof marked);
      EXPECT_EQ(contents<float>(plain), std::vector<float>(24, marked));
    }
    EXPECT_EQ(standin::live_gpu_handles(), 0);  // the temporary handles are gone
  }
}

// The handle is still alive when the allocations are counted, so whatever a query allocates must
// be freed by that query and cannot wait for the destructor.
TEST_F(DevArray, GpuQueriesFreeTheDimensionVectors) {
  dev_array_t h;
  h.set_pa(gpu(standin::make_single({4, 4, 4, 3, 2})));
  for (u64 i = 0; i < 5; ++i) (void)h.get_size(i);
  (void)get_num_slices(h);
  (void)get_slice_data(h, 1);
  (void)h.create_same_size(mxINT32_CLASS);
  (void)h.create_zeros_same_size(mxSINGLE_CLASS);
  EXPECT_EQ(standin::live_allocations(), 0);
}

}  // namespace
}  // namespace torvane_test
