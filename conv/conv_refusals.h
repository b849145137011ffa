// The texts with which the convolution and the transposed convolution
// refuse their options and shapes, where more than one file raises them.
#pragma once

namespace torvane {

constexpr const char* kDilationLength = "The length of option dilation should be either 1 or 3.";
constexpr const char* kDilationBelowOne = "The dilation must be at least 1 in every dimension.";
constexpr const char* kOutsizeLength = "The length of option outsize should be either 1 or 3.";

// The transposed convolution's shape rules: its X holds the M maps of F's
// fifth dimension, its B and Y the C of the fourth.
constexpr const char* kTransposedMaps = "#feature maps of F and X should match: size(F,5)==size(X,4).";
constexpr const char* kTransposedBias = "#Bias should match the output feature map: size(F,4)==size(B,2).";
constexpr const char* kTransposedBiasRow = "B must be a 1 x C row of biases, C = size(F,4).";
constexpr const char* kTransposedNoPositions = "X must have at least one position along each of dimensions 1-3.";
// printf formats: the dimension (three times), the extent without pads,
// the pads' sum; the range of 'outsize' and the dimension.
constexpr const char* kTransposedNoOutput =
    "The pads leave no output along dimension %d: (size(X,%d)-1)*stride + dilation*(size(F,%d)-1) + 1 = %llu "
    "is not larger than the pads' sum %llu.";
constexpr const char* kOutsizeRange = "The option outsize must lie between %llu and %llu along dimension %d.";

}  // namespace torvane
