% torvane_conv on hand-made cases: accepted option spellings, output
% sizes, the zero border, windows wholly in the pad, overlapping and
% skipping windows, no instances, input maps, taps or output maps, the sums over
% instances, and the fully-connected shape. Small integers keep every
% single-precision sum exact where results are compared with ==.
rand('state', 5);
randn('state', 5);
ints = @(varargin) single(randi([-3 3], varargin{:}));

% Accepted spellings of option values: {options, stride, pad, dilation}.
% Values of any shape are read in column-major order, truncated toward
% zero; a later pair overrides an earlier one.
accepted = {
  {},                                     [1 1 1], zeros(1, 6),    [1 1 1]
  {'stride', 2},                          [2 2 2], zeros(1, 6),    [1 1 1]
  {'stride', [1 2 3]},                    [1 2 3], zeros(1, 6),    [1 1 1]
  {'stride', [3; 1; 2]},                  [3 1 2], zeros(1, 6),    [1 1 1]
  {'stride', 2.9},                        [2 2 2], zeros(1, 6),    [1 1 1]
  {'stride', 1, 'stride', 3},             [3 3 3], zeros(1, 6),    [1 1 1]
  {'pad', 1},                             [1 1 1], ones(1, 6),     [1 1 1]
  {'pad', [1 0 2 0 0 3]},                 [1 1 1], [1 0 2 0 0 3],  [1 1 1]
  {'pad', reshape([1 0 2 0 0 3], 3, 2)},  [1 1 1], [1 0 2 0 0 3],  [1 1 1]
  {'pad', 1.5, 'pad', 0},                 [1 1 1], zeros(1, 6),    [1 1 1]
  {'pad', [0 1 2 3 1 0], 'stride', [2 1 3]}, [2 1 3], [0 1 2 3 1 0], [1 1 1]
  {'dilation', 2},                        [1 1 1], zeros(1, 6),    [2 2 2]
  {'dilation', [1 3 2]},                  [1 1 1], zeros(1, 6),    [1 3 2]
  {'dilation', [2; 1; 3]},                [1 1 1], zeros(1, 6),    [2 1 3]
  {'dilation', reshape([2 3 1], 1, 1, 3)}, [1 1 1], zeros(1, 6),   [2 3 1]
  {'dilation', 2.9},                      [1 1 1], zeros(1, 6),    [2 2 2]
  {'dilation', 3, 'dilation', 1},         [1 1 1], zeros(1, 6),    [1 1 1]
  {'dilation', [2 3 2], 'pad', [1 0 2 2 0 1], 'stride', [2 1 3]}, [2 1 3], [1 0 2 2 0 1], [2 3 2]
};
X = randn(6, 7, 8, 2, 2, 'single');
F = randn(3, 2, 3, 2, 2, 'single');
B = randn(1, 2, 'single');
for r = 1:size(accepted, 1)
  [opts, stride, pad, dilation] = accepted{r, :};
  check_conv(X, F, B, [], stride, pad, opts, sprintf('accepted option values, row %d', r), dilation);
end

% Output sizes floor((X + pads - dilation * (F - 1) - 1) / stride) + 1:
% {size of X, size of F, options, size of Y}.
sizes = {
  [10 10 10], [3 3 3], {'pad', 1, 'stride', 2},   [5 5 5]
  [2 2 2],    [3 3 3], {'pad', [1 0 1 0 1 0]},    [1 1 1]
  [2 2 2],    [3 3 3], {'pad', [0 1 0 1 0 1]},    [1 1 1]
  [7 5 9],    [2 5 3], {'stride', [3 2 4]},       [2 1 2]
  [1 1 1],    [1 1 1], {'pad', [0 3 1 0 2 2]},    [4 2 5]
  [10 10 10], [3 3 3], {'pad', 1, 'dilation', 2}, [8 8 8]
  [7 5 9],    [2 3 3], {'dilation', [3 2 1], 'stride', [2 1 3]}, [2 1 3]
  [5 5 5],    [3 2 1], {'dilation', [2 4 7]},     [1 1 5]
  [2 2 2],    [2 2 2], {'dilation', 3, 'pad', [1 1 2 0 0 2]}, [1 1 1]
};
for r = 1:size(sizes, 1)
  [szX, szF, opts, szY] = sizes{r, :};
  Y = torvane_conv(randn([szX 2], 'single'), randn([szF 2 3], 'single'), randn(1, 3, 'single'), opts{:});
  assert(isequal(size(Y), [szY 3]), 'output size, row %d: [%s]', r, num2str(size(Y)));
