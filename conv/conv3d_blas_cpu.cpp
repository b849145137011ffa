#include "conv/conv3d_blas_cpu.h"

#include <limits>
#include <new>
#include <vector>

#include "array/host_interrupt.h"
#include "array/mex_api.h"
#include "conv/conv3d_ex.h"
#include "conv/conv_views.h"
#include "support/blas_api.h"
#include "support/cpu_gemm.h"

namespace {

// One block's scratch should stay in the core's cache while its product runs.
constexpr std::uint64_t kBlockBytes = std::uint64_t{1} << 20;

struct conv_sizes {
  std::uint64_t P;  // output positions of one instance
  std::uint64_t K;  // elements of one filter
  std::uint64_t M;  // output maps
  std::uint64_t N;  // instances
};

conv_sizes sizes_of(const conv3d& op, const dims5_t ydims) {
  const std::uint64_t K = op.F.get_size(0) * op.F.get_size(1) * op.F.get_size(2) * op.F.get_size(3);
  return {ydims[0] * ydims[1] * ydims[2], K, ydims[3], ydims[4]};
}

// Every product dimension and leading dimension is K, M, N or a block's
// row count (at most kBlockBytes / 4): refuse what the BLAS integers cannot
// hold before anything is created.
void check_blas_range(const conv_sizes& s) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<torvane::blas_int>::max());
  if (s.K > kMax || s.M > kMax || s.N > kMax) throw conv3d_ex("blas: matrix dimension too large for the BLAS integer type.\n");
}

// The rows [first, first + count) of the whole matrix fall into runs, one
// per instance they touch; fn(instance, first position, first block row,
// run length) is called for each.
template <typename Fn>
void for_each_instance_run(std::uint64_t P, std::uint64_t first, std::uint64_t count, Fn fn) {
  std::uint64_t row = 0;
  while (row < count) {
    const std::uint64_t g = first + row;
    const std::uint64_t p = g % P;
    const std::uint64_t len = (P - p) < (count - row) ? (P - p) : (count - row);
    fn(g / P, p, row, len);
    row += len;
  }
}

}  // namespace

std::uint64_t conv_block_rows(std::uint64_t K, std::uint64_t M, std::uint64_t total_rows) {
  const std::uint64_t per_row = 4 * (K + M);
  std::uint64_t rows = per_row == 0 ? total_rows : kBlockBytes / per_row;
  if (rows >= 16) rows -= rows % 16;  // whole register tiles for the product
  if (rows == 0) rows = 1;
  return rows < total_rows ? rows : total_rows;
}

void conv3d_blas_cpu::init_convmat(std::uint64_t rows) {
  const std::uint64_t K = mat_columns_of_dim5(F).rows;
  const std::uint64_t M = F.get_size(4);
  // One allocation for both blocks; never of zero bytes.
  const std::uint64_t n = rows * (K + M) + 1;
  auto* p = static_cast<float*>(mxMalloc(n * sizeof(float)));
  if (p == nullptr) throw std::bad_alloc();
  convmat = {p, rows, K};
  outmat = {p + rows * K, rows, M};
}

void conv3d_blas_cpu::free_convmat() {
  if (convmat.data != nullptr) mxFree(convmat.data);
  convmat = {};
  outmat = {};
}

template <int direction>
void conv3d_blas_cpu::cpy_vol_convmat(const dev_array_t& vol, std::uint64_t first, std::uint64_t count) {
  // The output positions: of Y in the forward pass, of dY in the backward one.
  const dev_array_t& out = Y.get_pa() != nullptr ? Y : dY;
  const std::uint64_t ydims[3] = {out.get_size(0), out.get_size(1), out.get_size(2)};
  const std::uint64_t P = get_vol_numel(out);
  const mat_view block{convmat.data, count, convmat.cols};

  cpy_win win{};
  for (int i = 0; i < 4; ++i) {
    win.szX[i] = vol.get_size(i);
    win.szF[i] = F.get_size(i);
  }
  win.stepX[0] = 1;
  for (int i = 1; i < 4; ++i) win.stepX[i] = win.stepX[i - 1] * win.szX[i - 1];
  win.beg[3] = 0;

  win.stride1 = stride[0];
  for_each_instance_run(P, first, count, [&](std::uint64_t k, std::uint64_t p, std::uint64_t row, std::uint64_t len) {
    win.pvol = get_instance_data(vol, k);
    // The run, line by line: each line is the windows of one (y2, y3) along dimension 1.
    for (std::uint64_t done = 0; done < len;) {
      const std::uint64_t q = p + done;
      const std::uint64_t y[3] = {q % ydims[0], (q / ydims[0]) % ydims[1], q / (ydims[0] * ydims[1])};
      for (int i = 0; i < 3; ++i) {
        win.beg[i] = static_cast<std::int64_t>(y[i] * stride[i]) - static_cast<std::int64_t>(pad[2 * i]);
      }
      const std::uint64_t line = ydims[0] - y[0] < len - done ? ydims[0] - y[0] : len - done;
      if (direction == 0) {
        win.vol_to_convmat_row(block, row + done, line);
      } else {
        win.convmat_row_to_vol(block, row + done, line);
      }
      done += line;
    }
  });
}

void conv3d_blas_cpu::cpy_vol_to_convmat(const dev_array_t& vol, std::uint64_t first, std::uint64_t count) {
  cpy_vol_convmat<0>(vol, first, count);
}

void conv3d_blas_cpu::cpy_convmat_to_vol(const dev_array_t& vol, std::uint64_t first, std::uint64_t count) {
  cpy_vol_convmat<1>(vol, first, count);
}

