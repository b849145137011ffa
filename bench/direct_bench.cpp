// The direct convolution engine's passes, in process, at one thread and at
// all threads, as fractions of the machine's peak measured in the same run
// (independent FMAs on every core) and beside the 4096^3 sgemm. Each rate
// is the median of repeated runs, the thread counts taking turns. Beside
// the peak: the tile kernel alone on cached data, the ceiling that the
// core's loads and FMAs leave the passes.
//
//   direct_bench [repetitions [threads [kernel]]]   (kernel: portable, avx2, avx512)
//
// Layers: C1-C3 of the convolution benchmark, and U1, U2 (transposed
// convolutions) and D1 (dilated). The convolution's backward pass is the
// transposed pass (dX) plus the filter gradient; the transposed layer's
// forward pass is the transposed pass, its backward the forward pass (dX)
// plus the filter gradient with the volumes' roles exchanged.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "aligned_block.h"
#include "bench_clock.h"
#include "conv/direct/direct.h"
#include "conv/direct/tile_kernel.h"
#include "sgemm_rate.h"
#include "support/parallel.h"

namespace {

using torvane::direct::geometry;

struct layer {
  const char* name;
  geometry g;
  bool transposed;  // a torvane_convt layer: forward = the transposed pass
};

geometry same_size(std::int64_t x, std::int64_t f, std::int64_t pad, std::int64_t dilation, std::int64_t C,
                   std::int64_t M, std::int64_t N) {
  geometry g{{x, x, x}, {x, x, x}, {f, f, f}, {1, 1, 1}, {pad, pad, pad}, {dilation, dilation, dilation}, C, M, N};
  return g;
}

const layer kLayers[] = {
    {"C1 X 32^3x16x4, F 3^3x16x32, pad 1", same_size(32, 3, 1, 1, 16, 32, 4), false},
    {"C2 X 16^3x32x2, F 3^3x32x64, pad 1", same_size(16, 3, 1, 1, 32, 64, 2), false},
    {"C3 X 4^3x32x64, F 4^3x32x128 (fc)", {{4, 4, 4}, {1, 1, 1}, {4, 4, 4}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 32, 128, 64}, false},
    {"U1 convt X 16^3x32x2, F 2^3x16x32, s 2", {{32, 32, 32}, {16, 16, 16}, {2, 2, 2}, {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, 16, 32, 2}, true},
    {"U2 convt X 32^3x32x2, F 3^3x16x32, pad 1", same_size(32, 3, 1, 1, 16, 32, 2), true},
    {"D1 X 32^3x16x4, F 3^3x16x32, dil 2, pad 2", same_size(32, 3, 2, 2, 16, 32, 4), false},
};

#if defined(__x86_64__)
// Each accumulator starts at its own value: chains that start equal are one
// chain to the compiler, which then runs a single FMA an iteration.
__attribute__((target("avx2,fma"))) double fma_loop_avx2(long n) {
  __m256 a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_ps(0.1f + 0.01f * float(i));
  const __m256 m = _mm256_set1_ps(0.999999f), c = _mm256_set1_ps(1e-7f);
  for (long k = 0; k < n; ++k) {
    for (__m256& v : a) v = _mm256_fmadd_ps(v, m, c);
  }
  __m256 s = a[0];
  for (int i = 1; i < 12; ++i) s = _mm256_add_ps(s, a[i]);
  return double(_mm256_cvtss_f32(s));
}
__attribute__((target("avx512f"))) double fma_loop_avx512(long n) {
  __m512 a[16];
  for (int i = 0; i < 16; ++i) a[i] = _mm512_set1_ps(0.1f + 0.01f * float(i));
  const __m512 m = _mm512_set1_ps(0.999999f), c = _mm512_set1_ps(1e-7f);
  for (long k = 0; k < n; ++k) {
    for (__m512& v : a) v = _mm512_fmadd_ps(v, m, c);
  }
  __m512 s = a[0];
  for (int i = 1; i < 16; ++i) s = _mm512_add_ps(s, a[i]);
  float lanes[16];
  _mm512_storeu_ps(lanes, s);
  return double(lanes[0]);
}
#endif

// The peak of the widest FMA the CPU runs, at `threads` threads.
double peak(int threads) {
#if defined(__x86_64__)
  if (torvane::direct::cpu_runs(torvane::direct::isa::avx512)) return bench::peak_gflops(fma_loop_avx512, 16 * 16 * 2, threads);
  if (torvane::direct::cpu_runs(torvane::direct::isa::avx2)) return bench::peak_gflops(fma_loop_avx2, 12 * 8 * 2, threads);
#endif
  (void)threads;
  return 0;
}

// A tile kernel alone, on data in the first-level cache (a 16 KiB volume,
// a 216-step panel, as in one block of C1's steps), on each of `threads`
// threads at once: the rate the passes would reach if no byte came from
// farther away. Measured beside the peak, it shows how much of the gap to
// the peak is the kernel's mix of loads and FMAs on this core. The rows
// are consecutive positions, as a run kernel needs.
double cached_kernel_gflops(int threads, const torvane::direct::tile_kernel& k) {
  constexpr std::int64_t kSteps = 216, kCalls = 100000;
  const auto one = [&] {
    std::vector<float> vol = bench::random_values(4096, 5), panel = bench::random_values(std::size_t(kSteps * k.lanes), 6);
    std::vector<float> out(std::size_t(k.rows * k.lanes));
    std::vector<std::int64_t> off(kSteps);
    // C1's pattern: three taps along dim 1, rows and planes of a 34 x 18 box,
    // input maps 1872 floats apart, folded into the 16 KiB.
    for (std::int64_t s = 0; s < kSteps; ++s) off[s] = (s % 3 + 34 * (s / 3 % 3) + 612 * (s / 9 % 3) + 1872 * (s / 27)) % 3900;
    std::vector<const float*> bases(std::size_t(k.rows));
    for (int r = 0; r < k.rows; ++r) bases[std::size_t(r)] = vol.data() + r;
    for (std::int64_t c = 0; c < kCalls; ++c) k.run({bases.data(), off.data(), kSteps, panel.data(), out.data(), c > 0});
    bench::escape(out.data());
  };
  const double ns = bench::elapsed_ns([&] {
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(one);
    one();
    for (std::thread& th : pool) th.join();
  });
  return 2.0 * double(kSteps * kCalls) * k.rows * k.lanes * threads / ns;
}

// The three passes of a layer, with their plans and arrays made once.
class layer_passes {
 public:
  layer_passes(const geometry& g, int threads)
      : g_(g),
        fwd_(torvane::direct::plan_forward(g)),
        tr_(torvane::direct::plan_transposed(g)),
        fg_(torvane::direct::plan_filter_grad(g)),
        vol_(bench::random_values(std::size_t(torvane::direct::volume_positions(g) * g.C * g.N), 1)),
        out_(bench::random_values(std::size_t(torvane::direct::output_positions(g) * g.M * g.N), 2)),
        F_(bench::random_values(std::size_t(torvane::direct::taps(g) * g.C * g.M), 3)),
        bias_(bench::random_values(std::size_t(g.C > g.M ? g.C : g.M), 4)),
        vol2_(vol_.size()),
        out2_(out_.size()),
        F2_(F_.size()),
        fwd_scratch_(torvane::direct::forward_scratch_bytes(fwd_, threads)),
        tr_scratch_(torvane::direct::transposed_scratch_bytes(tr_, threads)),
        fg_scratch_(torvane::direct::filter_grad_scratch_bytes(fg_, threads)) {}

  double forward(int threads) {
    return bench::elapsed_ns([&] {
      torvane::direct::forward(fwd_, vol_.data(), F_.data(), bias_.data(), out2_.data(), fwd_scratch_.data(), threads);
    });
  }
  double transposed(int threads) {
    return bench::elapsed_ns([&] {
      torvane::direct::transposed(tr_, out_.data(), F_.data(), bias_.data(), vol2_.data(), tr_scratch_.data(), threads);
    });
  }
  double filter_grad(int threads) {
    return bench::elapsed_ns([&] {
      torvane::direct::filter_grad(fg_, vol_.data(), out_.data(), F2_.data(), fg_scratch_.data(), threads);
    });
  }
  double flops() const {
    return 2.0 * double(torvane::direct::output_positions(g_)) * double(g_.M * g_.C * g_.N * torvane::direct::taps(g_));
  }

 private:
  geometry g_;
  torvane::direct::forward_plan fwd_;
  torvane::direct::transposed_plan tr_;
  torvane::direct::filter_grad_plan fg_;
  std::vector<float> vol_, out_, F_, bias_, vol2_, out2_, F2_;
  bench::aligned_block fwd_scratch_, tr_scratch_, fg_scratch_;
};

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 11;
  const int all = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
  if (argc > 3) {
    bool known = false;
    for (auto set : {torvane::direct::isa::portable, torvane::direct::isa::avx2, torvane::direct::isa::avx512}) {
      if (std::strcmp(argv[3], torvane::direct::isa_name(set)) == 0) known = torvane::direct::force_isa(set);
    }
    if (!known) {
      std::fprintf(stderr, "direct_bench: kernel %s is unknown or not run by this CPU\n", argv[3]);
      return 1;
    }
  }
  const int counts[2] = {1, all};
  // The kernel of 32 maps, and those of 16 maps and of runs of 32
  // positions where they are others.
  std::vector<torvane::direct::tile_kernel> kernels;
  for (const auto& k : {torvane::direct::active_kernel(32), torvane::direct::active_kernel(16),
                        torvane::direct::active_kernel(16, 32)}) {
    bool seen = false;
    for (const auto& other : kernels) seen = seen || (other.lanes == k.lanes && other.runs == k.runs);
    if (!seen) kernels.push_back(k);
  }
  const std::size_t widths = kernels.size();
  // The peak, the sgemm and the kernel alone as medians of a few runs that
  // take turns: the virtual machine's clock moves, and one short loop may
  // catch it low. Each share is the median of the runs' own shares.
  std::printf("direct convolution, kernel %s, median of %d runs, thread counts taking turns\n",
              torvane::direct::isa_name(torvane::direct::active_isa()), repetitions);
  for (int i = 0; i < 2; ++i) {
    std::vector<double> peaks, sgemms, sgemm_share;
    std::vector<std::vector<double>> cached(widths), cached_share(widths);
    for (int r = 0; r < 5; ++r) {
      peaks.push_back(peak(counts[i]));
      for (std::size_t w = 0; w < widths; ++w) {
        cached[w].push_back(cached_kernel_gflops(counts[i], kernels[w]));
        cached_share[w].push_back(cached[w].back() / peaks.back());
      }
      sgemms.push_back(bench::sgemm_gflops(counts[i], 1));
      sgemm_share.push_back(sgemms.back() / peaks.back());
      // The BLAS's idle threads spin for a while after a product: with all
      // cores busy, what ran next got about half of each (the kernel on
      // cached data read 46% of the peak at 15 threads after the sgemm,
      // 86% before it). The pause lets them sleep.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::printf("%2d threads: FMA peak %7.1f GF/s, sgemm 4096^3 %7.1f GF/s (%3.0f%% of peak), tile kernel on cached data",
                counts[i], bench::median(peaks), bench::median(sgemms), 100 * bench::median(sgemm_share));
    for (std::size_t w = 0; w < widths; ++w) {
      const torvane::direct::tile_kernel& k = kernels[w];
      if (k.runs) {
        std::printf(", runs of %d x %d maps", k.rows, k.lanes);
      } else {
        std::printf("%s %d lanes", w > 0 ? "," : "", k.lanes);
      }
      std::printf(" %7.1f GF/s (%3.0f%%)", bench::median(cached[w]), 100 * bench::median(cached_share[w]));
    }
    std::printf("\n");
  }
  std::printf("%-42s %7s %8s %16s %16s %16s\n", "layer", "threads", "peak", "fwd GF/s (%)", "dX GF/s (%)",
              "dF GF/s (%)");
  // The peak again beside every layer's runs, so that each layer is
  // compared with what the machine gave at that time.
  for (const layer& l : kLayers) {
    layer_passes p(l.g, all);
    std::vector<double> t[2][3], pk[2];
    for (int r = 0; r < repetitions; ++r) {
      for (int i = 0; i < 2; ++i) {
        pk[i].push_back(peak(counts[i]));
        t[i][0].push_back(p.forward(counts[i]));
        t[i][1].push_back(p.transposed(counts[i]));
        t[i][2].push_back(p.filter_grad(counts[i]));
      }
    }
    for (int i = 0; i < 2; ++i) {
      // The layer's forward is the transposed pass for a transposed layer.
      const int order[3] = {l.transposed ? 1 : 0, l.transposed ? 0 : 1, 2};
      const double at_peak = bench::median(pk[i]);
      std::printf("%-42s %7d %8.1f", i == 0 ? l.name : "", counts[i], at_peak);
      for (int k : order) {
        const double rate = p.flops() / bench::median(t[i][k]);
        std::printf(" %8.1f (%3.0f%%)", rate, 100 * rate / at_peak);
      }
      std::printf("\n");
    }
  }
  return 0;
}
