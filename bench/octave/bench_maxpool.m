function bench_maxpool(reps, counts)
% Host max pooling through torvane.mex in Octave, beside vectorised plain
% Octave code that computes the same Y and ind (and dX), and beside
% copy_probe, which passes the same arguments and creates the same outputs
% without computing: the host's own share of a call. Runs are interleaved
% and repeated; every figure is a median.
%
%   bench_maxpool        (7 repetitions)
%   bench_maxpool(reps)
%   bench_maxpool(reps, counts)
%
% Given thread counts, it times instead the backward passes of P1-P3 (the
% shapes of bench_cases) at each count in turn: right after a forward call,
% as in a training step, and in a loop of backward calls. Each line reads
% "P3 1 after 2.345 loop 2.123" (ms), as bench/pytorch/pool_backward.py
% prints PyTorch's, followed by the compulsory bytes (dY and ind read, dX
% written) per second.
  if nargin < 1
    reps = 7;
  end
  if nargin >= 2
    backward_at_counts(reps, counts);
    return;
  end
  cases = {
    'P1 defaults (pool 2, stride 2), X 64x64x64x16x2', [64 64 64 16 2], {}, ...
        @(X) ref_pool_disjoint(X, 2)
    'P2 pool 3, stride 2, pad 1, X 64x64x64x16x2', [64 64 64 16 2], {'pool', 3, 'stride', 2, 'pad', 1}, ...
        @(X) ref_pool_shifted(X, [3 3 3], [2 2 2], [1 1 1], [1 1 1])
    'P3 pool 3, stride 1, pad 1, X 64x64x64x8', [64 64 64 8], {'pool', 3, 'stride', 1, 'pad', 1}, ...
        @(X) ref_pool_shifted(X, [3 3 3], [1 1 1], [1 1 1], [1 1 1])
  };
  threads = getenv('TORVANE_NUM_THREADS');
  if isempty(threads)
    threads = '(unset)';
  end
  printf('host max pooling in Octave, median of %d interleaved runs, TORVANE_NUM_THREADS=%s\n', reps, threads);
  for c = 1:rows(cases)
    [title, sz, opts, ref] = cases{c, :};
    run_case(title, sz, opts, ref, reps);
  end
end

function backward_at_counts(reps, counts)
  before = getenv('TORVANE_NUM_THREADS');
  restore = onCleanup(@() setenv('TORVANE_NUM_THREADS', before));
  printf('# torvane backward in Octave, median of %d runs at each count in turn\n', reps);
  for c = 1:rows(bench_cases())
    [title, X, opts, ind, dY] = pool_case_inputs(c);
    after = zeros(numel(counts), reps);
    loop = zeros(numel(counts), reps);
    for r = 1:reps
      for i = 1:numel(counts)
        setenv('TORVANE_NUM_THREADS', sprintf('%d', counts(i)));
        [Yf, indf] = torvane(X, opts{:});
        tic; dX = torvane(dY, ind, size(X), opts{:}); after(i, r) = toc;
        clear Yf indf dX;
        dX = torvane(dY, ind, size(X), opts{:});
        clear dX;
        tic; dX = torvane(dY, ind, size(X), opts{:}); loop(i, r) = toc;
        clear dX;
      end
    end
    bytes = 8 * numel(dY) + 4 * numel(X);
    for i = 1:numel(counts)
      a = median(after(i, :));
      l = median(loop(i, :));
      printf('%s %d after %.3f loop %.3f   (%.1f / %.1f GB/s of %.1f MiB compulsory)\n', title(1:2), counts(i), ...
             1e3 * a, 1e3 * l, bytes / a / 1e9, bytes / l / 1e9, bytes / 2^20);
    end
  end
end