void conv3d_blas_cpu::fprop() {
  dims5_t ydims;
  output_dims(ydims);
  const conv_sizes s = sizes_of(*this, ydims);
  check_blas_range(s);
  create_Y();
  // No output map or no instance: Y is empty, and there is nothing to
  // compute however many positions the padding makes.
  if (s.M == 0 || s.N == 0) return;
  if (is_fully_connected()) {
    fprop_whole_volume();
  } else {
    fprop_blocks(s.P, s.K, s.M, s.N);
  }
}

// Each instance of X is one column of a K x N matrix and each instance of
// Y one column of an M x N matrix: Y = F' * X, then the bias.
void conv3d_blas_cpu::fprop_whole_volume() {
  const mat_view y = mat_columns_of_dim5(Y);
  cpu_gemm_tn(mat_columns_of_dim5(F), mat_columns_of_dim5(X), y, true);
  const float* bias = static_cast<const float*>(B.get_data());
  for (std::uint64_t n = 0; n < y.cols; ++n) {
    for (std::uint64_t m = 0; m < y.rows; ++m) y.data[m + n * y.rows] += bias[m];
  }
}

void conv3d_blas_cpu::fprop_blocks(std::uint64_t P, std::uint64_t K, std::uint64_t M, std::uint64_t N) {
  const std::uint64_t total = P * N;
  const std::uint64_t rows = conv_block_rows(K, M, total);
  init_convmat(rows);
  const float* bias = static_cast<const float*>(B.get_data());
  for (std::uint64_t first = 0; first < total; first += rows) {
    poll_host_interrupt();  // between blocks: Ctrl-C ends a long pass
    const std::uint64_t count = total - first < rows ? total - first : rows;
    cpy_vol_to_convmat(X, first, count);
    const mat_view out{outmat.data, count, M};
    cpu_gemm_nn({convmat.data, count, K}, mat_columns_of_dim5(F), out, true);
    // Each run of the block lands in its instance of Y, with the bias added.
    for_each_instance_run(P, first, count, [&](std::uint64_t k, std::uint64_t p, std::uint64_t row, std::uint64_t len) {
      float* y = get_instance_data(Y, k) + p;
      for (std::uint64_t m = 0; m < M; ++m) {
        const float* src = out.data + m * count + row;
        float* dst = y + m * P;
        for (std::uint64_t i = 0; i < len; ++i) dst[i] = src[i] + bias[m];
      }
    });
  }
  free_convmat();
}

void conv3d_blas_cpu::bprop() {
  check_dY();
  dims5_t ydims;
  output_dims(ydims);
  const conv_sizes s = sizes_of(*this, ydims);
  check_blas_range(s);
  create_dX();
  create_dF();
  create_dB();
  // dY is empty: the gradients, sums over none of its elements, stay zero.
  if (s.M == 0 || s.N == 0) return;
  if (is_fully_connected()) {
    bprop_whole_volume();
  } else {
    bprop_blocks(s.P, s.K, s.M, s.N);
  }
}

// dY is an M x N matrix, X and dX are K x N: dF = X * dY', dX = F * dY,
// dB the row sums of dY.
void conv3d_blas_cpu::bprop_whole_volume() {
  const mat_view dy = mat_columns_of_dim5(dY);
  cpu_gemm_nt(mat_columns_of_dim5(X), dy, mat_columns_of_dim5(dF), true);
  cpu_gemm_nn(mat_columns_of_dim5(F), dy, mat_columns_of_dim5(dX), true);
  float* db = static_cast<float*>(dB.get_data());
  for (std::uint64_t m = 0; m < dy.rows; ++m) {
    double sum = 0;
    for (std::uint64_t n = 0; n < dy.cols; ++n) sum += dy.data[m + n * dy.rows];
    db[m] = static_cast<float>(sum);
  }
}

void conv3d_blas_cpu::bprop_blocks(std::uint64_t P, std::uint64_t K, std::uint64_t M, std::uint64_t N) {
  const std::uint64_t total = P * N;
  const std::uint64_t rows = conv_block_rows(K, M, total);
  init_convmat(rows);
  const mat_view dF_mat = mat_columns_of_dim5(dF);
  std::vector<double> bias_sums(M, 0.0);
  for (std::uint64_t first = 0; first < total; first += rows) {
    poll_host_interrupt();  // between blocks: Ctrl-C ends a long pass
    const std::uint64_t count = total - first < rows ? total - first : rows;
    cpy_vol_to_convmat(X, first, count);
    // The block's rows of dY, gathered from their instances; their column
    // sums are the bias gradient.
    const mat_view dy{outmat.data, count, M};
    for_each_instance_run(P, first, count, [&](std::uint64_t k, std::uint64_t p, std::uint64_t row, std::uint64_t len) {
      const float* src0 = get_instance_data(dY, k) + p;
      for (std::uint64_t m = 0; m < M; ++m) {
        const float* src = src0 + m * P;
        float* dst = dy.data + m * count + row;
        double sum = 0;
        for (std::uint64_t i = 0; i < len; ++i) {
          dst[i] = src[i];
          sum += src[i];
        }
        bias_sums[m] += sum;
      }
    });
    const mat_view block{convmat.data, count, K};
    cpu_gemm_tn(block, dy, dF_mat, false);   // dF += block' * dY
    cpu_gemm_nt(dy, mat_columns_of_dim5(F), block, true);  // block = dY * F'
    cpy_convmat_to_vol(dX, first, count);
  }
  float* db = static_cast<float*>(dB.get_data());
  for (std::uint64_t m = 0; m < M; ++m) db[m] = static_cast<float>(bias_sums[m]);
  free_convmat();
}
