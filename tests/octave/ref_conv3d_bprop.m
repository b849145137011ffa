function [dX, dF, dB] = ref_conv3d_bprop(X, F, dY, stride, pad, dilation)
% Plain reference of the backward pass, in double. Each output gradient
% dY(y, m, n) flows back along the terms of the forward sum it came from:
% into dX at the X coordinates of the taps of window y (times the filter),
% into dF at the filter offsets (times X), and into dB(m). Taps in the pad
% receive nothing; dF and dB add up over all instances. dilation is 1 when
% left out. The terms are taken one filter offset at a time.
if nargin < 6
  dilation = [1 1 1];
end
X = double(X);
F = double(F);
dY = double(dY);
[szX, szF, szY, M, N] = conv_geometry(X, F, stride, pad, dilation);
C = size(X, 4);
dX = zeros(size(X));
dF = zeros(size(F));
dB = reshape(sum(reshape(permute(dY, [1 2 3 5 4]), [], M), 1), 1, M);
for f = 1:prod(szF)
  [f1, f2, f3] = ind2sub(szF, f);
  [ys, xs] = conv_taps([f1 f2 f3], szX, szY, stride, pad, dilation);
  weights = reshape(F(f1, f2, f3, :, :), C, M);
  reach = cellfun(@numel, ys);   % the outputs the tap reaches, per dimension
  for n = 1:N
    g = reshape(dY(ys{:}, :, n), prod(reach), M);        % gradients of the outputs the tap reaches
    patch = reshape(X(xs{:}, :, n), prod(reach), C);
    dX(xs{:}, :, n) = dX(xs{:}, :, n) + reshape(g * weights.', [reach C]);
    dF(f1, f2, f3, :, :) = dF(f1, f2, f3, :, :) + reshape(patch.' * g, 1, 1, 1, C, M);
  end
end
end
