% Forward and backward passes of torvane_convt (with each set of options
% in convt_opts, a cell of them) and of torvane_conv on fixed inputs, each
% backward pass with a dY of small integers.
function out = convt_thread_passes(X, F, B, convt_opts, Xc, Fc, Bc, conv_opts)
  out = {};
  for k = 1:numel(convt_opts)
    Y = torvane_convt(X, F, B, convt_opts{k}{:});
    dY = single(reshape(mod(1:numel(Y), 7) - 3, size(Y)));
    [dX, dF, dB] = torvane_convt(X, F, B, dY, convt_opts{k}{:});
    out = [out {Y, dX, dF, dB}];
  end
  Yc = torvane_conv(Xc, Fc, Bc, conv_opts{:});
  dYc = single(reshape(mod(1:numel(Yc), 5) - 2, size(Yc)) / 4);
  [dXc, dFc, dBc] = torvane_conv(Xc, Fc, Bc, dYc, conv_opts{:});
  out = [out {Yc, dXc, dFc, dBc}];
end
