function bench_kinds(kind, reps)
% End-to-end times in Octave of the module kind on the path ('mex': the
% MEX files, 'oct': the Octave-native modules) on the pooling cases P1-P3
% and the convolution cases C1-C3, U1-U2 and D1, forward and backward, and
% the rise of the session's peak memory over one convolution forward of a
% 96^3 x 16 volume. Prints one line per figure, "kind case pass milliseconds" and
% "kind peak MiB", for bench/run_octave_kinds.sh to set side by side.
%
%   bench_kinds(kind)        (7 repetitions; every time is a median)
%   bench_kinds(kind, reps)
  if nargin < 2
    reps = 7;
  end
  [pools, convs] = bench_cases();
  randn('seed', 1);
  for c = 1:rows(pools)
    [title, sz, opts] = pools{c, :};
    name = strtok(title);
    X = randn(sz, 'single');
    [Y, ind] = torvane(X, opts{:});
    dY = randn(size(Y), 'single');
    t = zeros(reps, 2);
    for r = 1:reps
      clear Y ind dX;
      tic; [Y, ind] = torvane(X, opts{:}); t(r, 1) = toc;
      tic; dX = torvane(dY, ind, size(X), opts{:}); t(r, 2) = toc;
    end
    report(kind, name, median(t, 1));
  end
  for c = 1:rows(convs)
    [forward, backward, ~, name] = conv_passes(convs(c, :), 1);
    t = zeros(reps, 2);
    for r = 1:reps
      clear Y dX dF dB;
      tic; Y = forward(); t(r, 1) = toc; %#ok<NASGU>
      tic; [dX, dF, dB] = backward(); t(r, 2) = toc; %#ok<ASGLU>
    end
    report(kind, name, median(t, 1));
  end
  clear X F B Y dY dX dF dB;
  printf('%s peak %.1f\n', kind, conv_peak_rise() / 2^20);
end

function report(kind, name, t)
  printf('%s %s forward %.3f\n', kind, name, 1e3 * t(1));
  printf('%s %s backward %.3f\n', kind, name, 1e3 * t(2));
end

% The rise of the peak resident memory over Y = torvane_conv(X, F, B,
% 'pad', 1) with X 96^3 x 16, F 3x3x3x16x16, the inputs already resident.
function rise = conv_peak_rise()
  X = randn(96, 96, 96, 16, 'single');
  F = randn(3, 3, 3, 16, 16, 'single');
  B = zeros(1, 16, 'single');
  Y = torvane_conv(X, F, B, 'pad', 1);
  clear Y;
  fid = fopen('/proc/self/clear_refs', 'w');
  fprintf(fid, '5');
  fclose(fid);
  before = status_kib('VmRSS');
  Y = torvane_conv(X, F, B, 'pad', 1); %#ok<NASGU>
  rise = 1024 * (status_kib('VmHWM') - before);
end

function kib = status_kib(field)
  kib = str2double(regexp(fileread('/proc/self/status'), [field ':\s*(\d+) kB'], 'tokens', 'once'){1});
end
