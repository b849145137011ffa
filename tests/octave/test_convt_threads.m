% torvane_convt, and torvane_conv with dilated filters, on the host at
% several thread counts: the same bits as on one thread, forward and
% backward, with NaN, asymmetric pads, strides or stride 1, dilations and
% an extra output size. The shapes are large enough for several blocks of the
% convolution matrix, so the calls do run on several threads.
old_env = getenv('TORVANE_NUM_THREADS');
counts = unique([2 3 7 nproc()]);
randn('state', 19);

X = randn(14, 13, 12, 4, 2, 'single');
X(5:401:end) = NaN;
F = randn(3, 3, 3, 5, 4, 'single');
B = randn(1, 5, 'single');
% Strided, and at stride 1, where each output gathers its terms from X
% (with pads beyond the filter's reach along dimension 3).
convt_opts = {{'stride', [2 1 2], 'pad', [1 0 2 1 0 1], 'dilation', [2 1 3], 'outsize', [31 12 28]}, ...
              {'pad', [1 2 0 1 5 1], 'dilation', [2 1 1]}};
Xc = randn(20, 18, 17, 5, 3, 'single');
Xc(7:301:end) = NaN;
Fc = randn(3, 3, 3, 5, 7, 'single');
Bc = randn(1, 7, 'single');
conv_opts = {'stride', [1 2 1], 'pad', [1 2 0 1 2 0], 'dilation', [2 3 1]};

setenv('TORVANE_NUM_THREADS', '1');
one = convt_thread_passes(X, F, B, convt_opts, Xc, Fc, Bc, conv_opts);
names = {'strided convt Y', 'strided convt dX', 'strided convt dF', 'strided convt dB', ...
         'convt Y', 'convt dX', 'convt dF', 'convt dB', 'conv Y', 'conv dX', 'conv dF', 'conv dB'};
for t = counts
  setenv('TORVANE_NUM_THREADS', sprintf('%d', t));
  many = convt_thread_passes(X, F, B, convt_opts, Xc, Fc, Bc, conv_opts);
  for i = 1:numel(one)
    assert(same_bits(one{i}, many{i}), sprintf('%s at %d threads differs from one thread', names{i}, t));
  end
  assert(torvane_workers() > 0, sprintf('no worker seen after passes at %d threads', t));
end

if isempty(old_env)
  unsetenv('TORVANE_NUM_THREADS');
else
  setenv('TORVANE_NUM_THREADS', old_env);
end
disp('test_convt_threads passed');
