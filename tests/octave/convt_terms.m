function terms = convt_terms(szX, szF, szY, stride, pad, dilation)
% Every term of the transposed convolution's sums: one row [x, f, z] of
% 1-based linear indices into the spatial positions of X, of F and of Y
% for each X position y and filter offset f whose output coordinate
% z = y * stride - lower pad + f * dilation (0-based) lies inside Y.
lo = pad([1 3 5]);
terms = zeros(0, 3);
for x = 1:prod(szX)
  [y1, y2, y3] = ind2sub(szX, x);
  for f = 1:prod(szF)
    [f1, f2, f3] = ind2sub(szF, f);
    z = ([y1 y2 y3] - 1) .* stride - lo + ([f1 f2 f3] - 1) .* dilation;  % 0-based
    if all(z >= 0 & z < szY)
      terms(end + 1, :) = [x, f, sub2ind([szY 1], z(1) + 1, z(2) + 1, z(3) + 1)];
    end
  end
end
end
