// The texts a caller sees, byte for byte, as the tests expect them.
#pragma once

namespace torvane_test::msg {

inline constexpr const char* kTooFewInputs = "Too few input arguments.";
// The space after the last full stop belongs to the text.
inline constexpr const char* kUnrecognisedForm =
    "Unrecognized arguments/way of calling. The output should be either [Y, ind] (fprop) or ind (bprop). ";
inline constexpr const char* kBadForward =
    "For fprop(), there should be at least one input, X, of SINGLE type,be all gpuArray or be all mxArray.\n";
inline constexpr const char* kBadBackward =
    "For bprop(): there should be at least 3 arguments, dzdY, ind.\n"
    "The dzdY must be SINGLE, the max index ind must be int32,they should be both gpuArray or be both mxArray.\n";
// The adjacent literals join into one string, which the backward test without a size expects as a
// single warning, not one per line.
inline constexpr const char* kDeprecatedForm =
    "For bprop(), the calling method with 2 args:\n"
    "[...] = torvane(dzdY, ind, ...)\n"
    "is deprecated, because this could cause ambiguity when inferring input X size.\n"
    "Use the new one to specify the size for input X (or dzdX) explicitly:\n"
    "[...] = torvane(dzdY, ind, szX,...)\n";
inline constexpr const char* kNotDouble = "setCArray: pa must be double matrix\n";
// Three sizes are the pooled dimensions; the fourth and fifth may be left out.
inline constexpr const char* kBadSizeArgument = "The third argument must be: 3 <= numel(szX) <= 5.\n";
inline constexpr const char* kImbalanced = "Imbalanced option/value pairs.";
inline constexpr const char* kUnrecognisedOption = "Unrecognized option/value pairs.";
// One value serves all three dimensions, three give one each.
inline constexpr const char* kPoolLength = "The length of option pool must be 1 or 3.";
inline constexpr const char* kStrideLength = "The length of option stride must be 1 or 3.";
// Six values are a lower and a higher pad for each of the three dimensions.
inline constexpr const char* kPadLength = "The length of option pad must be 1 or 6.";
// Equality is refused too: a window of 2 with pads 1 and 1 fails, a window of 3 passes.
inline constexpr const char* kPoolPad = "Pool size must be strictly larger than (sum of lower, higher) pad size.";
// The size compared includes padding: a window of 6 fails against 3 + 1 + 1 = 5, while 5 passes.
inline constexpr const char* kWindowTooLarge = "pooling window size should not be greater than feature map size.";
inline constexpr const char* kMixedDevices = "In bprop(): dY and ind must be both gpuArray or CPU mxArray.\n";

// Refusals of inputs the pooling arithmetic cannot serve.
inline constexpr const char* kZeroStride = "The stride must be at least 1 in every dimension.";
// Each gradient needs the index of the element it flows back to.
inline constexpr const char* kIndCount = "In bprop(): ind must have as many elements as dY.";
// With fewer than 2^31 elements, the largest 1-based index still fits in an int32.
inline constexpr const char* kArrayTooLarge = "Array too large: arrays must have fewer than 2^31 elements.";
inline constexpr const char* kParameterRange = "pool, stride and padded sizes must be smaller than 2^31.";
// A single size can pass the limit while the element count doesn't, as when another size is 0.
inline constexpr const char* kSizeTooLarge = "Array too large: every size must be smaller than 2^31.";

// Refusals of inputs whose data no pass could read for what their elements are.
inline constexpr const char* kComplexInput = "Complex arrays are not supported: the data inputs must be real.";
// In 4x4x4x2x2x0 the first five sizes promise 256 elements, but the array has none. A 0 in the
// fourth or fifth size is accepted and gives empty outputs.
inline constexpr const char* kNoElementsPastFifth =
    "A data array with a size of 0 past its fifth dimension holds no elements to read.";
inline constexpr const char* kOptionStorage = "Option values and szX must be real, full (not sparse) double arrays.";
// A failed allocation of the module's own.
inline constexpr const char* kModuleOutOfMemory = "Out of memory: the call needs more memory than is free.";

// The stand-in host's own out-of-memory error.
inline constexpr const char* kHostOutOfMemory = "Out of memory. Type \"help memory\" for your options.";

}  // namespace torvane_test::msg
