% Both modules on the host at several thread counts: the same bits as on
% one thread, forward and backward, with ties, NaN, pads, strides and an
% ind pointing into other slices; TORVANE_NUM_THREADS read at every call
% (a value that is not a positive integer is ignored); the BLAS's thread
% setting the same after a call as before, also after an error; and the
% modules cleared from memory between calls while their workers exist.
rand('state', 3);
old_env = getenv('TORVANE_NUM_THREADS');
counts = unique([1 2 3 7 nproc()]);

X = single(randi([-3 3], 61, 47, 39, 4, 3) / 2);
X(1:53:end) = NaN;
pool_opts = {'pool', [3 2 3], 'stride', [1 2 2], 'pad', [1 1 0 1 1 0]};
Xc = single(randn(20, 18, 17, 5, 3));
Xc(7:301:end) = NaN;
F = single(randn(3, 3, 3, 5, 7));
B = single(randn(1, 7));
conv_opts = {'stride', [1 2 1], 'pad', [1 1 0 1 2 0]};

% Unset, the count is the BLAS's setting: a threaded pass at 4 starts 3
% workers beside the calling thread (the first threaded call of the session).
if blas_threads_probe() > 0
  unsetenv('TORVANE_NUM_THREADS');
  before = blas_threads_probe();
  blas_threads_probe(4);
  Yc = torvane_conv(Xc, F, B, conv_opts{:});
  assert(torvane_workers() == 3, sprintf('%d workers at the BLAS''s setting of 4', torvane_workers()));
  assert(blas_threads_probe() == 4, 'the BLAS''s setting changed');
  blas_threads_probe(before);
end

setenv('TORVANE_NUM_THREADS', '1');
one = thread_passes(X, pool_opts, Xc, F, B, conv_opts);
names = {'Y', 'ind', 'dX', 'dX from a foreign ind', 'conv Y', 'conv dX', 'conv dF', 'conv dB'};
for t = [counts, -1]
  if t < 0
    value = 'four';   % ignored: the default applies
  else
    value = sprintf('%d', t);
  end
  setenv('TORVANE_NUM_THREADS', value);
  many = thread_passes(X, pool_opts, Xc, F, B, conv_opts);
  for i = 1:numel(one)
    assert(same_bits(one{i}, many{i}), sprintf('%s at TORVANE_NUM_THREADS=%s differs from one thread', names{i}, value));
  end
end

% The BLAS's thread setting around the calls, where the BLAS is OpenBLAS.
setenv('TORVANE_NUM_THREADS', '4');
if blas_threads_probe() > 0
  before = blas_threads_probe();
  for setting = [1 3 5]
    blas_threads_probe(setting);
    thread_passes(X, pool_opts, Xc, F, B, conv_opts);
    assert(blas_threads_probe() == setting, sprintf('BLAS setting %d changed by a call', setting));
    try
      [~, ~, ~] = torvane_conv(Xc, F, B, single(ones(2, 2, 2)), conv_opts{:});
      error('no error');
    catch err
      assert(~isempty(strfind(err.message, 'inconsistent')), err.message);
    end
    assert(blas_threads_probe() == setting, sprintf('BLAS setting %d changed by a failed call', setting));
  end
  blas_threads_probe(before);
end

% Clearing the modules while their workers wait: every round runs threaded
% passes and clears both, which unloads the files and ends their workers.
% Each module has a pool of its own, of at most max(counts) - 1 workers.
most = 2 * (max(counts) - 1);
for round = 1:15
  setenv('TORVANE_NUM_THREADS', sprintf('%d', 1 + mod(round, 5)));
  again = thread_passes(X, pool_opts, Xc, F, B, conv_opts);
  assert(same_bits(again{3}, one{3}) && same_bits(again{7}, one{7}), sprintf('round %d', round));
  assert(torvane_workers() <= most, sprintf('round %d: %d workers', round, torvane_workers()));
  assert(round > 1 || torvane_workers() > 0, 'no worker seen after threaded passes');
  if mod(round, 3) == 0
    clear functions;
  else
    clear torvane torvane_conv;
  end
  assert(torvane_workers() == 0, sprintf('round %d: %d workers left after clearing both modules', round, torvane_workers()));
end

if isempty(old_env)
  unsetenv('TORVANE_NUM_THREADS');
else
  setenv('TORVANE_NUM_THREADS', old_env);
end
disp('test_threads passed');
