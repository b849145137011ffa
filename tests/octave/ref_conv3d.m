function Y = ref_conv3d(X, F, B, stride, pad, dilation)
% Plain reference of the forward pass, in double, written for reading, not
% for speed. stride holds 3 values, pad 6 (lower 1, higher 1, lower 2, ...),
% dilation 3 (1 when left out: the filter's taps lie dilation apart).
% Every output element is its map's bias plus the sum, over the input maps
% and the filter offsets whose X coordinate lies inside the volume, of
% filter times input; the window is not flipped and the pad adds nothing.
% The sum is taken one filter offset at a time, over all outputs at once.
if nargin < 6
  dilation = [1 1 1];
end
X = double(X);
F = double(F);
B = double(B);
[szX, szF, szY, M, N] = conv_geometry(X, F, stride, pad, dilation);
C = size(X, 4);
Y = repmat(reshape(B(1:M), 1, 1, 1, M), [szY 1 N]);
for f = 1:prod(szF)
  [f1, f2, f3] = ind2sub(szF, f);
  [ys, xs] = conv_taps([f1 f2 f3], szX, szY, stride, pad, dilation);
  weights = reshape(F(f1, f2, f3, :, :), C, M);
  reach = cellfun(@numel, ys);   % the outputs the tap reaches, per dimension
  for n = 1:N
    patch = reshape(X(xs{:}, :, n), prod(reach), C);   % the tap's inputs, by position and map
    Y(ys{:}, :, n) = Y(ys{:}, :, n) + reshape(patch * weights, [reach M]);
  end
end
end
