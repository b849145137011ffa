// The direct convolution engine: every host pass of the convolution and
// of the transposed convolution computed straight from the volumes, with
// register-tile kernels for AVX2 + FMA, AVX-512F and any other CPU.
//
// A pass fills a geometry (geometry.h) from the arrays on the calling
// thread and asks direct_serves(g); where it says no (the fully-connected
// shape), the matrix products serve. Otherwise, on the calling thread:
// make the pass's plan, take its *_scratch_bytes(plan, threads) bytes on a
// 64-byte boundary, and call the pass with the module's threads (whose
// loop polls the host's interrupt between chunks). Nothing of the host's
// interface is used inside, and every output element is written.
//
//   torvane_conv forward    Y  = forward(plan_forward(g), X, F, B, Y)
//   torvane_conv backward   dX = transposed(plan_transposed(g), dY, F, no bias, dX)
//                           dF = filter_grad(plan_filter_grad(g), X, dY, dF)
//                           dB = the sums of dY over each map (the host's own)
//   torvane_convt, whose g has the layer's Y as its volume (x, C = size(F,4))
//   and the layer's X as its output side (y, M = size(F,5)):
//     forward               Y  = transposed(plan_transposed(g), X, F, B, Y)
//     backward              dX = forward(plan_forward(g), dY, F, no bias, dX)
//                           dF = filter_grad(plan_filter_grad(g), dY, X, dF)
//                           dB = the sums of dY over each map
#pragma once

#include "conv/direct/filter_grad.h"
#include "conv/direct/forward.h"
#include "conv/direct/geometry.h"
#include "conv/direct/isa.h"
#include "conv/direct/transposed.h"
