// 3-D convolution written straight from its definition, in double, for
// the tests to compare every pass with:
//
//   Y(y, m, n)  = B(m) + sum over c, f of F(f, c, m) * X(y*s - pL + f, c, n)
//   dX(x, c, n) = sum of F(f, c, m) * dY(y, m, n) over y, m, f with y*s - pL + f = x
//   dF(f, c, m) = sum over n, y of X(y*s - pL + f, c, n) * dY(y, m, n)
//   dB(m)       = sum over n, y of dY(y, m, n)
//
// An X coordinate outside the volume counts as 0; the window is not
// flipped. Beside each value it keeps what a rounding bound needs: the sum
// of the magnitudes of its terms and how many terms a product adds up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace torvane_test {

using size5 = std::array<std::size_t, 5>;

struct conv_params {
  std::array<std::size_t, 3> stride{1, 1, 1};
  std::array<std::size_t, 6> pad{0, 0, 0, 0, 0, 0};  // lower 1, higher 1, lower 2, ...
};

struct conv_problem {
  size5 x;  // X1 X2 X3 C N
  size5 f;  // F1 F2 F3 C M
  conv_params params;
  std::vector<float> X, F, B, dY;

  std::size_t C() const { return x[3]; }
  std::size_t N() const { return x[4]; }
  std::size_t M() const { return f[4]; }
  // Y1 Y2 Y3 M N.
  size5 y() const {
    size5 out{};
    for (int i = 0; i < 3; ++i) {
      out[i] = (x[i] + params.pad[2 * i] + params.pad[2 * i + 1] - f[i]) / params.stride[i] + 1;
    }
    out[3] = M();
    out[4] = N();
    return out;
  }
};

inline std::size_t count_of(const size5& s) { return s[0] * s[1] * s[2] * s[3] * s[4]; }

// Exact values with what bounds their rounding: |exact - computed| stays
// within terms * FLT_EPSILON * magnitude for a sum of that many terms. An
// element that no term reaches is never written and stays exactly +0.
struct ref_values {
  std::vector<double> value;
  std::vector<double> magnitude;
  std::vector<int> terms;
  std::vector<char> reached;

  explicit ref_values(std::size_t n) : value(n, 0.0), magnitude(n, 0.0), terms(n, 0), reached(n, 0) {}
  void add(std::size_t i, double v) {
    value[i] += v;
    magnitude[i] += v < 0 ? -v : v;
    reached[i] = 1;
  }
};

struct ref_backward {
  ref_values dX, dF, dB;
  std::vector<int> windows;  // per dX element: the windows that cover it
};

// Visits every (n, m, y, c, f) whose X coordinate lies inside the volume:
// visit(n, m, c, y-index within the instance, f-index within one filter,
// x-index within one instance's map c).
template <typename Visit>
void for_each_term(const conv_problem& p, Visit visit) {
  const size5 ys = p.y();
  for (std::size_t y3 = 0; y3 < ys[2]; ++y3)
    for (std::size_t y2 = 0; y2 < ys[1]; ++y2)
      for (std::size_t y1 = 0; y1 < ys[0]; ++y1)
        for (std::size_t f3 = 0; f3 < p.f[2]; ++f3)
          for (std::size_t f2 = 0; f2 < p.f[1]; ++f2)
            for (std::size_t f1 = 0; f1 < p.f[0]; ++f1) {
              const std::size_t yy[3] = {y1, y2, y3};
              const std::size_t ff[3] = {f1, f2, f3};
              std::int64_t xx[3];
              bool inside = true;
              for (int i = 0; i < 3; ++i) {
                xx[i] = static_cast<std::int64_t>(yy[i] * p.params.stride[i] + ff[i]) -
                        static_cast<std::int64_t>(p.params.pad[2 * i]);
                inside = inside && xx[i] >= 0 && xx[i] < static_cast<std::int64_t>(p.x[i]);
              }
              if (!inside) continue;
              const std::size_t yi = y1 + ys[0] * (y2 + ys[1] * y3);
              const std::size_t fi = f1 + p.f[0] * (f2 + p.f[1] * f3);
              const auto xi = static_cast<std::size_t>(xx[0]) +
                              p.x[0] * (static_cast<std::size_t>(xx[1]) + p.x[1] * static_cast<std::size_t>(xx[2]));
              visit(yi, fi, xi);
            }
}

