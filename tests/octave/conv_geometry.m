function [szX, szF, szY, M, N] = conv_geometry(X, F, stride, pad)
% Spatial sizes of X and F, the spatial size of the output
% floor((X + lower pad + higher pad - F) / stride) + 1, the number of
% output maps M = size(F,5) and of instances N = size(X,5).
szX = [size(X, 1) size(X, 2) size(X, 3)];
szF = [size(F, 1) size(F, 2) size(F, 3)];
padded = szX + pad([1 3 5]) + pad([2 4 6]);
szY = floor((padded - szF) ./ stride) + 1;
M = size(F, 5);
N = size(X, 5);
end
