// The copy of a chunk's box, with zeros where the box reaches outside the
// volume: each instruction set's row copy against a plain one, over boxes
// that reach past every face by various amounts, lie wholly outside, and
// have rows shorter than, equal to and between the vectors. The volume
// lies between two inaccessible pages, its first float at the start of a
// page and its last at the end of one, so a row copy that reads a float
// outside the volume (a vector load past its last row, or before its
// first) ends the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conv/direct/box.h"
#include "conv/direct/isa.h"

namespace torvane_test {
namespace {

using torvane::direct::box;
using torvane::direct::isa;

// `floats` floats that end where an inaccessible page starts (at_end) or
// start where one ends.
class guarded_floats {
 public:
  guarded_floats(std::size_t floats, bool at_end) {
    page_ = std::size_t(sysconf(_SC_PAGESIZE));
    data_pages_ = (floats * sizeof(float) + page_ - 1) / page_;
    size_ = (data_pages_ + 2) * page_;
    void* p = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<unsigned char*>(p);
    if (mprotect(base_ + page_, data_pages_ * page_, PROT_READ | PROT_WRITE) != 0) return;
    data_ = reinterpret_cast<float*>(at_end ? base_ + (data_pages_ + 1) * page_ - floats * sizeof(float)
                                            : base_ + page_);
  }
  ~guarded_floats() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  guarded_floats(const guarded_floats&) = delete;
  guarded_floats& operator=(const guarded_floats&) = delete;
  float* data() const { return data_; }

 private:
  std::size_t page_ = 0, data_pages_ = 0, size_ = 0;
  unsigned char* base_ = nullptr;
  float* data_ = nullptr;
};

struct box_case {
  std::int64_t dims[3], maps;
  box b;
};

const box_case kCases[] = {
    {{5, 3, 4}, 2, {{-1, -1, -1}, {7, 5, 6}}},        // a halo of 1 all round, rows of 7
    {{16, 4, 3}, 3, {{-1, 0, 0}, {18, 4, 3}}},        // C2's rows: 16 + 2
    {{32, 3, 2}, 2, {{-2, -2, -2}, {36, 7, 6}}},      // D1's rows: 32 + 4
    {{8, 2, 2}, 2, {{0, 0, 0}, {8, 2, 2}}},           // one vector of AVX2, wholly inside
    {{16, 2, 2}, 1, {{0, 0, 0}, {16, 2, 2}}},         // one vector of AVX-512
    {{20, 2, 2}, 2, {{3, 0, 0}, {17, 2, 2}}},         // ends exactly at the volume's end
    {{20, 2, 2}, 2, {{5, 1, 1}, {20, 2, 2}}},         // reaches past the end of the rows by 5
    {{9, 2, 3}, 2, {{-20, 0, 0}, {24, 2, 3}}},        // reaches far before the rows' start
    {{9, 2, 3}, 2, {{-30, 0, 0}, {12, 2, 3}}},        // along dim 1 wholly before the volume
    {{9, 2, 3}, 2, {{12, 0, 0}, {9, 2, 3}}},          // and wholly after it
    {{6, 5, 4}, 2, {{0, -6, 0}, {6, 4, 4}}},          // along dim 2 wholly outside
    {{6, 5, 4}, 2, {{0, 1, 5}, {6, 3, 2}}},           // along dim 3 wholly outside
    {{3, 2, 2}, 2, {{-1, 0, -1}, {5, 2, 4}}},         // rows shorter than any vector
    {{40, 2, 1}, 1, {{-3, 0, 0}, {47, 2, 1}}},        // several vectors and a ragged last one
};

// The box as its definition reads: X where the position lies inside, else 0.
std::vector<float> plain_copy(const float* vol, const box_case& c) {
  const box& b = c.b;
  std::vector<float> out(std::size_t(b.map_pitch() * c.maps), 0.0f);
  for (std::int64_t m = 0; m < c.maps; ++m) {
    for (std::int64_t k = 0; k < b.ext[2]; ++k) {
      for (std::int64_t j = 0; j < b.ext[1]; ++j) {
        for (std::int64_t i = 0; i < b.ext[0]; ++i) {
          const std::int64_t x[3] = {b.lo[0] + i, b.lo[1] + j, b.lo[2] + k};
          bool inside = true;
          for (int d = 0; d < 3; ++d) inside = inside && x[d] >= 0 && x[d] < c.dims[d];
          if (!inside) continue;
          out[std::size_t(m * b.map_pitch() + i + b.ext[0] * (j + b.ext[1] * k))] =
              vol[x[0] + c.dims[0] * (x[1] + c.dims[1] * (x[2] + c.dims[2] * m))];
        }
      }
    }
  }
  return out;
}

TEST(BoxCopy, EveryInstructionSetCopiesTheBoxWithZerosOutsideAndReadsOnlyTheVolume) {
  for (isa set : {isa::portable, isa::avx2, isa::avx512}) {
    if (!torvane::direct::force_isa(set)) continue;
    for (const box_case& c : kCases) {
      for (bool at_end : {true, false}) {
        SCOPED_TRACE(std::string(torvane::direct::isa_name(set)) + " dims " + std::to_string(c.dims[0]) + "x" +
                     std::to_string(c.dims[1]) + "x" + std::to_string(c.dims[2]) + " box from " +
                     std::to_string(c.b.lo[0]) + "," + std::to_string(c.b.lo[1]) + "," + std::to_string(c.b.lo[2]) +
                     (at_end ? ", volume before a guard page" : ", volume after a guard page"));
        const std::size_t n = std::size_t(c.dims[0] * c.dims[1] * c.dims[2] * c.maps);
        guarded_floats vol(n, at_end);
        ASSERT_NE(vol.data(), nullptr);
        for (std::size_t i = 0; i < n; ++i) vol.data()[i] = 1.0f + float(i);
        const std::vector<float> want = plain_copy(vol.data(), c);
        // Poison where the copy must write, and check each map's box only
        // (the gap between maps is the copy's to leave).
        std::vector<float> got(want.size(), -7.0f);
        torvane::direct::copy_box(torvane::direct::whole_volume(vol.data(), c.dims, c.maps), c.b, got.data());
        for (std::int64_t m = 0; m < c.maps; ++m) {
          const std::ptrdiff_t at = m * c.b.map_pitch();
          EXPECT_TRUE(std::equal(want.begin() + at, want.begin() + at + c.b.count(), got.begin() + at))
              << "map " << m;
        }
      }
    }
  }
  torvane::direct::unforce_isa();
}

}  // namespace
}  // namespace torvane_test
