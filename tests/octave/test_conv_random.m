% Forward and backward passes of torvane_conv against the plain reference
% on seeded random cases: 3-D to 5-D shapes with several maps and
% instances, filters of 1 to 4 per dimension, strides of 1 to 3 and
% asymmetric pads up to 3, also larger than the filter (windows wholly in
% the pad), in every accepted spelling of the options; from case 41 on
% with dilations of 1 to 3 per dimension as well. Then windows too wide
% for the direct engine (the products gather dX phase by phase, and
% scatter it for a filter with an infinite tap), and shapes that take the
% engine's other tile forms.
rand('state', 20240716);
randn('state', 20240716);

for c = 1:70
  szF = randi(4, 1, 3);
  stride = randi(3, 1, 3);
  pad = randi([0 3], 1, 6);
  lo = pad([1 3 5]);
  hi = pad([2 4 6]);
  dilation = [1 1 1];
  if c > 40
    dilation = randi(3, 1, 3);
  end
  % Small enough for the reference, yet at least one window in the padded volume.
  szX = max(1, dilation .* (szF - 1) + 1 - lo - hi) + randi([0 4], 1, 3);
  if mod(c, 5) == 0
    maps = 1;  % a 3-D X: one map, one instance
    instances = 1;
  else
    maps = randi(3);
    instances = randi(3);
  end
  outputs = randi(3);

  X = randn([szX maps instances], 'single');
  F = randn([szF maps outputs], 'single');
  B = randn(1, outputs, 'single');
  opts = conv_options(stride, pad, dilation);
  label = sprintf('case %d: X [%s], F [%s], stride [%s], pad [%s], dilation [%s]', c, ...
                  num2str(size(X)), num2str(size(F)), num2str(stride), num2str(pad), num2str(dilation));
  check_conv(X, F, B, [], stride, pad, opts, label, dilation);
end

% Windows of 17^3 x 16 maps and more, and an output of 4 positions (the
% products' shapes; at strides that divide the dilations, the forward
% pass over the subsampled X; where the dilations divide the outputs, the
% engine over the dilations' residues, the last three rows, with uneven
% pads that start residues beyond X's first element, and split along dim
% 1 in the last, dilated along it alone): {size of X, maps, filter,
% outputs, stride, pad, dilation}.
wide = {
  [12 11 10], 16, [3 3 3], 5, [1 1 1], [8 8 8 8 8 8],  [8 8 8]
  [9 10 11],  32, [3 2 3], 3, [1 1 1], [9 2 0 1 16 3], [8 9 8]
  [12 11 10], 24, [3 3 2], 4, [1 2 1], [8 3 8 3 4 4],  [8 8 9]
  [4 3 4],    5,  [2 2 2], 3, [2 2 2], [0 0 0 0 0 0],  [1 1 1]
  [12 11 10], 16, [3 3 3], 5, [2 2 2], [8 7 8 9 8 6],  [8 8 8]
  [13 9 10], 128, [3 1 3], 4, [3 2 3], [12 0 12 1 11 12], [12 1 12]
  [16 16 16], 16, [3 3 3], 5, [1 1 1], [8 8 7 9 5 11],     [8 8 8]
  [24 5 24], 128, [3 1 3], 4, [1 1 1], [12 12 0 0 11 13],  [12 1 12]
  [32 6 6],   80, [3 5 5], 4, [1 1 1], [16 16 2 2 2 2],    [16 1 1]
};
% Rows of 64 and 32 positions along dim 1 at unit stride along it, few
% maps (tiles that hold a row's positions in their lanes), with pads,
% strides along dims 2 and 3, and a dilation along dim 1; then 24 maps,
% whose filter gradient's tiles are maps at one tap and leave out the
% positions where it reads the pad: {size of X, maps, filter, outputs,
% stride, pad, dilation}.
rows = {
  [64 5 4],  6, [3 3 2], 13, [1 1 1], [1 1 1 1 0 1], [1 1 1]
  [32 9 10], 9, [3 2 2], 16, [1 2 3], [2 2 0 1 1 0], [2 1 1]
  [9 7 6],  24, [3 3 2], 5,  [1 2 1], [1 1 1 0 0 1], [1 1 2]
};
cases = [wide; rows];
for c = 1:size(cases, 1)
  [szX, maps, szF, outputs, stride, pad, dilation] = cases{c, :};
  X = randn([szX maps 2], 'single');
  F = randn([szF maps outputs], 'single');
  B = randn(1, outputs, 'single');
  opts = conv_options(stride, pad, dilation);
  check_conv(X, F, B, [], stride, pad, opts, sprintf('table case %d', c), dilation);
end
% An infinite tap: infinities in dX only where the definition multiplies
% it, never the NaN of an infinity times a zero beyond dY.
[szX, maps, szF, outputs, stride, pad, dilation] = wide{1, :};
F = randn([szF maps outputs], 'single');
F(3, 1, 1, 4, 2) = Inf;
X = randn([szX maps 2], 'single');
opts = conv_options(stride, pad, dilation);
Y = torvane_conv(X, F, zeros(1, outputs, 'single'), opts{:});
dY = randn(size(Y), 'single');
[dX, ~, ~] = torvane_conv(X, F, zeros(1, outputs, 'single'), dY, opts{:});
[dX_ref, ~, ~] = ref_conv3d_bprop(X, F, dY, stride, pad, dilation);
inf_ref = isinf(dX_ref);
assert(any(inf_ref(:)) && isequal(isnan(dX), isnan(dX_ref)) && isequal(dX(inf_ref), dX_ref(inf_ref)), ...
       'wide window, infinite tap: the reference''s infinities and NaN');

disp('test_conv_random passed');
