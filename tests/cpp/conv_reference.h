// 3-D convolution and its transpose written straight from their
// definitions, in double, for the tests to compare every pass with. With
// 0-based coordinates, taps d apart (x = y*s - pL + f*d):
//
//   Y(y, m, n)  = B(m) + sum over c, f of F(f, c, m) * X(y*s - pL + f*d, c, n)
//   dX(x, c, n) = sum of F(f, c, m) * dY(y, m, n) over y, m, f with y*s - pL + f*d = x
//   dF(f, c, m) = sum over n, y of X(y*s - pL + f*d, c, n) * dY(y, m, n)
//   dB(m)       = sum over n, y of dY(y, m, n)
//
// and for the transposed convolution (X [X1 X2 X3 M N], Y [Y1 Y2 Y3 C N]):
//
//   Y(z, c, n)  = B(c) + sum of F(f, c, m) * X(y, m, n) over y, f, m with z = y*s - pL + f*d
//   dX(y, m, n) = sum over c, f of F(f, c, m) * dY(y*s - pL + f*d, c, n)
//   dF(f, c, m) = sum over n, y of dY(y*s - pL + f*d, c, n) * X(y, m, n)
//   dB(c)       = sum over n, z of dY(z, c, n)
//
// A coordinate outside the volume counts as 0 (its term is dropped); the
// window is not flipped. Beside each value it keeps what a rounding bound
// needs: the sum of the magnitudes of its terms and how many terms a
// product adds up.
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
  std::array<std::size_t, 3> dilation{1, 1, 1};
  // The transposed convolution's size of Y along dims 1-3 ('outsize');
  // all 0: not given, the smallest.
  std::array<std::size_t, 3> outsize{0, 0, 0};

  bool outsize_given() const { return outsize[0] != 0; }
  std::size_t extent(const size5& f, int i) const { return dilation[i] * (f[i] - 1) + 1; }
};

struct conv_problem {
  size5 x;  // X1 X2 X3 C N; transposed: X1 X2 X3 M N
  size5 f;  // F1 F2 F3 C M
  conv_params params;
  std::vector<float> X, F, B, dY;
  bool transposed = false;

  std::size_t C() const { return f[3]; }
  std::size_t M() const { return f[4]; }
  std::size_t N() const { return x[4]; }
  std::size_t biases() const { return transposed ? C() : M(); }
  // Y1 Y2 Y3 M N; transposed Y1 Y2 Y3 C N.
  size5 y() const {
    size5 out{};
    for (int i = 0; i < 3; ++i) {
      const std::size_t pads = params.pad[2 * i] + params.pad[2 * i + 1];
      const std::size_t extent = params.extent(f, i);
      if (transposed) {
        out[i] = params.outsize_given() ? params.outsize[i] : (x[i] - 1) * params.stride[i] + extent - pads;
      } else {
        out[i] = (x[i] + pads - extent) / params.stride[i] + 1;
      }
    }
    out[3] = biases();
    out[4] = N();
    return out;
  }
  // The convolution's input volume and output positions: X and Y, or the
  // transposed convolution's Y and X.
  size5 vol() const { return transposed ? y() : x; }
  size5 out() const { return transposed ? x : y(); }
};

inline std::size_t count_of(const size5& s) { return s[0] * s[1] * s[2] * s[3] * s[4]; }
inline std::size_t positions_of(const size5& s) { return s[0] * s[1] * s[2]; }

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
  std::vector<int> windows;  // per element of the input volume: the windows with a tap on it
};

// Visits every (output position y, tap f) whose volume coordinate
// y*s - pL + f*d lies inside the convolution's input volume: visit(y-index
// within an instance, f-index within one filter, index within one map of
// the volume).
template <typename Visit>
void for_each_term(const conv_problem& p, Visit visit) {
  const size5 ys = p.out();
  const size5 vs = p.vol();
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
                xx[i] = static_cast<std::int64_t>(yy[i] * p.params.stride[i] + ff[i] * p.params.dilation[i]) -
                        static_cast<std::int64_t>(p.params.pad[2 * i]);
                inside = inside && xx[i] >= 0 && xx[i] < static_cast<std::int64_t>(vs[i]);
              }
              if (!inside) continue;
              const std::size_t yi = y1 + ys[0] * (y2 + ys[1] * y3);
              const std::size_t fi = f1 + p.f[0] * (f2 + p.f[1] * f3);
              const auto xi = static_cast<std::size_t>(xx[0]) +
                              vs[0] * (static_cast<std::size_t>(xx[1]) + vs[1] * static_cast<std::size_t>(xx[2]));
              visit(yi, fi, xi);
            }
}

// The windows with a tap on each element of the input volume.
inline std::vector<int> windows_per_element(const conv_problem& p) {
  const size5 vs = p.vol();
  const std::size_t vol = positions_of(vs);
  std::vector<int> windows(count_of(vs), 0);
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t c = 0; c < p.C(); ++c)
      for_each_term(p, [&](std::size_t, std::size_t, std::size_t xi) { ++windows[xi + vol * (c + p.C() * n)]; });
  return windows;
}

