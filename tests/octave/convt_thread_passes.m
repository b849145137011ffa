% Forward and backward passes of torvane_convt and torvane_conv on fixed
% inputs, each backward pass with a dY of small integers.
function out = convt_thread_passes(X, F, B, convt_opts, Xc, Fc, Bc, conv_opts)
  Y = torvane_convt(X, F, B, convt_opts{:});
  dY = single(reshape(mod(1:numel(Y), 7) - 3, size(Y)));
  [dX, dF, dB] = torvane_convt(X, F, B, dY, convt_opts{:});
  Yc = torvane_conv(Xc, Fc, Bc, conv_opts{:});
  dYc = single(reshape(mod(1:numel(Yc), 5) - 2, size(Yc)) / 4);
  [dXc, dFc, dBc] = torvane_conv(Xc, Fc, Bc, dYc, conv_opts{:});
  out = {Y, dX, dF, dB, Yc, dXc, dFc, dBc};
end
