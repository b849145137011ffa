% torvane_convt on hand-made cases: accepted spellings of the options,
% every extra size that outsize can choose along each dimension, outputs
% that no term reaches (past the filter's reach, between the strides),
% one worked case along each dimension, the fully-connected shape, and no
% instances or no output maps. Small integers keep every single-precision
% sum exact where results are compared with ==.
rand('state', 7);
randn('state', 7);
ints = @(varargin) single(randi([-3 3], varargin{:}));

% Accepted spellings of option values: {options, stride, pad, dilation,
% extra size chosen by outsize}. X 3x3x3 and F 2x2x2 give Y of
% 2 * stride + dilation + 1 - pads per dimension, plus the extra. Values of
% any shape are read in column-major order, truncated toward zero; a
% later pair overrides an earlier one.
accepted = {
  {},                                        [1 1 1], zeros(1, 6), [1 1 1], [0 0 0]
  {'outsize', 4},                            [1 1 1], zeros(1, 6), [1 1 1], [0 0 0]
  {'stride', 2, 'outsize', 7},               [2 2 2], zeros(1, 6), [1 1 1], [1 1 1]
  {'stride', 2, 'outsize', 7.9},             [2 2 2], zeros(1, 6), [1 1 1], [1 1 1]
  {'stride', 2, 'outsize', 7, 'outsize', 6}, [2 2 2], zeros(1, 6), [1 1 1], [0 0 0]
  {'stride', [2 3 1], 'outsize', [6 10 4]},  [2 3 1], zeros(1, 6), [1 1 1], [0 2 0]
  {'outsize', [7; 9; 4], 'stride', [2 3 1]}, [2 3 1], zeros(1, 6), [1 1 1], [1 1 0]
  {'stride', 3, 'outsize', reshape([8 9 10], 1, 1, 3)}, [3 3 3], zeros(1, 6), [1 1 1], [0 1 2]
  {'dilation', 2},                           [1 1 1], zeros(1, 6), [2 2 2], [0 0 0]
  {'dilation', [1 2 3]},                     [1 1 1], zeros(1, 6), [1 2 3], [0 0 0]
  {'dilation', [3; 1; 2]},                   [1 1 1], zeros(1, 6), [3 1 2], [0 0 0]
  {'dilation', 2.9},                         [1 1 1], zeros(1, 6), [2 2 2], [0 0 0]
  {'dilation', 1, 'dilation', 3},            [1 1 1], zeros(1, 6), [3 3 3], [0 0 0]
  {'pad', [1 0 2 0 0 3], 'dilation', 2, 'stride', 2, 'outsize', [7 6 5]}, [2 2 2], [1 0 2 0 0 3], [2 2 2], [1 1 1]
  {'stride', [2 1 3], 'pad', [0 1 1 1 2 0], 'dilation', [3 1 2], 'outsize', [7 2 9]}, [2 1 3], [0 1 1 1 2 0], [3 1 2], [0 0 2]
};
X = randn(3, 3, 3, 2, 2, 'single');
F = randn(2, 2, 2, 3, 2, 'single');
B = randn(1, 3, 'single');
for r = 1:size(accepted, 1)
  [opts, stride, pad, dilation, extra] = accepted{r, :};
  check_convt(X, F, B, [], stride, pad, dilation, extra, opts, sprintf('accepted option values, row %d', r));
end

% Every extra size along each dimension in turn, strides 1 to 3: X of 3
% and F of 2 along it, dilation 2, lower pad 1, higher pad 0 or 1. The
% positions of Y that no term reaches (between the strides, past the
% filter's reach: the extra ones when the higher pad is 0) hold the bias
% alone, and their dY reaches dB only.
for d = 1:3
  for stride = 1:3
    for extra = 0:stride - 1
      for high = 0:1
        [szX, szF, s, dil, e] = deal([2 2 2], [1 1 1], [1 1 1], [1 1 1], [0 0 0]);
        [szX(d), szF(d), s(d), dil(d), e(d)] = deal(3, 2, stride, 2, extra);
        pad = zeros(1, 6);
        pad(2 * d - 1 : 2 * d) = [1 high];
        X = randn([szX 2 2], 'single');
        F = randn([szF 2 2], 'single');
        B = randn(1, 2, 'single');
        [~, ~, szY] = convt_geometry(X, F, s, pad, dil, e);
        opts = {'stride', s, 'pad', pad, 'dilation', dil, 'outsize', szY};
        label = sprintf('dimension %d, stride %d, extra %d, higher pad %d', d, stride, extra, high);
        terms = convt_terms(szX, szF, szY, s, pad, dil);
        unreached = true(szY);
        unreached(terms(:, 3)) = false;
        assert(any(unreached(:)) == (stride > 1), '%s: positions no term reaches', label);
        unreached = repmat(unreached, [1 1 1 2 2]);
        dY = randn([szY 2 2], 'single');
        [Y, dX, dF] = check_convt(X, F, B, dY .* ~unreached, s, pad, dil, e, opts, label);
        bias = repmat(reshape(B, 1, 1, 1, 2), [szY 1 2]);
        assert(isequal(Y(unreached), bias(unreached)), '%s: positions no term reaches hold the bias', label);
        [dX_all, dF_all, dB_all] = torvane_convt(X, F, B, dY, opts{:});
        assert(isequal(dX_all, dX) && isequal(dF_all, dF), '%s: dY where no term reaches changes dX or dF', label);
        assert(max(abs(dB_all - sum(reshape(permute(dY, [1 2 3 5 4]), [], 2)))) <= 1e-5, '%s: dB', label);
      end
    end
  end
end

% Pads that leave no output at the smallest size, and some at a larger
% one that outsize chooses: all of Y lies past the terms' reach or between
% them. {options, stride, pad, extra size}
X = randn(3, 3, 3, 2, 2, 'single');
F = randn(2, 2, 2, 3, 2, 'single');
B = randn(1, 3, 'single');
beyond = {
  {'stride', 2, 'pad', [3 3 0 0 0 0], 'outsize', [1 6 6]}, [2 2 2], [3 3 0 0 0 0], [1 0 0]
  {'stride', 3, 'pad', [0 0 6 2 0 0], 'outsize', [8 1 8]}, [3 3 3], [0 0 6 2 0 0], [0 1 0]
  {'stride', 3, 'pad', [4 4 0 0 0 0], 'outsize', [2 8 8]}, [3 3 3], [4 4 0 0 0 0], [2 0 0]
};
for r = 1:size(beyond, 1)
  [opts, stride, pad, extra] = beyond{r, :};
  check_convt(X, F, B, [], stride, pad, [1 1 1], extra, opts, sprintf('only an extra size left, row %d', r));
end

% Infinities and NaN reach only the outputs of the terms that hold them:
% the forward pass sums the terms of X's positions alone, as
% torvane_conv's dX does, at every stride. {options, stride, pad, dilation}
X = randn(3, 3, 2, 2, 2, 'single');
X(4) = NaN;
F = randn(2, 3, 2, 3, 2, 'single');
F([5 40]) = [Inf -Inf];
B = randn(1, 3, 'single');
non_finite = {
  {},                                        [1 1 1], zeros(1, 6),   [1 1 1]
  {'pad', [1 0 0 2 1 1], 'dilation', 2},     [1 1 1], [1 0 0 2 1 1], [2 2 2]
  {'stride', 2},                             [2 2 2], zeros(1, 6),   [1 1 1]
  {'stride', [1 3 1], 'pad', [0 1 1 0 0 0]}, [1 3 1], [0 1 1 0 0 0], [1 1 1]
};
for r = 1:size(non_finite, 1)
  [opts, stride, pad, dilation] = non_finite{r, :};
  [~, ~, szY] = convt_geometry(X, F, stride, pad, dilation);
  expected = ref_convt3d(X, F, B, stride, pad, dilation, szY);
  Y = torvane_convt(X, F, B, opts{:});
  label = sprintf('infinities and NaN, row %d', r);
  assert(isequal(size(Y), size(expected)), '%s: size', label);
  finite = isfinite(expected);
  assert(isequal(isnan(Y), isnan(expected)) && isequal(Y(isinf(expected)), single(expected(isinf(expected)))), ...
         '%s: %d NaN where the terms hold %d', label, nnz(isnan(Y)), nnz(isnan(expected)));
  assert(max(abs(double(Y(finite)) - expected(finite))) < 1e-4, '%s: finite outputs', label);
end

% One case worked by hand along each dimension: X = [1 2], F = [1 10 100],
% stride 3, dilation 2, lower pad 1, outsize 9 (two extra). The terms land
% at z = 3 y - 1 + 2 f: y = 0 at 1 and 3 (f = 0 falls off), y = 1 at 2, 4
% and 6. With dY(z) = z + 1: dX(y) = sum over f of F(f) dY(z),
% dF(f) = sum over y of X(y) dY(z).
x = single([1 2].');
f = single([1 10 100].');
dy = single(1:9).';
expected_Y = single([0 10 2 100 20 0 200 0 0].' + 0.5);
expected_dX = single([10 * 2 + 100 * 4; 1 * 3 + 10 * 5 + 100 * 7]);
expected_dF = single([2 * 3; 1 * 2 + 2 * 5; 1 * 4 + 2 * 7]);
for d = 1:3
  order = [d setdiff(1:3, d)];  % dimension d first
  along = @(v) ipermute(v, order);
  only = @(v) circshift([v 1 1], d - 1);  % v along dimension d, 1 along the others
  opts = {'stride', only(3), 'dilation', only(2), 'pad', circshift([1 0 0 0 0 0], 2 * (d - 1)), 'outsize', only(9)};
  Y = torvane_convt(along(x), along(f), single(0.5), opts{:});
  assert(isequal(Y, along(expected_Y)), 'worked case along dimension %d: Y', d);
  [dX, dF, dB] = torvane_convt(along(x), along(f), single(0.5), along(dy), opts{:});
  assert(isequal(dX, along(expected_dX)) && isequal(dF, along(expected_dF)) && dB == 45, ...
         'worked case along dimension %d: dX, dF, dB', d);
end

% The fully-connected shape: X of one position, no pad, Y as large as one
% filter (dilation only along sizes of 1, any stride): instance n of Y is
% B plus the sum over maps m of F(:, :, :, :, m) * X(m, n); dX(m, n) is
% the inner product of filter m with instance n of dY, dF(:, c, m) the sum
% over instances of dY(:, c, n) * X(m, n).
X = ints(1, 1, 1, 3, 4);
F = ints(4, 1, 3, 2, 3);
B = ints(1, 2);
Xmn = reshape(X, 3, 4);   % maps by instances
Fm = reshape(F, [], 3);   % filters as columns
dY = ints(4, 1, 3, 2, 4);
dYn = reshape(dY, [], 4);   % instances as columns
for setting = {{}, {'stride', 2}, {'stride', [3 1 7]}, {'dilation', [1 5 1]}, {'stride', 2, 'dilation', [1 3 1], 'outsize', [4 1 3]}}
  opts = setting{1};
  label = sprintf('fully connected, options {%s}', strjoin(cellfun(@num2str, opts, 'UniformOutput', false), ' '));
  Y = torvane_convt(X, F, B, opts{:});
  assert(isequal(Y, reshape(Fm * Xmn, 4, 1, 3, 2, 4) + reshape(B, 1, 1, 1, 2)), '%s: Y', label);
  [dX, dF, dB] = torvane_convt(X, F, B, dY, opts{:});
  assert(isequal(dX, reshape(Fm.' * dYn, size(X))), '%s: dX', label);
  assert(isequal(dF, reshape(dYn * Xmn.', size(F))), '%s: dF', label);
  assert(isequal(dB, sum(reshape(permute(dY, [1 2 3 5 4]), [], 2))), '%s: dB', label);
end
% Near it: a dilated filter, an extra size or a pad make Y larger or
% smaller than one filter; the sums are those of the reference.
% {options, stride, pad, dilation, extra}
near = {
  {'dilation', 2},                          [1 1 1], zeros(1, 6),   [2 2 2], [0 0 0]
  {'stride', 2, 'outsize', [5 1 4]},        [2 2 2], zeros(1, 6),   [1 1 1], [1 0 1]
  {'pad', [0 1 0 0 1 0]},                   [1 1 1], [0 1 0 0 1 0], [1 1 1], [0 0 0]
};
for r = 1:size(near, 1)
  [opts, stride, pad, dilation, extra] = near{r, :};
  check_convt(X, F, B, [], stride, pad, dilation, extra, opts, sprintf('near the fully-connected shape, row %d', r));
end

% No instances: Y and dX are empty of the right shape; dF and dB are zero.
X = zeros(3, 2, 2, 2, 0, 'single');
F = randn(2, 2, 2, 3, 2, 'single');
B = randn(1, 3, 'single');
opts = {'stride', 2, 'dilation', [1 2 1]};
Y = torvane_convt(X, F, B, opts{:});
assert(strcmp(class(Y), 'single') && isequal(size(Y), [6 5 4 3 0]), 'no instances: Y');
[dX, dF, dB] = torvane_convt(X, F, B, Y, opts{:});
assert(isequal(size(dX), size(X)) && strcmp(class(dX), 'single'), 'no instances: dX');
assert(isequal(dF, zeros(size(F), 'single')) && isequal(dB, zeros(1, 3, 'single')), 'no instances: dF and dB are zero');

% No output maps: Y is empty, dX is zero.
X = randn(3, 2, 2, 2, 2, 'single');
F = zeros(2, 2, 2, 0, 2, 'single');
B = zeros(1, 0, 'single');
Y = torvane_convt(X, F, B, opts{:});
assert(isequal(size(Y), [6 5 4 0 2]), 'no output maps: Y');
[dX, dF, dB] = torvane_convt(X, F, B, Y, opts{:});
assert(isequal(dX, zeros(size(X), 'single')) && isequal(size(dF), size(F)) && isequal(size(dB), [1 0]), ...
       'no output maps: gradients');

% The fully-connected shape with nothing to sum: no output maps, no
% instances, no input maps (Y is then the bias alone).
% {what, X, F, B, size of Y}
empty_fc = {
  'no output maps', ones(1, 1, 1, 2, 3, 'single'), ones(4, 4, 3, 0, 2, 'single'), zeros(1, 0, 'single'), [4 4 3 0 3]
  'no instances',   ones(1, 1, 1, 2, 0, 'single'), ones(4, 4, 3, 3, 2, 'single'), ones(1, 3, 'single'),  [4 4 3 3 0]
  'no input maps',  ones(1, 1, 1, 0, 2, 'single'), ones(4, 4, 3, 3, 0, 'single'), single([1 2 3]),      [4 4 3 3 2]
};
for r = 1:size(empty_fc, 1)
  [what, X, F, B, szY] = empty_fc{r, :};
  label = ['fully connected, ' what];
  Y = torvane_convt(X, F, B);
  assert(isequal(Y, zeros(szY, 'single') + reshape(B, 1, 1, 1, [])), '%s: Y', label);
  [dX, dF, dB] = torvane_convt(X, F, B, ones(szY, 'single'));
  assert(isequal(dX, zeros(size(X), 'single')) && isequal(dF, zeros(size(F), 'single')), '%s: dX, dF', label);
  assert(isequal(dB, repmat(single(prod(szY([1 2 3 5]))), size(B))), '%s: dB', label);
end

disp('test_convt_edges passed');
