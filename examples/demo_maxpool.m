function demo_maxpool()
% Pools a batch of random 3-D feature maps with torvane, forward and
% backward, checks that the gradient travels back through ind to the
% chosen elements, and reports sizes and timings. Any failed check ends
% the demo with an error.
randn('state', 0);
rand('state', 0);
X = randn(32, 32, 32, 8, 2, 'single');
fprintf('torvane: 3-D max pooling of X, %s single (%d elements)\n', size_text(size(X)), numel(X));

% {title, options, pool, stride, pad per side}
setups = {
  'defaults: pool 2, stride 2, no padding', {},                                 2, 2, 0
  'pool 3, stride 1, pad 1',                {'pool', 3, 'stride', 1, 'pad', 1}, 3, 1, 1
};
for s = 1:size(setups, 1)
  [name, opts, pool, stride, pad] = setups{s, :};
  fprintf('\n%s\n', name);

  [Y, ind] = torvane(X, opts{:});
  forward_time = best_time(@() pool_forward(X, opts));
  expected = [floor(([size(X, 1) size(X, 2) size(X, 3)] + 2 * pad - pool) / stride) + 1, size(X, 4), size(X, 5)];
  check(isequal(size(Y), expected), 'size of Y');
  check(isa(Y, 'single') && isa(ind, 'int32') && isequal(size(ind), size(Y)), 'classes and size of ind');
  check(all(ind(:) >= 1) && isequal(X(ind), Y), 'X(ind) equals Y');
  fprintf('  forward   Y and ind %-14s %8.2f ms\n', size_text(size(Y)), 1e3 * forward_time);

  % Small integers keep every single-precision sum exact.
  dY = single(randi([-4 4], size(Y)));
  dX = torvane(dY, ind, size(X), opts{:});
  backward_time = best_time(@() torvane(dY, ind, size(X), opts{:}));
  check(isequal(size(dX), size(X)) && isa(dX, 'single'), 'size and class of dX');
  check(sum(dX(:)) == sum(dY(:)), 'sum(dX) equals sum(dY)');
  routed = accumarray(double(ind(:)), double(dY(:)), [numel(X) 1]);
  check(isequal(double(dX(:)), routed), 'dX holds dY added up at ind');
  if stride >= pool  % windows do not overlap: each element is chosen at most once
    check(isequal(dX(ind), dY), 'dX(ind) equals dY');
  end
  fprintf('  backward  dX        %-14s %8.2f ms\n', size_text(size(dX)), 1e3 * backward_time);
  fprintf('  checks    X(ind) == Y, dX == dY routed through ind, sum(dX) == sum(dY): ok\n');
end
fprintf('\nAll checks passed.\n');
end

function [Y, ind] = pool_forward(X, opts)
[Y, ind] = torvane(X, opts{:});
end

function t = best_time(run)
% Best of a few runs, so that one slow run does not dominate the report.
t = Inf;
for r = 1:5
  start = tic;
  result = run(); %#ok<NASGU> one output, so that torvane sees a backward call
  t = min(t, toc(start));
end
end

function check(ok, what)
if ~ok
  error('demo_maxpool: check failed: %s', what);
end
end

function text = size_text(sz)
text = sprintf('%dx', sz);
text = text(1:end - 1);
end
