% Every host pass of both modules on fixed inputs: pooling forward,
% backward with the forward's ind and with an ind made foreign (indices
% into other slices, repeated, -42), convolution forward and backward.
function out = thread_passes(X, pool_opts, Xc, F, B, conv_opts)
  [Y, ind] = torvane(X, pool_opts{:});
  dY = single(reshape(mod(1:numel(Y), 7) - 3, size(Y)));
  dX = torvane(dY, ind, size(X), pool_opts{:});
  foreign = ind;
  foreign(1:11:end) = mod(foreign(1:11:end) + numel(X) / 2, numel(X)) + 1;
  foreign(2:17:end) = foreign(5);  % one element chosen over and over
  foreign(3:1001:end) = -42;
  dXf = torvane(dY, foreign, size(X), pool_opts{:});
  Yc = torvane_conv(Xc, F, B, conv_opts{:});
  dYc = single(reshape(mod(1:numel(Yc), 5) - 2, size(Yc)) / 4);
  [dXc, dF, dB] = torvane_conv(Xc, F, B, dYc, conv_opts{:});
  out = {Y, ind, dX, dXf, Yc, dXc, dF, dB};
end
