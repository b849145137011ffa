function terms = convt_terms(szX, szF, szY, stride, pad, dilation)
% Every term of the transposed convolution's sums: one row [x, f, z] of
% 1-based linear indices into the spatial positions of X, of F and of Y
% for each X position y and filter offset f whose output coordinate
% z = y * stride - lower pad + f * dilation (0-based) lies inside Y. For
% one filter offset, distinct X positions give distinct z.
[x, f] = ndgrid(1:prod(szX), 1:prod(szF));
[x, f] = deal(x(:), f(:));
[y1, y2, y3] = ind2sub(szX, x);
[f1, f2, f3] = ind2sub(szF, f);
z = ([y1 y2 y3] - 1) .* stride - pad([1 3 5]) + ([f1 f2 f3] - 1) .* dilation;  % 0-based
inside = all(z >= 0 & z < szY, 2);
z = z(inside, :) + 1;
terms = [x(inside), f(inside), sub2ind([szY 1], z(:, 1), z(:, 2), z(:, 3))];
end
