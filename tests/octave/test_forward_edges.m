% Forward pass on hand-made inputs: which element a window chooses (ties,
% NaN, -Inf, values at or below the start value), padding, windows as
% large as the padded extent, empty and surplus dimensions.
none = single(-1e20);  % Y of a window that chooses nothing
N = NaN;
I = Inf;

% One 2x2x2 window (the default pool and stride): {values, Y, ind}.
windows = {
  7 * ones(1, 8),                  7,     8,   'equal values: the last one'
  [1 5 0 0 0 5 2 3],               5,     6,   'two maxima: the later one'
  [5 1 1 1 1 1 1 1],               5,     1,   'maximum first'
  -1e20 * ones(1, 8),              none,  8,   'all at the start value: the last one'
  [N 3 N 1 N 2 N 0],               3,     2,   'NaN mixed with numbers'
  [1 5 2 N N N N N],               5,     2,   'NaN after the maximum'
  N * ones(1, 8),                  none,  -42, 'all NaN'
  -I * ones(1, 8),                 none,  -42, 'all -Inf'
  [-I N -I N -I N -I N],           none,  -42, '-Inf and NaN'
  [-I -I -1e30 -I -I -I -I -I],    none,  -42, 'only values below the start value'
  [-I -I -I -3 -I -I -I -I],       -3,    4,   'one number among -Inf'
  [-I -1e20 -I -I -1e20 -I -I -I], none,  5,   'the start value itself is chosen'
  [0 0 I 0 0 0 0 N],               I,     3,   '+Inf'
};
for r = 1:size(windows, 1)
  [values, y_expected, ind_expected, what] = windows{r, :};
  X = single(reshape(values, 2, 2, 2));
  [Y, ind] = torvane(X);
  assert(isequal(Y, single(y_expected)) && isequal(ind, int32(ind_expected)), what);
  [Y_ref, ind_ref] = ref_maxpool3d(X, [2 2 2], [2 2 2], zeros(1, 6));
  assert(isequal(Y, Y_ref) && isequal(ind, ind_ref), [what ': reference']);
end

% Accepted spellings of option values: {options, pool, stride, pad}.
% Values of any shape are read in column-major order; a later pair
% overrides an earlier one.
accepted = {
  {'pool', 3},                           [3 3 3], [2 2 2], zeros(1, 6)
  {'pool', [2 3 4]},                     [2 3 4], [2 2 2], zeros(1, 6)
  {'pool', [2; 3; 4]},                   [2 3 4], [2 2 2], zeros(1, 6)
  {'pool', reshape([3 2 1], 1, 1, 3)},   [3 2 1], [2 2 2], zeros(1, 6)
  {'pool', 2.9, 'stride', 1.5},          [2 2 2], [1 1 1], zeros(1, 6)
  {'stride', 1, 'stride', 3},            [2 2 2], [3 3 3], zeros(1, 6)
  {'pad', 1, 'pool', 3},                 [3 3 3], [2 2 2], ones(1, 6)
  {'pad', [1 0 0 1 1 0]},                [2 2 2], [2 2 2], [1 0 0 1 1 0]
  {'pad', reshape([1 0 0 1 1 0], 2, 3)}, [2 2 2], [2 2 2], [1 0 0 1 1 0]
  {'pad', 1, 'pad', 0},                  [2 2 2], [2 2 2], zeros(1, 6)
};
X = randn(6, 7, 8, 2, 'single');
for r = 1:size(accepted, 1)
  [opts, pool, stride, pad] = accepted{r, :};
  [Y, ind] = torvane(X, opts{:});
  [Y_ref, ind_ref] = ref_maxpool3d(X, pool, stride, pad);
  assert(isequal(Y, Y_ref) && isequal(ind, ind_ref), sprintf('accepted option values, row %d', r));
end

% Equal values everywhere: every window chooses its last element.
X = ones(4, 4, 4, 'single');
[Y, ind] = torvane(X);
[o1, o2, o3] = ndgrid(1:2, 1:2, 1:2);
assert(isequal(ind, int32(sub2ind(size(X), 2 * o1, 2 * o2, 2 * o3))), 'ties over a volume');

