% Sizes at the limits of torvane_conv: strides and padded extents just
% below 2^31 are accepted and convolve as the reference does; an output
% of 2^31 elements or more is refused with a message before any memory is
% taken (the device index arithmetic is 32-bit), and Octave keeps running.
X = randn(4, 4, 4, 2, 'single');
F = randn(3, 3, 3, 2, 3, 'single');
B = randn(1, 3, 'single');
too_large = 'torvane_conv: Array too large: arrays must have fewer than 2^31 elements.';

% {what, stride, pad}
below = {
  'stride 2^31 - 1',                          [2^31 - 1, 1, 1], zeros(1, 6)
  'padded extent 2^31 - 1, windows in the pad', [2^30 1 1],     [2^31 - 5, 0, 0, 0, 0, 0]
  'padded extent 2^31 - 1 above',             [1 2^30 1],       [0, 0, 0, 2^31 - 5, 0, 0]
};
for r = 1:size(below, 1)
  [what, stride, pad] = below{r, :};
  check_conv(X, F, B, [], stride, pad, {'stride', stride, 'pad', pad}, what);
end

% {what, X, F, B, pad}: outputs of about 2^33 and 2^61 elements, and one
% of 2^64 elements, whose count wraps to 0 in 64-bit arithmetic. (Below
% 2^33, a module without the check would take gigabytes before failing.)
one = single(1);
huge = {
  'Y of about 2^33 elements',      one, one, one, [0 2^17 0 2^16 0 0]
  'Y of 2^61 elements',            X,   F,   B,   [0 0 2^30 0 0 2^30]
  'Y whose element count wraps',   one, one, one, [0 2^22 - 1 0 2^21 - 1 0 2^21 - 1]
};
still_convolves = @() isequal(torvane_conv(ones(2, 2, 2, 'single'), ones(2, 2, 2, 'single'), single(1)), single(9));
for r = 1:size(huge, 1)
  [what, Xr, Fr, Br, pad] = huge{r, :};
  expect_torvane_error(what, 1, @() torvane_conv(Xr, Fr, Br, 'pad', pad), too_large, '', still_convolves);
end

disp('test_conv_limits passed');
