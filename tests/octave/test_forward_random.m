% Forward pass against the plain reference on seeded random cases: shapes
% of 3 to 6 dimensions, pool, stride and (asymmetric) pad in every
% accepted spelling, and values with ties, NaN and -Inf. Y and ind must
% agree exactly.
rand('state', 20240611);
randn('state', 20240611);

for c = 1:100
  [pool, stride, pad, smallest] = random_geometry();
  % Small enough for the reference, yet at least as large as one window.
  spatial = smallest + randi([0 5], 1, 3);
  trailing = randi(3, 1, randi([0 3]));
  sz = [spatial trailing];

  switch mod(c, 3)
    case 0  % few distinct values: many ties
      X = single(randi([-2 2], sz));
    case 1
      X = randn(sz, 'single');
    otherwise  % numbers mixed with NaN and -Inf
      X = randn(sz, 'single');
      X(rand(size(X)) < 0.3) = NaN;
      X(rand(size(X)) < 0.1) = -Inf;
  end

  opts = pool_options(pool, stride, pad);
  [Y, ind] = torvane(X, opts{:});
  [Y_ref, ind_ref] = ref_maxpool3d(X, pool, stride, pad);

  label = sprintf('case %d: size [%s], pool [%s], stride [%s], pad [%s]', c, ...
                  num2str(sz), num2str(pool), num2str(stride), num2str(pad));
  assert(strcmp(class(Y), 'single') && strcmp(class(ind), 'int32'), [label ': classes']);
  assert(isequal(size(Y), size(Y_ref)), [label ': size of Y']);
  assert(isequal(Y, Y_ref), [label ': Y']);
  assert(isequal(ind, ind_ref), [label ': ind']);
  chosen = ind > 0;
  assert(isequal(X(ind(chosen)), Y(chosen)), [label ': X(ind) differs from Y']);
end

disp('test_forward_random passed');
