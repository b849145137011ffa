function side_by_side(command, varargin)
% The Octave half of bench/pytorch/side_by_side.py, which sends these
% commands down a pipe and reads each answer, one line, back:
%
%   side_by_side('cases', names)   one line per convolution case of
%       bench_cases named in the cell names: "name layer | size of X |
%       size of F | option value ... | flops" (flops as conv_passes counts
%       them), and sets the cases up for timing
%   side_by_side('time', name, threads)   times one forward and then one
%       backward call of the case at that many threads: "fwd_ms bwd_ms"
%
% Every answer is followed by fflush, and an error is answered with a line
% "error: message", so that the process driving this one never waits for
% a line that does not come.
  persistent passes;
  try
    switch command
      case 'cases'
        [~, convs] = bench_cases();
        short = cellfun(@strtok, convs(:, 1), 'UniformOutput', false);
        passes = struct();
        for name = varargin{1}
          c = find(strcmp(short, name{1}));
          if isempty(c)
            error('no convolution case %s in bench_cases', name{1});
          end
          [forward, backward, flops] = conv_passes(convs(c, :), c);
          passes.(name{1}) = struct('forward', forward, 'backward', backward);
          opts = convs{c, 5};
          printf('%s %s | %s | %s | %s | %.17g\n', name{1}, convs{c, 2}, num2str(convs{c, 3}), ...
                 num2str(convs{c, 4}), strjoin(cellfun(@num2str, opts, 'UniformOutput', false), ' '), flops);
        end
      case 'time'
        [name, threads] = varargin{:};
        setenv('TORVANE_NUM_THREADS', sprintf('%d', threads));
        p = passes.(name);
        tic; Y = p.forward(); tf = toc; %#ok<NASGU>
        clear Y;
        tic; [dX, dF, dB] = p.backward(); tb = toc; %#ok<ASGLU>
        clear dX dF dB;
        printf('%.6f %.6f\n', 1e3 * tf, 1e3 * tb);
      otherwise
        error('unknown command %s', command);
    end
  catch err
    printf('error: %s\n', strrep(err.message, "\n", ' '));
  end
  fflush(stdout);
end
