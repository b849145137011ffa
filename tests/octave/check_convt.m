function [Y, dX, dF, dB, magnitude] = check_convt(X, F, B, dY, stride, pad, dilation, extra, opts, label)
% Runs torvane_convt forward, and backward with dY (pass [] for a random
% dY), with the name/value pairs opts, and compares every output with the
% plain reference of the stride, pad, dilation and extra output size
% (what opts' outsize adds, 0 <= extra < stride) that opts spell. The
% backward call runs once more without outsize, which it must then take
% from dY. Rounding is allowed as in check_conv. magnitude holds, for Y,
% dX, dF and dB, the sums of the magnitudes of each element's terms.
[szX, szF, szY, C, N] = convt_geometry(X, F, stride, pad, dilation, extra);
geometry = {stride, pad, dilation};
Y = torvane_convt(X, F, B, opts{:});
magnitude.Y = ref_convt3d(abs(X), abs(F), abs(B), geometry{:}, szY);
expect_close(Y, ref_convt3d(X, F, B, geometry{:}, szY), magnitude.Y, prod(szF) * size(F, 5), [label ': Y']);
if isempty(dY)
  dY = randn([szY C N], 'single');
end
[dX_ref, dF_ref, dB_ref] = ref_convt3d_bprop(X, F, dY, geometry{:});
[magnitude.dX, magnitude.dF, magnitude.dB] = ref_convt3d_bprop(abs(X), abs(F), abs(dY), geometry{:});
% {options, label}: as given, and without outsize when they have one.
calls = {opts, label};
without_outsize = drop_option(opts, 'outsize');
if numel(without_outsize) < numel(opts)
  calls(2, :) = {without_outsize, [label ', backward without outsize']};
end
for c = 1:size(calls, 1)
  [dX, dF, dB] = torvane_convt(X, F, B, dY, calls{c, 1}{:});
  expect_close(dX, dX_ref, magnitude.dX, prod(szF) * C, [calls{c, 2} ': dX']);
  expect_close(dF, dF_ref, magnitude.dF, prod(szX) * N, [calls{c, 2} ': dF']);
  expect_close(dB, dB_ref, magnitude.dB, prod(szY) * N, [calls{c, 2} ': dB']);
end
end

function opts = drop_option(opts, name)
% opts without its pairs of that name.
keep = true(size(opts));
for i = 1:2:numel(opts)
  keep(i:i + 1) = ~strcmp(opts{i}, name);
end
opts = opts(keep);
end
