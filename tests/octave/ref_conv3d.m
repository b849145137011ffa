function Y = ref_conv3d(X, F, B, stride, pad, dilation)
% Plain reference of the forward pass, in double, written for reading, not
% for speed. stride holds 3 values, pad 6 (lower 1, higher 1, lower 2, ...),
% dilation 3 (1 when left out: the filter's taps lie dilation apart).
% Every output element is its map's bias plus the sum, over the input maps
% and the filter offsets whose X coordinate lies inside the volume, of
% filter times input; the window is not flipped and the pad adds nothing.
if nargin < 6
  dilation = [1 1 1];
end
X = double(X);
F = double(F);
B = double(B);
[szX, szF, szY, M, N] = conv_geometry(X, F, stride, pad, dilation);
d = dilation;
Y = zeros([szY M N]);
if M == 0
  return;  % no output maps: nothing to sum
end
for n = 1:N
  for y3 = 1:szY(3)
    for y2 = 1:szY(2)
      for y1 = 1:szY(1)
        [from, upto, f_from, f_upto] = conv_window([y1 y2 y3], szX, szF, stride, pad, d);
        patch = X(from(1):d(1):upto(1), from(2):d(2):upto(2), from(3):d(3):upto(3), :, n);
        weights = F(f_from(1):f_upto(1), f_from(2):f_upto(2), f_from(3):f_upto(3), :, :);
        % sum over window offsets and input maps, one sum per output map
        products = reshape(patch, [], 1) .* reshape(weights, [], M);
        Y(y1, y2, y3, :, n) = B(1:M) + sum(products, 1);
      end
    end
  end
end
end