inline ref_values reference_forward(const conv_problem& p) {
  const size5 ys = p.y();
  const std::size_t P = ys[0] * ys[1] * ys[2];
  const std::size_t V = p.f[0] * p.f[1] * p.f[2];
  const std::size_t vol = p.x[0] * p.x[1] * p.x[2];
  ref_values Y(count_of(ys));
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t m = 0; m < p.M(); ++m) {
      const std::size_t base = P * (m + p.M() * n);
      for (std::size_t r = 0; r < P; ++r) {
        Y.add(base + r, p.B[m]);
        Y.terms[base + r] = static_cast<int>(V * p.C() + 1);
      }
      for (std::size_t c = 0; c < p.C(); ++c) {
        for_each_term(p, [&](std::size_t yi, std::size_t fi, std::size_t xi) {
          Y.add(base + yi, double{p.F[fi + V * (c + p.C() * m)]} * p.X[xi + vol * (c + p.C() * n)]);
        });
      }
    }
  return Y;
}

inline ref_backward reference_backward(const conv_problem& p) {
  const size5 ys = p.y();
  const std::size_t P = ys[0] * ys[1] * ys[2];
  const std::size_t V = p.f[0] * p.f[1] * p.f[2];
  const std::size_t vol = p.x[0] * p.x[1] * p.x[2];
  ref_backward r{ref_values(count_of(p.x)), ref_values(count_of(p.f)), ref_values(p.M()), {}};
  r.windows.assign(count_of(p.x), 0);
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t c = 0; c < p.C(); ++c)
      for_each_term(p, [&](std::size_t, std::size_t, std::size_t xi) { ++r.windows[xi + vol * (c + p.C() * n)]; });
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t m = 0; m < p.M(); ++m) {
      const float* dy = p.dY.data() + P * (m + p.M() * n);
      for (std::size_t i = 0; i < P; ++i) r.dB.add(m, dy[i]);
      for (std::size_t c = 0; c < p.C(); ++c) {
        for_each_term(p, [&](std::size_t yi, std::size_t fi, std::size_t xi) {
          const std::size_t x_at = xi + vol * (c + p.C() * n);
          const std::size_t f_at = fi + V * (c + p.C() * m);
          r.dX.add(x_at, double{p.F[f_at]} * dy[yi]);
          r.dF.add(f_at, double{p.X[x_at]} * dy[yi]);
        });
      }
    }
  // A dX element sums the M products of each covering window, window by
  // window; dF and dB sum P products of each instance, instance by instance.
  for (std::size_t e = 0; e < r.windows.size(); ++e) r.dX.terms[e] = static_cast<int>(p.M()) + r.windows[e];
  for (int& t : r.dF.terms) t = static_cast<int>((P + 1) * p.N());
  for (int& t : r.dB.terms) t = static_cast<int>((P + 1) * p.N());
  return r;
}

// Values of a problem: small integers, whose products and sums are exact in
// single precision whatever the order, or reals in [-1, 1].
enum class fill { integers, reals };

inline std::vector<float> random_values(std::size_t n, fill kind, std::mt19937& rng) {
  std::vector<float> v(n);
  std::uniform_int_distribution<int> small(-3, 3);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  for (float& e : v) e = kind == fill::integers ? static_cast<float>(small(rng)) : real(rng);
  return v;
}

inline conv_problem random_problem(const size5& x, const size5& f, const conv_params& params, fill kind,
                                   std::mt19937& rng) {
  conv_problem p{x, f, params, {}, {}, {}, {}};
  p.X = random_values(count_of(x), kind, rng);
  p.F = random_values(count_of(f), kind, rng);
  p.B = random_values(f[4], kind, rng);
  p.dY = random_values(count_of(p.y()), kind, rng);
  return p;
}

}  // namespace torvane_test
