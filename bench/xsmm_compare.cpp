// The forward pass of C1 and C2 at one thread two ways over the same box
// copies: the engine's own kernel, and libxsmm's batch-reduce GEMM (one
// call per output row: m = the row's positions, n = the output maps, k =
// the input maps, a batch of one product per tap, reading the box in place
// and writing Y in place). The runs alternate; each figure is a median.
// Built only where libxsmm is installed; it is no dependency of the module.
//
//   xsmm_compare [repetitions]
#include <libxsmm.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "aligned_block.h"
#include "bench_clock.h"
#include "conv/direct/box.h"
#include "conv/direct/forward.h"
#include "conv/direct/windows.h"

namespace {

using torvane::direct::geometry;

// Y = conv(X, F) with one batch-reduce call per output row of one instance
// plane, over the forward pass's chunks (boxes copied the same way).
class xsmm_forward {
 public:
  explicit xsmm_forward(const geometry& g)
      : g_(g), plan_(torvane::direct::plan_forward(g)), copy_(std::size_t(plan_.worker_bytes / 4)),
        packed_(std::size_t(torvane::direct::taps(g) * g.C * g.M)) {
    const libxsmm_blasint ldb = libxsmm_blasint(g.C), ldc = libxsmm_blasint(torvane::direct::output_positions(g));
    const float alpha = 1, beta = 0;
    const int flags = LIBXSMM_GEMM_FLAG_NONE, prefetch = LIBXSMM_PREFETCH_NONE;
    // The box's map pitch is its lda: every chunk copies the box of a whole
    // chunk (of the grid's size), the halved ones too.
    const std::int64_t zero[3] = {0, 0, 0};
    const torvane::direct::box b = torvane::direct::window_box(g, zero, plan_.grid.size);
    lda_ = libxsmm_blasint(b.map_pitch());
    kernel_ = libxsmm_smmdispatch_reducebatch_addr(libxsmm_blasint(g.y[0]), libxsmm_blasint(g.M), libxsmm_blasint(g.C),
                                                   &lda_, &ldb, &ldc, &alpha, &beta, &flags, &prefetch);
  }
  bool ok() const { return kernel_ != nullptr; }

  void pack(const float* F) {
    const std::int64_t T = torvane::direct::taps(g_);
    for (std::int64_t t = 0; t < T; ++t)
      for (std::int64_t m = 0; m < g_.M; ++m)
        for (std::int64_t c = 0; c < g_.C; ++c) packed_[std::size_t(t * g_.C * g_.M + m * g_.C + c)] = F[t + T * (c + g_.C * m)];
  }

  void run(const float* X, float* Y) {
    const std::int64_t T = torvane::direct::taps(g_), P = torvane::direct::output_positions(g_);
    std::vector<std::int64_t> tap_off(static_cast<std::size_t>(T));
    std::vector<const float*> a(static_cast<std::size_t>(T)), bp(static_cast<std::size_t>(T));
    const unsigned long long count = static_cast<unsigned long long>(T);
    for (std::int64_t i = 0; i < plan_.grid.chunks(); ++i) {
      const torvane::direct::chunk c = plan_.grid.at(i);
      const torvane::direct::box b = torvane::direct::window_box(g_, c.lo, plan_.grid.size);
      torvane::direct::copy_box(torvane::direct::whole_volume(X + c.n * torvane::direct::volume_positions(g_) * g_.C, g_.x, g_.C),
                                b, copy_.data());
      const torvane::direct::box_view v{copy_.data(), {b.ext[0], b.ext[0] * b.ext[1], b.map_pitch()}};
      torvane::direct::tap_offsets(g_, v, tap_off.data());
      for (std::int64_t y3 = c.lo[2]; y3 < c.hi[2]; ++y3) {
        for (std::int64_t y2 = c.lo[1]; y2 < c.hi[1]; ++y2) {
          const float* corner = copy_.data() + (y2 - c.lo[1]) * v.pitch[0] + (y3 - c.lo[2]) * v.pitch[1];
          // The kernel may move the pointers it is given: set them anew for every call.
          for (std::int64_t t = 0; t < T; ++t) {
            a[std::size_t(t)] = corner + tap_off[std::size_t(t)];
            bp[std::size_t(t)] = packed_.data() + t * g_.C * g_.M;
          }
          kernel_(a.data(), bp.data(), Y + c.n * P * g_.M + g_.y[0] * (y2 + g_.y[1] * y3), &count);
        }
      }
    }
  }

 private:
  geometry g_;
  torvane::direct::forward_plan plan_;
  std::vector<float> copy_, packed_;
  libxsmm_blasint lda_ = 0;
  libxsmm_smmfunction_reducebatch_addr kernel_ = nullptr;
};

geometry same_size(std::int64_t x, std::int64_t C, std::int64_t M, std::int64_t N) {
  return geometry{{x, x, x}, {x, x, x}, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, C, M, N};
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 11;
  libxsmm_init();
  const struct {
    const char* name;
    geometry g;
  } layers[] = {{"C1 forward", same_size(32, 16, 32, 4)}, {"C2 forward", same_size(16, 32, 64, 2)}};
  std::printf("forward at one thread, median of %d alternating runs, GF/s\n", repetitions);
  std::printf("%-12s %10s %10s %8s\n", "layer", "engine", "libxsmm", "ratio");
  for (const auto& l : layers) {
    const geometry& g = l.g;
    const auto X = bench::random_values(std::size_t(torvane::direct::volume_positions(g) * g.C * g.N), 1);
    const auto F = bench::random_values(std::size_t(torvane::direct::taps(g) * g.C * g.M), 2);
    std::vector<float> Y1(std::size_t(torvane::direct::output_positions(g) * g.M * g.N)), Y2(Y1.size());
    // The engine over the same boxes, each chunk copying its own.
    torvane::direct::chunking own_boxes;
    own_boxes.padded_bytes = 0;
    const auto plan = torvane::direct::plan_forward(g, own_boxes);
    bench::aligned_block scratch(torvane::direct::forward_scratch_bytes(plan, 1));
    xsmm_forward x(g);
    if (!x.ok()) {
      std::printf("%-12s libxsmm has no kernel for this shape\n", l.name);
      continue;
    }
    std::vector<double> own, lib;
    for (int r = 0; r < repetitions; ++r) {
      own.push_back(bench::elapsed_ns([&] { torvane::direct::forward(plan, X.data(), F.data(), nullptr, Y1.data(), scratch.data(), 1); }));
      lib.push_back(bench::elapsed_ns([&] {
        x.pack(F.data());
        x.run(X.data(), Y2.data());
      }));
    }
    double worst = 0;
    for (std::size_t i = 0; i < Y1.size(); ++i) worst = std::max(worst, double(std::abs(Y1[i] - Y2[i])));
    const double flops = 2.0 * double(torvane::direct::output_positions(g) * g.M * g.C * g.N * torvane::direct::taps(g));
    std::printf("%-12s %10.1f %10.1f %8.2f   (largest difference %.2g)\n", l.name, flops / bench::median(own),
                flops / bench::median(lib), bench::median(own) / bench::median(lib), worst);
  }
  libxsmm_finalize();
  return 0;
}
