% Backward pass: routing of dY through ind into dX, with and without szX,
% against the plain reference; conservation, overlapping windows, the
% inferred size of dX and indices outside dX.
rand('state', 7);
randn('state', 7);
% The two-argument form warns on every call; that text is tested with the messages.
warning('off', 'all');

% Round trips with szX given as 3, 4 or 5 elements, row or column.
for c = 1:40
  [pool, stride, pad, smallest] = random_geometry();
  sz = [smallest + randi([0 4], 1, 3), randi(3, 1, 2)];
  X = single(randi([-2 2], sz));  % ties make windows share their choice
  opts = pool_options(pool, stride, pad);
  [Y, ind] = torvane(X, opts{:});
  dY = randn(size(Y), 'single');

  % A szX shorter than X leaves a smaller dX: the indices beyond it are skipped.
  expected_size = sz(1:3 + mod(c, 3));
  szX = expected_size;
  if mod(c, 2) == 0
    szX = szX.';
  end
  dX = torvane(dY, ind, szX, opts{:});
  dX_ref = ref_maxpool3d_bprop(dY, ind, expected_size);
  label = sprintf('round trip %d, size [%s], szX [%s]', c, num2str(sz), num2str(szX(:).'));
  assert(strcmp(class(dX), 'single'), [label ': class']);
  assert(isequal(size(dX), size(dX_ref)) && isequal(dX, dX_ref), label);
end

% Non-overlapping windows route every dY value exactly once (small
% integers keep the single-precision sums exact).
X = randn(6, 6, 6, 2, 'single');
[Y, ind] = torvane(X);
dY = single(randi([-9 9], size(Y)));
dX = torvane(dY, ind, size(X));
assert(sum(dX(:)) == sum(dY(:)), 'non-overlapping windows conserve the sum');
assert(isequal(dX(ind), dY), 'non-overlapping windows: dX(ind) is dY');

% Overlapping windows that all choose the centre of a 3x3x3 X: the centre
% receives the sum of all eight dY values, with szX and with the size
% inferred (3 again).
X = randn(3, 3, 3, 'single');
X(2, 2, 2) = 10;
[Y, ind] = torvane(X, 'pool', 2, 'stride', 1);
assert(isequal(size(ind), [2 2 2]) && all(ind(:) == 14), 'every window chooses the centre');
dY = single(reshape(1:8, 2, 2, 2));
for form = {{[3 3 3]}, {}}
  dX = torvane(dY, ind, form{1}{:}, 'pool', 2, 'stride', 1);
  expected = zeros(3, 3, 3, 'single');
  expected(2, 2, 2) = sum(dY(:));
  assert(isequal(dX, expected), 'overlapping windows add up at the centre');
end

% Without szX the size of dX is the smallest that yields size(dY) windows:
% (z - 1) * stride + pool - lower pad - higher pad. The indices still
% follow the larger X, so some of them fall outside dX and are skipped.
% {size of X, pool, stride, pad}
inferred = {
  [5 5 5],       [2 2 2], [2 2 2], [0 0 0 0 0 0]
  [7 6 5 2 3],   [3 2 2], [2 1 3], [1 1 0 1 0 0]
  [4 4 4],       [3 3 3], [1 1 1], [1 1 1 1 1 1]
  [9 3 4 1 2],   [3 3 1], [3 2 1], [0 2 1 0 0 0]
};
for r = 1:size(inferred, 1)
  [sz, pool, stride, pad] = inferred{r, :};
  X = randn(sz, 'single');
  [Y, ind] = torvane(X, 'pool', pool, 'stride', stride, 'pad', pad);
  dY = randn(size(Y), 'single');
  dX = torvane(dY, ind, 'pool', pool, 'stride', stride, 'pad', pad);
  z = [size(Y, 1) size(Y, 2) size(Y, 3)];
  x = (z - 1) .* stride + pool - pad([1 3 5]) - pad([2 4 6]);
  expected_size = [x size(Y, 4) size(Y, 5)];
  label = sprintf('inferred size for X of [%s]', num2str(sz));
  assert(isequal(size(dX), size(zeros(expected_size))), [label ': size']);
  assert(isequal(dX, ref_maxpool3d_bprop(dY, ind, expected_size)), label);
end
[Y, ind] = torvane(randn(5, 5, 5, 'single'));
dX = torvane(Y, ind);
assert(isequal(size(dX), [4 4 4]), '5x5x5 pooled with the defaults infers 4x4x4');

% Indices outside 1..numel(dX) route nothing; the others still do.
dY = single([1 2 4 8 16 32 64 128]);
ind = int32([-42 0 1 28 27 -1 intmax('int32') intmin('int32')]);
dX = torvane(dY, ind, [3 3 3]);
expected = zeros(3, 3, 3, 'single');
expected(1) = 4;
expected(27) = 16;
assert(isequal(dX, expected), 'out-of-range indices are skipped');
assert(isequal(dX, ref_maxpool3d_bprop(dY, ind, [3 3 3])), 'out-of-range indices: reference');

% Values routed to one element add up in increasing order, in single
% precision: 1e8 + 1 rounds back to 1e8, so only the last 1 survives.
dY = single([1e8 1 -1e8 1]);
dX = torvane(dY, int32([1 1 1 1]), [2 2 2]);
assert(dX(1) == 1 && isequal(dX, ref_maxpool3d_bprop(dY, int32([1 1 1 1]), [2 2 2])), 'order of the sums');

disp('test_backward passed');
