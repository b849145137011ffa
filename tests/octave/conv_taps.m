function [ys, xs] = conv_taps(f, szX, szY, stride, pad, dilation)
% For the 1-based filter offset f (3 numbers): along each dimension, the
% 1-based output positions ys{i} whose tap f lies inside X, and the X
% coordinates xs{i} they read there, (y - 1) * stride - lower pad +
% (f - 1) * dilation (0-based). Distinct outputs read distinct coordinates.
ys = cell(1, 3);
xs = cell(1, 3);
for i = 1:3
  x = (0:szY(i) - 1) * stride(i) - pad(2 * i - 1) + (f(i) - 1) * dilation(i);
  inside = x >= 0 & x < szX(i);
  ys{i} = find(inside);
  xs{i} = x(inside) + 1;
end
end
