function [title, X, opts, ind, dY] = pool_case_inputs(c)
% The inputs of pooling benchmark case c of bench_cases: its title, a seeded
% random X, the options, the ind of a forward pass and a random dY.
  pools = bench_cases();
  [title, xs, opts] = pools{c, :};
  randn('seed', c);
  X = randn(xs, 'single');
  [Y, ind] = torvane(X, opts{:});
  dY = randn(size(Y), 'single');
end
