function [dX, dF, dB] = ref_convt3d_bprop(X, F, dY, stride, pad, dilation)
% Plain reference of the transposed convolution's backward pass, in
% double, for the Y of dY's spatial size. Each term F(f, c, m) * X(y, m, n)
% of the forward sum at z = y * stride - lower pad + f * dilation carries
% dY(z, c, n) back: into dX(y, m, n) times F(f, c, m), into dF(f, c, m)
% times X(y, m, n). dB(c) is the sum of dY over every position of map c
% (reached by a term or not) and every instance.
X = double(X);
F = double(F);
dY = double(dY);
szX = [size(X, 1) size(X, 2) size(X, 3)];
szF = [size(F, 1) size(F, 2) size(F, 3)];
szY = [size(dY, 1) size(dY, 2) size(dY, 3)];
[C, M, N] = deal(size(F, 4), size(F, 5), size(X, 5));
Xs = reshape(X, prod(szX), M, N);
Fs = reshape(F, prod(szF), C, M);
dYs = reshape(dY, prod(szY), C, N);
dXs = zeros(size(Xs));
dFs = zeros(size(Fs));
terms = convt_terms(szX, szF, szY, stride, pad, dilation);
for f = 1:prod(szF)
  % The terms of one filter offset come from distinct positions of X.
  [x, z] = deal(terms(terms(:, 2) == f, 1), terms(terms(:, 2) == f, 3));
  Ff = reshape(Fs(f, :, :), C, M);
  for n = 1:N
    dXs(x, :, n) = dXs(x, :, n) + dYs(z, :, n) * Ff;
    dFs(f, :, :) = dFs(f, :, :) + reshape(dYs(z, :, n).' * Xs(x, :, n), 1, C, M);
  end
end
dX = reshape(dXs, size(X));
dF = reshape(dFs, size(F));
dB = reshape(sum(sum(dYs, 1), 3), 1, C);
end
