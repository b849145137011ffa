function [szX, szF, szY, C, N] = convt_geometry(X, F, stride, pad, dilation, extra)
% Sizes of the transposed convolution: the spatial sizes of X and F, the
% spatial size of Y, (X - 1) * stride - lower pad - higher pad +
% dilation * (F - 1) + 1 + extra (extra, 0 <= extra < stride, is what the
% option outsize adds; 0 when left out), the number of output maps
% C = size(F,4) and of instances N = size(X,5).
if nargin < 6
  extra = [0 0 0];
end
szX = [size(X, 1) size(X, 2) size(X, 3)];
szF = [size(F, 1) size(F, 2) size(F, 3)];
szY = (szX - 1) .* stride - pad([1 3 5]) - pad([2 4 6]) + dilation .* (szF - 1) + 1 + extra;
C = size(F, 4);
N = size(X, 5);
end
