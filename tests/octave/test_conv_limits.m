% Sizes at the limits of torvane_conv and torvane_convt: strides, dilated
% filters and padded extents just below 2^31 are accepted and convolve as
% the references do; an output of 2^31 elements or more is refused with a
% message before any memory is taken (the device index arithmetic is
% 32-bit), and Octave keeps running.
X = randn(4, 4, 4, 2, 'single');
F = randn(3, 3, 3, 2, 3, 'single');
B = randn(1, 3, 'single');
too_large = 'torvane_conv: Array too large: arrays must have fewer than 2^31 elements.';

% {what, stride, pad, dilation}
below = {
  'stride 2^31 - 1',                          [2^31 - 1, 1, 1], zeros(1, 6), [1 1 1]
  'padded extent 2^31 - 1, windows in the pad', [2^30 1 1],     [2^31 - 5, 0, 0, 0, 0, 0], [1 1 1]
  'padded extent 2^31 - 1 above',             [1 2^30 1],       [0, 0, 0, 2^31 - 5, 0, 0], [1 1 1]
  'dilated extent 2^31 - 1',                  [1 1 1],          [0, 0, 0, 0, 2^31 - 5, 0], [1 1 2^30 - 1]
  'taps 2^30 - 1 apart, one in X',            [1 1 1],          [2^30 - 1, 2^30 - 4, 0, 0, 0, 0], [2^30 - 1, 1, 1]
};
for r = 1:size(below, 1)
  [what, stride, pad, dilation] = below{r, :};
  check_conv(X, F, B, [], stride, pad, {'stride', stride, 'pad', pad, 'dilation', dilation}, what, dilation);
end
% The same for the transposed convolution, whose X holds the maps of F's
% fifth dimension: {what, stride, pad, dilation, extra size}.
Ft = randn(2, 2, 2, 3, 2, 'single');
Xt = randn(1, 3, 2, 2, 'single');
Bt = randn(1, 3, 'single');
below_t = {
  'largest output 2^31 - 1, stride 2^31 - 2', [2^31 - 2, 1, 1], zeros(1, 6), [1 1 1], [0 0 0]
  'stride 2^31 - 2 and an extra size',        [2^31 - 2, 1, 1], zeros(1, 6), [1 1 1], [1 0 0]
  'dilated reach 2^31 - 1, pads to 2 outputs', [1 1 1],         [2^31 - 3, 0, 0, 0, 0, 0], [2^31 - 2, 1, 1], [0 0 0]
  'reach and stride 2^31 - 1',                [1 2^29 1],       [0, 0, 2^30 + 2^29 - 3, 0, 0, 0], [1, 2^29 - 1, 1], [0 0 0]
};
for r = 1:size(below_t, 1)
  [what, stride, pad, dilation, extra] = below_t{r, :};
  [~, ~, szY] = convt_geometry(Xt, Ft, stride, pad, dilation, extra);
  opts = {'stride', stride, 'pad', pad, 'dilation', dilation, 'outsize', szY};
  check_convt(Xt, Ft, Bt, [], stride, pad, dilation, extra, opts, what);
end

% Dilations of 2^63 and beyond (NaN, infinities, values that wrap) along
% a filter size of 1, where the taps never lie apart: such a call is
% either refused as too large or gives the sums of the references.
% {function, X, F, B, options, stride, dilation as the reference reads it}
Xd = randn(1, 1, 3, 'single');
Fd = randn(1, 1, 1, 1, 2, 'single');
Xdt = randn(1, 1, 2, 3, 'single');
Fdt = randn(1, 2, 1, 3, 3, 'single');
huge_dilation = {
  'conv',  Xd,  Fd,  B(1:2), {'stride', [4 2 1], 'dilation', [1 1 2^63]},   [4 2 1], [1 1 2^63]
  'conv',  Xd,  Fd,  B(1:2), {'dilation', [NaN 1 1e300]},                   [1 1 1], [2^63 1 2^63]
  'conv',  Xd,  Fd,  B(1:2), {'dilation', [1 Inf -1]},                      [1 1 1], [1 2^63 2^64]
  'convt', Xdt, Fdt, B,      {'stride', 2, 'dilation', [2 2 2^63]},         [2 2 2], [2 2 2^63]
  'convt', Xdt, Fdt, B,      {'dilation', [-2^63 1 NaN]},                   [1 1 1], [2^63 1 2^63]
};
for r = 1:size(huge_dilation, 1)
  [fn, Xr, Fr, Br, opts, stride, dilation] = huge_dilation{r, :};
  what = sprintf('%s, dilation row %d', fn, r);
  try
    if strcmp(fn, 'conv')
      check_conv(Xr, Fr, Br, [], stride, zeros(1, 6), opts, what, dilation);
    else
      [~, ~, szY] = convt_geometry(Xr, Fr, stride, zeros(1, 6), dilation);
      check_convt(Xr, Fr, Br, [], stride, zeros(1, 6), dilation, [0 0 0], [opts {'outsize', szY}], what);
    end
  catch err
    refused = ['torvane_' fn ': pool, stride and padded sizes must be smaller than 2^31.'];
    assert(strcmp(err.message, refused), '%s: %s', what, err.message);
  end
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

% torvane_convt: the extent of its largest output, stride, pads and output
% sizes at 2^31. {what, X, F, B, options, message}
one = single(1);
F3t = randn(3, 2, 2, 3, 2, 'single');
too_long_t = 'torvane_convt: pool, stride and padded sizes must be smaller than 2^31.';
too_large_t = 'torvane_convt: Array too large: arrays must have fewer than 2^31 elements.';
huge_t = {
  'stride 2^31',                       Xt,  Ft,  Bt,  {'stride', [2^31 1 1]},                  too_long_t
  'NaN stride',                        Xt,  Ft,  Bt,  {'stride', NaN},                         too_long_t
  'reach 2^31',                        Xt,  Ft,  Bt,  {'dilation', [2^31 - 1, 1, 1]},          too_long_t
  'reach 2^31 with the stride',        Xt,  Ft,  Bt,  {'stride', [1 2^30 1], 'dilation', [1 2^30 - 1 1]}, too_long_t
  'largest output 2^31 with the extra', Xt, Ft,  Bt,  {'stride', [2^31 - 1, 1, 1], 'dilation', [2 1 1]}, too_long_t
  'dilation 2^63',                     Xt,  Ft,  Bt,  {'dilation', 2^63},                      too_long_t
  'dilation 2^63 times 2 wraps',       Xt,  F3t, Bt,  {'dilation', [2^63 1 1]},                too_long_t
  'Y of about 2^33 elements',          one, Ft(:, :, :, 1, 1), one, {'dilation', 2^11},    too_large_t
  'Y of 2^31 elements, outsize',       one, one, one, {'stride', 2^11, 'outsize', [2^11 2^10 2^10]}, too_large_t
  'backward: Y of 2^33 elements',      one, Ft(:, :, :, 1, 1), one, {'dilation', 2^11},    too_large_t
};
still_works = @() isequal(torvane_convt(single(2), single(3), single(1)), single(7));
for r = 1:size(huge_t, 1)
  [what, Xr, Fr, Br, opts, message] = huge_t{r, :};
  if strncmp(what, 'backward', 8)
    call = @() torvane_convt(Xr, Fr, Br, one, opts{:});
    outputs = 3;
  else
    call = @() torvane_convt(Xr, Fr, Br, opts{:});
    outputs = 1;
  end
  expect_torvane_error(what, outputs, call, message, '', still_works);
end

disp('test_conv_limits passed');
