function Y = ref_convt3d(X, F, B, stride, pad, dilation, szY)
% Plain reference of the transposed convolution's forward pass, in double:
% Y (spatial size szY, C = size(F,4) maps) starts as the bias of each map;
% every X position y of map m and instance n then adds F(f, c, m) * X(y, m, n)
% to Y(y * stride - lower pad + f * dilation, c, n) for every filter offset
% f and output map c; terms that fall outside Y are dropped.
X = double(X);
F = double(F);
B = double(B);
szX = [size(X, 1) size(X, 2) size(X, 3)];
szF = [size(F, 1) size(F, 2) size(F, 3)];
[C, M, N] = deal(size(F, 4), size(F, 5), size(X, 5));
Xs = reshape(X, prod(szX), M, N);    % positions by maps by instances
Fs = reshape(F, prod(szF), C, M);    % offsets by output maps by input maps
Ys = repmat(reshape(B(1:C), 1, C), [prod(szY), 1, N]);
terms = convt_terms(szX, szF, szY, stride, pad, dilation);
for f = 1:prod(szF)
  % The terms of one filter offset reach distinct positions of Y.
  [x, z] = deal(terms(terms(:, 2) == f, 1), terms(terms(:, 2) == f, 3));
  Ff = reshape(Fs(f, :, :), C, M);
  for n = 1:N
    Ys(z, :, n) = Ys(z, :, n) + Xs(x, :, n) * Ff.';
  end
end
Y = reshape(Ys, [szY C N]);
end
