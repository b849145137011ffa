% Forward and backward passes of torvane_convt against the plain reference
% on seeded random cases: filters of 1 to 3 per dimension, strides and
% dilations of 1 to 3, asymmetric pads up to 3 (also beyond the filter's
% reach), every extra output size that outsize can choose, a third of the
% cases at stride 1 along every dimension, several maps
% and instances or a 3-D X, the fully-connected shape and X of one
% position with a dilated filter; options in every accepted spelling. On
% each case, the identities with torvane_conv of the same F and options:
% torvane_convt's Y is torvane_conv's dX of dY = X plus the bias, its dX is
% torvane_conv's Y of dY without bias, its dF torvane_conv's dF of X = dY
% and dY = X, each within the rounding of both sides. Then windows too
% wide for the direct engine, whose Y the products gather phase by phase.
rand('state', 20261219);
randn('state', 20261219);

for c = 1:40
  szF = randi(3, 1, 3);
  stride = randi(3, 1, 3);
  if mod(c, 3) == 0
    stride = [1 1 1];  % every output gathers its terms from X
  end
  dilation = randi(3, 1, 3);
  szX = randi(4, 1, 3);
  extra = arrayfun(@(s) randi(s) - 1, stride);
  if mod(c, 8) == 0
    % Fully connected: X of one position, Y as large as one filter.
    szX = [1 1 1];
    dilation(szF > 1) = 1;
    extra = [0 0 0];
  elseif mod(c, 8) == 4
    szX = [1 1 1];  % one position through a dilated filter, padded
  end
  reach = (szX - 1) .* stride + dilation .* (szF - 1) + 1;
  lo = arrayfun(@(r) randi([0 min(3, r - 1)]), reach);
  hi = arrayfun(@(r, l) randi([0 min(3, r - 1 - l)]), reach, lo);
  if mod(c, 8) == 0
    [lo, hi] = deal([0 0 0]);
  end
  pad = reshape([lo; hi], 1, 6);
  if mod(c, 5) == 0
    maps = 1;  % a 3-D X: one map, one instance
    instances = 1;
  else
    maps = randi(3);
    instances = randi(3);
  end
  outputs = randi(3);
  natural = reach - lo - hi;

  X = randn([szX maps instances], 'single');
  F = randn([szF outputs maps], 'single');
  B = randn(1, outputs, 'single');
  dY = randn([natural + extra outputs instances], 'single');
  opts = conv_options(stride, pad, dilation, natural + extra, natural);
  label = sprintf('case %d: X [%s], F [%s], stride [%s], pad [%s], dilation [%s], outsize [%s]', c, ...
                  num2str(size(X)), num2str(size(F)), num2str(stride), num2str(pad), num2str(dilation), ...
                  num2str(natural + extra));
  [Y, dX, dF, ~, magnitude] = check_convt(X, F, B, dY, stride, pad, dilation, extra, opts, label);

  conv_opts = conv_options(stride, pad, dilation);
  no_bias = zeros(1, maps, 'single');
  Yc = torvane_conv(dY, F, no_bias, conv_opts{:});
  [dXc, dFc, ~] = torvane_conv(dY, F, no_bias, X, conv_opts{:});
  terms = prod(szF) * [maps outputs];
  expect_close(Y, double(dXc) + double(reshape(B, 1, 1, 1, [])), 2 * magnitude.Y, terms(1), ...
               [label ': Y against torvane_conv''s dX plus the bias']);
  expect_close(dX, double(Yc), 2 * magnitude.dX, terms(2), [label ': dX against torvane_conv''s Y']);
  expect_close(dF, double(dFc), 2 * magnitude.dF, prod(szX) * instances, [label ': dF against torvane_conv''s dF']);
end

% {size of X, maps, filter, outputs, stride, pad, dilation}: windows of
% 17^3 x 16 maps and more; then Y's rows of 64 and 32 positions at unit
% stride along dim 1, with few maps (tiles that hold a row's positions in
% their lanes).
wide = {
  [6 5 7], 16, [3 3 3], 16, [1 1 1], [2 0 8 3 1 12], [8 8 8]
  [4 5 3], 5,  [3 3 3], 20, [2 1 1], [0 1 2 0 3 3],  [8 8 8]
  [16 16 8], 80, [3 3 3], 20, [1 1 1], [8 8 5 11 1 1], [8 8 1]
  [64 5 4], 13, [3 3 2], 6,  [1 1 1], [1 1 1 1 0 1], [1 1 1]
  [32 4 3], 16, [3 2 2], 9,  [1 2 3], [2 2 0 1 1 0], [2 1 1]
};
for c = 1:size(wide, 1)
  [szX, maps, szF, outputs, stride, pad, dilation] = wide{c, :};
  X = randn([szX maps 2], 'single');
  F = randn([szF outputs maps], 'single');
  B = randn(1, outputs, 'single');
  check_convt(X, F, B, [], stride, pad, dilation, [0 0 0], conv_options(stride, pad, dilation), ...
              sprintf('wide window %d', c));
end

disp('test_convt_random passed');