% Padding contributes nothing, not even a zero: all -5 stays -5.
for pad = {[1 0 1 0 1 0], [0 1 0 1 0 1], [1 0 0 1 1 0]}
  X = -5 * ones(3, 3, 3, 'single');
  [Y, ind] = torvane(X, 'pad', pad{1});
  assert(isequal(size(Y), [2 2 2]) && all(Y(:) == -5), 'padding must not enter the maximum');
  assert(all(ind(:) >= 1) && isequal(X(ind), Y), 'padded windows choose an element of X');
end

% Windows exactly as large as the padded extent: {size of X, pool, pad, size of Y}.
exact = {
  [3 4 5], [4 2 5], [1 0 0 0 0 0], [1 2 1]
  [3 4 5], [5 6 7], [1 1 1 1 1 1], [1 1 1]
  [1 1 1], [2 3 2], [0 1 2 0 1 0], [1 1 1]
  [2 3 4], [2 3 4], [0 0 0 0 0 0], [1 1 1]
};
for r = 1:size(exact, 1)
  [sz, pool, pad, y_size] = exact{r, :};
  X = randn(sz, 'single');
  [Y, ind] = torvane(X, 'pool', pool, 'pad', pad);
  [Y_ref, ind_ref] = ref_maxpool3d(X, pool, [2 2 2], pad);
  assert(isequal([size(Y, 1) size(Y, 2) size(Y, 3)], y_size), 'window equal to the padded extent: size of Y');
  assert(isequal(Y, Y_ref) && isequal(ind, ind_ref), 'window equal to the padded extent');
end

% An empty fourth or fifth dimension gives empty outputs of the right shape.
for sz = {[4 4 4 0], [4 4 4 2 0], [4 4 4 0 3]}
  expected = [2 2 2 sz{1}(4:end)];
  [Y, ind] = torvane(zeros(sz{1}, 'single'));
  assert(isequal(size(Y), expected) && isequal(size(ind), expected), 'empty trailing dimension');
  assert(strcmp(class(Y), 'single') && strcmp(class(ind), 'int32'), 'classes of empty outputs');
end

% 5x5x5 with the defaults: the division rounds down, and the last row,
% column and plane are never read.
X = randn(5, 5, 5, 'single');
X(5, :, :) = 1e30;
X(:, 5, :) = 1e30;
X(:, :, 5) = 1e30;
[Y, ind] = torvane(X);
[Y_ref, ind_ref] = ref_maxpool3d(X, [2 2 2], [2 2 2], zeros(1, 6));
assert(isequal(size(Y), [2 2 2]) && all(Y(:) < 1e30), 'the last row, column and plane are not read');
assert(isequal(Y, Y_ref) && isequal(ind, ind_ref), '5x5x5 with the defaults');

% The first window of a 4x4x4 X chooses the largest of X(1:2, 1:2, 1:2).
X = single(reshape(randperm(64), 4, 4, 4));
[Y, ind] = torvane(X);
corner = X(1:2, 1:2, 1:2);
[~, at] = max(corner(:));
[i1, i2, i3] = ind2sub([2 2 2], at);
assert(ind(1) == sub2ind(size(X), i1, i2, i3) && Y(1) == max(corner(:)), 'first window of 4x4x4');

% One window per slice: slice k chooses among elements 8k+1 .. 8k+8.
X = randn(2, 2, 2, 3, 2, 'single');
[Y, ind] = torvane(X);
k = reshape(0:5, 1, 1, 1, 3, 2);
assert(isequal(size(Y), [1 1 1 3 2]), 'one window per slice: size of Y');
assert(all(ind(:) >= 8 * k(:) + 1 & ind(:) <= 8 * k(:) + 8), 'index of slice k');
assert(isequal(X(ind), Y), 'one window per slice: X(ind)');

% A sixth dimension: Y keeps five, and only the first slices are pooled,
% even where later ones hold larger values.
X = randn(4, 4, 4, 2, 2, 3, 'single');
X(:, :, :, :, :, 2:end) = 1e30;
[Y, ind] = torvane(X);
[Y_ref, ind_ref] = ref_maxpool3d(X, [2 2 2], [2 2 2], zeros(1, 6));
assert(isequal(size(Y), [2 2 2 2 2]) && isequal(Y, Y_ref) && isequal(ind, ind_ref), 'sixth dimension');

disp('test_forward_edges passed');
