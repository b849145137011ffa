function repeat_pass(name, pass, threads, seconds)
% Calls one pass ('forward' or 'backward') of the convolution case NAME of
% bench_cases at THREADS threads again and again for about SECONDS
% seconds, for a sampling profiler to watch, and prints the median time of
% a call and the process's CPU time over the loop's time (the cores kept
% busy, the BLAS's idle threads included). For example:
%
%   perf record -e cpu-clock -g -- octave-cli -q --no-history --eval \
%     "addpath('build/modules/mex'); addpath('bench/octave'); repeat_pass('U1', 'forward', 15, 10)"
  [~, convs] = bench_cases();
  c = find(strcmp(cellfun(@strtok, convs(:, 1), 'UniformOutput', false), name));
  if isempty(c)
    error('no convolution case %s in bench_cases', name);
  end
  [forward, backward] = conv_passes(convs(c, :), c);
  setenv('TORVANE_NUM_THREADS', sprintf('%d', threads));
  t = [];
  cpu = cputime();
  start = tic;
  while toc(start) < seconds
    if strcmp(pass, 'forward')
      tic; Y = forward(); t(end + 1) = toc; %#ok<AGROW,NASGU>
      clear Y;
    else
      tic; [dX, dF, dB] = backward(); t(end + 1) = toc; %#ok<AGROW,ASGLU>
      clear dX dF dB;
    end
  end
  busy = (cputime() - cpu) / toc(start);
  printf('%s %s at %d threads: %d calls, median %.3f ms, %.1f cores busy\n', name, pass, threads, numel(t), ...
         1e3 * median(t), busy);
end
