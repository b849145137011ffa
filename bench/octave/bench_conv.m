function bench_conv(reps)
% Host convolution through torvane_conv and torvane_convt in Octave,
% forward and backward, at the layer shapes of bench_cases, beside a
% 4096^3 single-precision product of Octave's own BLAS in the same run: the
% rate the products could reach.
% Every figure is a median of repeated runs.
%
%   bench_conv        (5 repetitions)
%   bench_conv(reps)
  if nargin < 1
    reps = 5;
  end
  threads = getenv('OPENBLAS_NUM_THREADS');
  if isempty(threads)
    threads = '(unset)';
  end
  A = randn(4096, 'single');
  B = randn(4096, 'single');
  C = A * B; %#ok<NASGU>
  t = zeros(1, min(reps, 3));
  for r = 1:numel(t)
    tic; C = A * B; t(r) = toc; %#ok<NASGU>
  end
  peak = 2 * 4096^3 / median(t) / 1e9;
  clear A B C
  own = getenv('TORVANE_NUM_THREADS');
  if isempty(own)
    own = '(unset)';
  end
  printf('host convolution in Octave, median of %d runs, TORVANE_NUM_THREADS=%s, OPENBLAS_NUM_THREADS=%s\n', ...
         reps, own, threads);
  printf('single 4096^3 product: %.1f GFLOP/s\n', peak);
  printf('%-40s %9s %9s %9s %9s %10s %9s\n', 'layer', 'fwd ms', 'fwd GF/s', 'bwd ms', 'bwd GF/s', ...
         'f+b GF/s', 'of sgemm');
  [~, cases] = bench_cases();
  for c = 1:rows(cases)
    [forward, backward, flops] = conv_passes(cases(c, :), c);
    tf = zeros(1, reps);
    tb = zeros(1, reps);
    for r = 1:reps
      clear Y dX dF dB;
      tic; Y = forward(); tf(r) = toc; %#ok<NASGU>
      tic; [dX, dF, dB] = backward(); tb(r) = toc; %#ok<ASGLU>
    end
    f = median(tf);
    b = median(tb);
    both = 3 * flops / (f + b) / 1e9;
    printf('%-40s %9.2f %9.1f %9.2f %9.1f %10.1f %8.0f%%\n', cases{c, 1}, 1e3 * f, flops / f / 1e9, ...
           1e3 * b, 2 * flops / b / 1e9, both, 100 * both / peak);
  end
end