// Every element of a map of an output starts as its bias.
inline void add_biases(ref_values& out, std::size_t positions, std::size_t maps, std::size_t instances,
                       const std::vector<float>& B) {
  for (std::size_t n = 0; n < instances; ++n)
    for (std::size_t m = 0; m < maps; ++m)
      for (std::size_t r = 0; r < positions; ++r) out.add(r + positions * (m + maps * n), B[m]);
}

inline ref_values convolution_forward(const conv_problem& p) {
  const std::size_t P = positions_of(p.out());
  const std::size_t V = p.f[0] * p.f[1] * p.f[2];
  const std::size_t vol = positions_of(p.vol());
  ref_values Y(count_of(p.y()));
  add_biases(Y, P, p.M(), p.N(), p.B);
  for (int& t : Y.terms) t = static_cast<int>(V * p.C() + 1);
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t m = 0; m < p.M(); ++m)
      for (std::size_t c = 0; c < p.C(); ++c)
        for_each_term(p, [&](std::size_t yi, std::size_t fi, std::size_t xi) {
          Y.add(yi + P * (m + p.M() * n), double{p.F[fi + V * (c + p.C() * m)]} * p.X[xi + vol * (c + p.C() * n)]);
        });
  return Y;
}

inline ref_values transposed_forward(const conv_problem& p) {
  const std::size_t P = positions_of(p.out());
  const std::size_t V = p.f[0] * p.f[1] * p.f[2];
  const std::size_t vol = positions_of(p.vol());
  ref_values Y(count_of(p.y()));
  add_biases(Y, vol, p.C(), p.N(), p.B);
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t m = 0; m < p.M(); ++m)
      for (std::size_t c = 0; c < p.C(); ++c)
        for_each_term(p, [&](std::size_t yi, std::size_t fi, std::size_t zi) {
          Y.add(zi + vol * (c + p.C() * n), double{p.F[fi + V * (c + p.C() * m)]} * p.X[yi + P * (m + p.M() * n)]);
        });
  // An element sums the M products of each window with a tap on it, window
  // by window, onto its bias.
  const std::vector<int> windows = windows_per_element(p);
  for (std::size_t e = 0; e < windows.size(); ++e) Y.terms[e] = static_cast<int>(p.M()) + windows[e] + 1;
  return Y;
}

inline ref_values reference_forward(const conv_problem& p) {
  return p.transposed ? transposed_forward(p) : convolution_forward(p);
}

inline ref_backward convolution_backward(const conv_problem& p) {
  const std::size_t P = positions_of(p.out());
  const std::size_t V = p.f[0] * p.f[1] * p.f[2];
  const std::size_t vol = positions_of(p.vol());
  ref_backward r{ref_values(count_of(p.x)), ref_values(count_of(p.f)), ref_values(p.M()), windows_per_element(p)};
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

inline ref_backward transposed_backward(const conv_problem& p) {
  const std::size_t P = positions_of(p.out());
  const std::size_t V = p.f[0] * p.f[1] * p.f[2];
  const std::size_t vol = positions_of(p.vol());
  ref_backward r{ref_values(count_of(p.x)), ref_values(count_of(p.f)), ref_values(p.C()), windows_per_element(p)};
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t c = 0; c < p.C(); ++c) {
      const float* dy = p.dY.data() + vol * (c + p.C() * n);
      for (std::size_t i = 0; i < vol; ++i) r.dB.add(c, dy[i]);
      for (std::size_t m = 0; m < p.M(); ++m) {
        for_each_term(p, [&](std::size_t yi, std::size_t fi, std::size_t zi) {
          const std::size_t x_at = yi + P * (m + p.M() * n);
          const std::size_t f_at = fi + V * (c + p.C() * m);
          r.dX.add(x_at, double{p.F[f_at]} * dy[zi]);
          r.dF.add(f_at, double{p.X[x_at]} * dy[zi]);
        });
      }
    }
  // Every element of dX is a product of a row of windows with a filter,
  // written whole (a row in the pad gives a zero of either sign); dF sums P
  // products of each instance, dB all of dY's elements of a map.
  for (std::size_t e = 0; e < r.dX.value.size(); ++e) {
    r.dX.terms[e] = static_cast<int>(V * p.C());
    r.dX.reached[e] = 1;
  }
  for (int& t : r.dF.terms) t = static_cast<int>((P + 1) * p.N());
  for (int& t : r.dB.terms) t = static_cast<int>(vol * p.N() + 1);
  return r;
}

inline ref_backward reference_backward(const conv_problem& p) {
  return p.transposed ? transposed_backward(p) : convolution_backward(p);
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
                                   std::mt19937& rng, bool transposed = false) {
  conv_problem p{x, f, params, {}, {}, {}, {}, transposed};
  p.X = random_values(count_of(x), kind, rng);
  p.F = random_values(count_of(f), kind, rng);
  p.B = random_values(p.biases(), kind, rng);
  p.dY = random_values(count_of(p.y()), kind, rng);
  return p;
}

}  // namespace torvane_test
