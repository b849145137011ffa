// The texts a caller of torvane_conv sees, byte for byte.
#pragma once

#include "messages.h"

namespace torvane_test::conv_msg {

// Texts both layers share.
using msg::kImbalanced;
using msg::kNotDouble;
using msg::kParameterRange;
using msg::kUnrecognisedOption;
using msg::kZeroStride;

// The number of outputs picks the pass: the tests ask for one output to run forward and three to
// run backward.
inline constexpr const char* kForm =
    "Unrecognized way of calling.The output should be either Y (fprop) or [dX,dF,dB] (bprop). \n";
inline constexpr const char* kFewForward = "Too few input arguments for fprop(). At least three: X, F, B.";
inline constexpr const char* kFewBackward = "Too few input arguments for bprop(). At least four: X, F, B, dZdY.";
// Class is judged before device and storage, so an input that is both non-single and on the GPU is
// expected to get this text.
inline constexpr const char* kClassForward =
    "The first three arguments X, F, B should be all SINGLE type,be all gpuArray or be all mxArray.\n";
inline constexpr const char* kClassBackward =
    "The first four arguments X, F, B, dZdY should be SINGLE type,be all gpuArray or be all mxArray.\n";
// Also expected from a backward call when X, F or B is the lone gpuArray; the bprop text below is
// expected only when dZdY is.
inline constexpr const char* kDevForward = "In fprop(), X, F, B must be all gpuArray or mxArray.\n";
inline constexpr const char* kDevBackward = "In bprop(), X, F, B, dZdY must be all gpuArray or mxArray.\n";
inline constexpr const char* kStrideLength = "The length of option stride should be either 1 or 3.";
// A single value pads all six edges: 4 positions with pad 1024 and a filter of 3 give 4 + 2048 - 3
// + 1 = 2050.
inline constexpr const char* kPadLength = "The length of option pad should be either 1 or 6.";
inline constexpr const char* kMaps = "#feature maps of F and X should match: size(F,4)==size(X,4).";
inline constexpr const char* kBias = "#Bias should match the output feature map: size(F,5)==size(B,2).";
// A B of 1x5x0 gets this text although its size(B,2) matches 5 output maps.
inline constexpr const char* kBiasRow = "B must be a 1 x M row of biases, M = size(F,5).";
inline constexpr const char* kFilterSize = "Filter size should not be greater than feature map size.";
// Sizes past the fifth count too: 2x2x2x5x3x0 is refused where 2x2x2x5x3 fits.
inline constexpr const char* kDySize = "In bprop(): size(dzdY) is inconsistent with X and F.";

// Refusals of sizes beyond the 32-bit arithmetic of the GPU convolution.
inline constexpr const char* kTooManyOutputPositions =
    "GPU convolution: each instance must have fewer than 2^29 output positions (size(Y,1)*size(Y,2)*size(Y,3)).";
// Output maps and instances stay out of this product: 2x2x2 positions with a 3x3x3x2 filter give 8
// * 54 = 432.
inline constexpr const char* kConvmatTooLarge =
    "GPU convolution: output positions times filter elements (size(F,1)*...*size(F,4)) must be smaller than 2^31.";
inline constexpr const char* kInstanceTooLarge =
    "GPU convolution: one instance of X (size(X,1)*...*size(X,4) elements) must be smaller than 2^31.";
inline constexpr const char* kProductTooLarge =
    "GPU convolution: filter elements, output maps and instances must each be fewer than 2^31.";

}  // namespace torvane_test::conv_msg