end

% The zero border: X of 3 along dimension 1, a filter of 3, pad 1 on both
% sides: Y = (f2 x1 + f3 x2, f1 x1 + f2 x2 + f3 x3, f1 x2 + f2 x3) + b.
x = single([2 -1 3].');
f = single([1 -2 4].');
Y = torvane_conv(x, f, single(10), 'pad', [1 1 0 0 0 0]);
expected = single([f(2)*x(1) + f(3)*x(2); f(1)*x(1) + f(2)*x(2) + f(3)*x(3); f(1)*x(2) + f(2)*x(3)] + 10);
assert(isequal(Y, expected), 'zero border along dimension 1');
% The same along dimensions 2 and 3.
for d = 2:3
  order = [d setdiff(1:3, d)];  % dimension d first
  Yd = torvane_conv(ipermute(x, order), ipermute(f, order), single(10), 'pad', circshift([1 1 0 0 0 0], 2 * (d - 1)));
  assert(isequal(Yd, ipermute(expected, order)), 'zero border along dimension %d', d);
end

% A 1x1x1 filter, stride 1, no pad: each instance is X seen as positions
% by maps, times F seen as maps by outputs, plus the bias row.
X = ints(3, 4, 2, 3, 2);
F = ints(1, 1, 1, 3, 4);
B = ints(1, 4);
Y = torvane_conv(X, F, B);
for n = 1:2
  expected = reshape(reshape(X(:, :, :, :, n), [], 3) * reshape(F, 3, 4) + B, 3, 4, 2, 4);
  assert(isequal(Y(:, :, :, :, n), expected), '1x1x1 filter, instance %d', n);
end

% Windows wholly in the pad (a pad at least as large as the filter): the
% output is exactly the bias there, and their gradients reach neither dX
% nor dF.
X = randn(3, 3, 3, 2, 2, 'single');
F = randn(2, 2, 2, 2, 3, 'single');
B = randn(1, 3, 'single');
pad = [3 0 0 3 2 2];
Y = check_conv(X, F, B, [], [1 1 1], pad, {'pad', pad}, 'windows in the pad');
in_pad = false(size(Y, 1), size(Y, 2), size(Y, 3));
for y = 1:numel(in_pad)
  [y1, y2, y3] = ind2sub(size(in_pad), y);
  [from, upto] = conv_window([y1 y2 y3], [3 3 3], [2 2 2], [1 1 1], pad);
  in_pad(y) = any(upto < from);
end
assert(any(in_pad(:)) && ~all(in_pad(:)), 'some windows lie wholly in the pad');
bias_only = repmat(in_pad, [1 1 1 3 2]);
expected_bias = repmat(reshape(B, 1, 1, 1, 3), [size(in_pad) 1 2]);
assert(isequal(Y(bias_only), expected_bias(bias_only)), 'windows in the pad give the bias');
dY = randn(size(Y), 'single') .* bias_only;
[dX, dF, dB] = torvane_conv(X, F, B, dY, 'pad', pad);
assert(~any(dX(:)) && ~any(dF(:)), 'gradients of windows in the pad reach neither dX nor dF');
assert(max(abs(dB - sum(reshape(permute(dY, [1 2 3 5 4]), [], 3)))) <= 1e-5, 'their gradients reach dB');

% Windows that overlap and windows that skip, along each dimension in
% turn. Stride 2, window 3 over 7 elements: elements 3 and 5 are shared
% by two windows and receive both contributions. Stride 3, window 2 over
% 8 elements: every third element (3 and 6) is read by no window.
f = single([1 2 4].');
dy = single([1 -3 5].');
overlap_dX = [dy(1)*f; 0; 0; 0; 0] + [0; 0; dy(2)*f; 0; 0] + [0; 0; 0; 0; dy(3)*f];
g = single([3 -1].');
skip_dX = [dy(1)*g; 0; dy(2)*g; 0; dy(3)*g];
% {what, length of X, filter, stride, dY, expected dX}
windows = {
  'stride 2, window 3', 7, f, 2, dy, overlap_dX
  'stride 3, window 2', 8, g, 3, dy, skip_dX
};
for r = 1:size(windows, 1)
  [what, len, filt, stride, grad, expected] = windows{r, :};
  x = ints(len, 1);
  for d = 1:3
    order = [d setdiff(1:3, d)];
    along = @(v) ipermute(v, order);
    X = along(x);
    Fd = along(filt);
    Y = torvane_conv(X, Fd, single(0), 'stride', stride);
    starts = (0:2) * stride;
    expected_Y = arrayfun(@(s) sum(filt .* x(s + (1:numel(filt)))), starts(:));
    assert(isequal(Y, along(single(expected_Y))), '%s along dimension %d: Y', what, d);
    [dX, dF, dB] = torvane_conv(X, Fd, single(0), along(grad), 'stride', stride);
    assert(isequal(dX, along(expected)), '%s along dimension %d: dX', what, d);
    expected_dF = sum(cell2mat(arrayfun(@(s) x(s + (1:numel(filt))), starts, 'UniformOutput', false)) .* grad.', 2);
    assert(isequal(dF, along(expected_dF)) && dB == sum(grad), '%s along dimension %d: dF, dB', what, d);
  end
end

% No instances: Y and dX are empty of the right shape; dF and dB stay zero.
X = zeros(4, 4, 4, 2, 0, 'single');
F = randn(3, 3, 3, 2, 3, 'single');
B = randn(1, 3, 'single');
Y = torvane_conv(X, F, B);
assert(strcmp(class(Y), 'single') && isequal(size(Y), [2 2 2 3 0]), 'no instances: Y');
[dX, dF, dB] = torvane_conv(X, F, B, Y);
assert(isequal(size(dX), size(X)) && strcmp(class(dX), 'single'), 'no instances: dX');
assert(isequal(dF, zeros(size(F), 'single')) && isequal(dB, zeros(1, 3, 'single')), 'no instances: dF and dB are zero');

% No output maps: Y is empty, dX is zero.
X = randn(4, 4, 4, 2, 2, 'single');
F = zeros(3, 3, 3, 2, 0, 'single');
B = zeros(1, 0, 'single');
Y = torvane_conv(X, F, B);
assert(isequal(size(Y), [2 2 2 0 2]), 'no output maps: Y');
[dX, dF, dB] = torvane_conv(X, F, B, Y);
assert(isequal(dX, zeros(size(X), 'single')) && isequal(size(dF), size(F)) && isequal(size(dB), [1 0]), ...
       'no output maps: gradients');

% No input maps, or a filter of no taps: Y is the bias, dX and dF are
% empty or zero, dB sums dY, also where dX has no elements at all.
cases = {
  zeros(0, 4, 4, 0, 'single'),     zeros(0, 0, 0, 0, 'single'),    single(2),       {},          [1 5 5]
  randn(4, 4, 4, 0, 2, 'single'),  zeros(3, 3, 3, 0, 2, 'single'), single([1 -1]),  {'pad', 1},  [4 4 4 2 2]
};
for c = 1:rows(cases)
  [X, F, B, opts, szY] = cases{c, :};
  Y = torvane_conv(X, F, B, opts{:});
  assert(isequal(size(Y), szY) && isequal(Y, repmat(reshape(B, 1, 1, 1, []), [szY(1:3) 1 size(Y, 5)])), ...
         'no input maps or taps %d: Y', c);
  [dX, dF, dB] = torvane_conv(X, F, B, ones(size(Y), 'single'), opts{:});
  assert(isequal(dX, zeros(size(X), 'single')) && isequal(dF, zeros(size(F), 'single')) && ...
         isequal(dB, repmat(single(prod(szY) / numel(B)), size(B))), 'no input maps or taps %d: gradients', c);
end

% dF and dB add up over the instances; each instance's dX is its own.
X = ints(5, 4, 6, 2, 3);
F = ints(3, 2, 3, 2, 2);
B = ints(1, 2);
opts = {'stride', [2 1 2], 'pad', [1 0 0 1 1 1]};
dY = ints(size(torvane_conv(X, F, B, opts{:})));
[dX, dF, dB] = torvane_conv(X, F, B, dY, opts{:});
dF_sum = zeros(size(F), 'single');
dB_sum = zeros(size(B), 'single');
for n = 1:3
  [dX_n, dF_n, dB_n] = torvane_conv(X(:, :, :, :, n), F, B, dY(:, :, :, :, n), opts{:});
  assert(isequal(dX(:, :, :, :, n), dX_n), 'dX of instance %d', n);
  dF_sum = dF_sum + dF_n;
  dB_sum = dB_sum + dB_n;
end
assert(isequal(dF, dF_sum) && isequal(dB, dB_sum), 'dF and dB are the sums over the instances');
check_conv(X, F, B, dY, [2 1 2], [1 0 0 1 1 1], opts, 'sums over the instances');

% The fully-connected shape: F spatially as large as X, no pad. One
% output position per instance whatever the stride: Y(m, n) is B(m) plus
% the inner product of filter m with instance n.
X = ints(5, 4, 3, 2, 3);
F = ints(5, 4, 3, 2, 4);
B = ints(1, 4);
Xn = reshape(X, [], 3);   % instances as columns
Fm = reshape(F, [], 4);   % filters as columns
dY = ints(1, 1, 1, 4, 3);
dYmn = reshape(dY, 4, 3);
for stride = {1, 2, 5, [3 1 7], 100}
  label = sprintf('fully connected, stride [%s]', num2str(stride{1}));
  Y = torvane_conv(X, F, B, 'stride', stride{1});
  assert(isequal(Y, reshape(Fm.' * Xn + B.', 1, 1, 1, 4, 3)), '%s: Y', label);
  [dX, dF, dB] = torvane_conv(X, F, B, dY, 'stride', stride{1});
  assert(isequal(dX, reshape(Fm * dYmn, size(X))), '%s: dX', label);
  assert(isequal(dF, reshape(Xn * dYmn.', size(F))), '%s: dF', label);
  assert(isequal(dB, sum(dYmn, 2).'), '%s: dB', label);
end
% A dilation along sizes of 1 of a fully-connected filter leaves it so.
X = ints(5, 1, 3, 2, 3);
F = ints(5, 1, 3, 2, 4);
Xn = reshape(X, [], 3);
Fm = reshape(F, [], 4);
for opts = {{'dilation', [1 4 1]}, {'dilation', [1 2 1], 'stride', 3}}
  label = sprintf('fully connected, dilation [%s]', num2str(opts{1}{2}));
  Y = torvane_conv(X, F, B, opts{1}{:});
  assert(isequal(Y, reshape(Fm.' * Xn + B.', 1, 1, 1, 4, 3)), '%s: Y', label);
  [dX, dF, dB] = torvane_conv(X, F, B, dY, opts{1}{:});
  assert(isequal(dX, reshape(Fm * dYmn, size(X))) && isequal(dF, reshape(Xn * dYmn.', size(F))) && ...
         isequal(dB, sum(dYmn, 2).'), '%s: gradients', label);
end
% F as large as X but dilated, with the pads that let it fit: no longer
% one product per instance; the sums are those of the reference.
% {stride, pad, dilation}
dilated_full = {
  [1 1 1], [2 2 0 0 0 0], [2 1 1]
  [2 1 1], [3 3 0 0 1 0], [2 1 1]
  [1 1 1], [0 4 0 0 2 2], [2 1 3]
};
for r = 1:size(dilated_full, 1)
  [stride, pad, dilation] = dilated_full{r, :};
  opts = {'stride', stride, 'pad', pad, 'dilation', dilation};
  check_conv(X, F, B, [], stride, pad, opts, sprintf('F as large as X, dilated, row %d', r), dilation);
end

disp('test_conv_edges passed');
