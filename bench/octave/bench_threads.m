function bench_threads(reps, counts)
% The layers end to end in Octave at several thread counts: P1-P3 through
% torvane, C1-C3 and D1 through torvane_conv, U1-U2 through torvane_convt,
% forward and backward. Every repetition runs each pass at each count in
% turn (TORVANE_NUM_THREADS is read at every call), so that a change in the
% machine's load meets all counts alike. Prints each count's medians and
% its speed-up over the first count.
%
%   bench_threads                 (5 repetitions; 1, 2, 4, 8 and all CPUs)
%   bench_threads(reps, counts)
  if nargin < 1
    reps = 5;
  end
  if nargin < 2
    counts = unique([1 2 4 8 nproc()]);
    counts = counts(counts <= nproc());
  end
  before = getenv('TORVANE_NUM_THREADS');
  restore = onCleanup(@() setenv('TORVANE_NUM_THREADS', before));
  printf('both layers in Octave, median of %d interleaved runs at each thread count\n', reps);
  printf('%-40s %7s %9s %9s %9s %9s\n', 'case', 'threads', 'fwd ms', 'bwd ms', 'fwd x', 'bwd x');

  [pools, convs] = bench_cases();
  for c = 1:rows(pools)
    [title, X, opts, ind, dY] = pool_case_inputs(c);
    forward = @() torvane(X, opts{:});
    backward = @() torvane(dY, ind, size(X), opts{:});
    report(title, counts, time_at_counts(reps, counts, forward, backward, 2, 1));
  end

  for c = 1:rows(convs)
    [forward, backward] = conv_passes(convs(c, :), 10 + c);
    report(convs{c, 1}, counts, time_at_counts(reps, counts, forward, backward, 1, 3));
  end
end

% Median seconds of each pass at each count: t(i, 1) forward, t(i, 2)
% backward. Each pass is called for nf or nb outputs, as a network would.
function t = time_at_counts(reps, counts, forward, backward, nf, nb)
  tf = zeros(numel(counts), reps);
  tb = zeros(numel(counts), reps);
  out = cell(1, max(nf, nb));
  for r = 1:reps
    for i = 1:numel(counts)
      setenv('TORVANE_NUM_THREADS', sprintf('%d', counts(i)));
      tic; [out{1:nf}] = forward(); tf(i, r) = toc;
      out(:) = {[]};
      tic; [out{1:nb}] = backward(); tb(i, r) = toc;
      out(:) = {[]};
    end
  end
  t = [median(tf, 2), median(tb, 2)];
end

function report(title, counts, t)
  for i = 1:numel(counts)
    if i == 1
      name = title;
    else
      name = '';
    end
    printf('%-40s %7d %9.2f %9.2f %8.2fx %8.2fx\n', name, counts(i), 1e3 * t(i, 1), 1e3 * t(i, 2), ...
           t(1, 1) / t(i, 1), t(1, 2) / t(i, 2));
  end
end