function run_case(title, sz, opts, ref, reps)
  % Coarse values, so that windows hold equal maxima, and a few NaN: the
  % check below then covers the tie-break and the NaN rule as well.
  randn('seed', 1);
  rand('seed', 2);
  X = single(round(4 * randn(sz)));
  X(rand(sz) < 1e-3) = NaN;
  [Y, ind] = torvane(X, opts{:});
  [Yr, indr] = ref(X);
  if ~isequal(Y, Yr) || ~isequal(ind, indr)
    error('bench_maxpool: the plain Octave forward differs from torvane (%s)', title);
  end
  dY = randn(size(Y), 'single');
  dX = torvane(dY, ind, size(X), opts{:});
  if ~isequal(dX, ref_unpool(dY, ind, size(X)))
    error('bench_maxpool: the plain Octave backward differs from torvane (%s)', title);
  end
  szY = size(Y);

  t = zeros(reps, 6);
  for r = 1:reps
    tic; [Y, ind] = torvane(X, opts{:}); t(r, 1) = toc;
    tic; [Yr, indr] = ref(X); t(r, 2) = toc;
    tic; [Yp, indp] = copy_probe(X, szY); t(r, 3) = toc;
    tic; dX = torvane(dY, ind, size(X), opts{:}); t(r, 4) = toc;
    tic; dXr = ref_unpool(dY, ind, size(X)); t(r, 5) = toc;
    tic; dXp = copy_probe(dY, ind, size(X)); t(r, 6) = toc;
    clear Yr indr Yp indp dXr dXp;
  end
  m = median(t, 1) * 1e3;
  n = numel(X);
  printf('%s\n', title);
  report('forward', m(1), m(2), m(3), n);
  report('backward', m(4), m(5), m(6), n);
end

function report(pass, torvane_ms, plain_ms, probe_ms, n)
  printf(['  %-8s torvane %8.2f ms (%6.2f ns/input) | plain Octave %8.2f ms, %5.1fx torvane', ...
          ' | host copying %7.2f ms, %4.0f%% of torvane\n'], ...
         pass, torvane_ms, torvane_ms * 1e6 / n, plain_ms, plain_ms / torvane_ms, ...
         probe_ms, 100 * probe_ms / torvane_ms);
end

% Pool p, stride p, no padding: the windows tile X, so reshaping puts each
% window in a column, elements in increasing linear index. max picks the
% first of equal maxima, so the columns are flipped to pick the last one;
% max skips NaN, and a maximum below -1e20 (or NaN: all NaN) chooses nothing.
function [Y, ind] = ref_pool_disjoint(X, p)
  sz = size(X);
  sz(end+1:5) = 1;
  y = floor(sz(1:3) / p);
  k = sz(4) * sz(5);
  W = reshape(X(1:p*y(1), 1:p*y(2), 1:p*y(3), :), p, y(1), p, y(2), p, y(3), k);
  W = reshape(permute(W, [1 3 5 2 4 6 7]), p^3, []);
  [M, f] = max(flipud(W), [], 1);
  q = p^3 - f;  % 0-based place in the window
  offset = mod(q, p) + mod(floor(q / p), p) * sz(1) + floor(q / p^2) * sz(1) * sz(2);
  corner = (0:y(1)-1)' * p + (0:y(2)-1) * p * sz(1) + reshape(0:y(3)-1, 1, 1, []) * p * sz(1) * sz(2) ...
           + reshape(0:k-1, 1, 1, 1, []) * prod(sz(1:3));
  chosen = M >= single(-1e20);
  M(~chosen) = single(-1e20);
  index = int32(corner(:)' + offset + 1);
  index(~chosen) = -42;
  Y = reshape(M, [y sz(4:5)]);
  ind = reshape(index, [y sz(4:5)]);
end

% Any pool, stride and pad: one shifted (strided) copy of the padded X per
% window position, visited in increasing linear index, each taking over
% where it is >= the best so far. Padding is NaN, which is never >=.
function [Y, ind] = ref_pool_shifted(X, p, s, lo, hi)
  sz = size(X);
  sz(end+1:5) = 1;
  y = floor((sz(1:3) + lo + hi - p) ./ s) + 1;
  inside = {lo(1) + (1:sz(1)), lo(2) + (1:sz(2)), lo(3) + (1:sz(3)), ':', ':'};
  Xp = NaN([sz(1:3) + lo + hi, sz(4:5)], 'single');
  Xp(inside{:}) = X;
  Lp = zeros(size(Xp), 'int32');
  Lp(inside{:}) = reshape(int32(1:numel(X)), size(X));
  Y = single(-1e20) * ones([y sz(4:5)], 'single');
  ind = -42 * ones([y sz(4:5)], 'int32');
  for q3 = 0:p(3)-1
    for q2 = 0:p(2)-1
      for q1 = 0:p(1)-1
        at = {q1 + 1 + s(1) * (0:y(1)-1), q2 + 1 + s(2) * (0:y(2)-1), q3 + 1 + s(3) * (0:y(3)-1), ':', ':'};
        V = Xp(at{:});
        take = V >= Y;
        Y(take) = V(take);
        L = Lp(at{:});
        ind(take) = L(take);
      end
    end
  end
end

% Backward: every dY element added into dX at its ind, in order.
function dX = ref_unpool(dY, ind, szX)
  dX = reshape(accumarray(double(ind(:)), dY(:), [prod(szX) 1]), szX);
end
