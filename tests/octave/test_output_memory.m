function test_output_memory(kind)
% How much a large forward pass raises the session's peak resident memory,
% with its inputs already resident: by about its output for an
% Octave-native module ('oct'), which reads its input in place, creates the
% output as an Octave array and returns it as it is (a copy of X or of Y
% would add as much again: both are 16 MiB); by about twice its output for
% a MEX file ('mex'), whose output Debian's Octave copies on return. The
% second case shows that the measurement sees a copy where there is one.
  X = randn(64, 64, 64, 16, 'single');
  F = randn(3, 3, 3, 16, 16, 'single');
  B = randn(1, 16, 'single');
  Y = torvane_conv(X, F, B, 'pad', 1);  % the module loaded, its first call made
  out_bytes = 4 * numel(Y);
  clear Y;
  scratch = 4 * 2^20;  % the convolution matrix's block and what the call itself needs
  for attempt = 1:3  % another session's burst of paging can spoil one measurement
    before = reset_peak();
    Y = torvane_conv(X, F, B, 'pad', 1);
    growth = peak() - before;
    clear Y;
    if strcmp(kind, 'oct')
      ok = growth < out_bytes + scratch;
    else
      ok = growth > 1.75 * out_bytes;
    end
    printf('%s: peak grew by %.1f MiB for an output of %.1f MiB\n', kind, growth / 2^20, out_bytes / 2^20);
    if ok
      disp('test_output_memory passed');
      return;
    end
  end
  error('FAILED: %s: the peak grew by %.1f MiB for an output of %.1f MiB', kind, growth / 2^20, out_bytes / 2^20);
end

% Resets the peak resident size to the current one and answers it in bytes.
function rss = reset_peak()
  fid = fopen('/proc/self/clear_refs', 'w');
  fprintf(fid, '5');
  fclose(fid);
  rss = status_bytes('VmRSS');
end

function hwm = peak()
  hwm = status_bytes('VmHWM');
end

function bytes = status_bytes(field)
  text = fileread('/proc/self/status');
  kib = str2double(regexp(text, [field ':\s*(\d+) kB'], 'tokens', 'once'){1});
  bytes = kib * 1024;
end
