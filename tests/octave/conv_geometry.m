function [szX, szF, szY, M, N] = conv_geometry(X, F, stride, pad, dilation)
% Spatial sizes of X and F, the spatial size of the output
% floor((X + lower pad + higher pad - dilation * (F - 1) - 1) / stride) + 1,
% the number of output maps M = size(F,5) and of instances N = size(X,5).
% dilation (3 values) is 1 when left out.
if nargin < 5
  dilation = [1 1 1];
end
szX = [size(X, 1) size(X, 2) size(X, 3)];
szF = [size(F, 1) size(F, 2) size(F, 3)];
padded = szX + pad([1 3 5]) + pad([2 4 6]);
szY = floor((padded - dilation .* (szF - 1) - 1) ./ stride) + 1;
M = size(F, 5);
N = size(X, 5);
end
