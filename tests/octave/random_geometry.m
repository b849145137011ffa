function [pool, stride, pad, smallest] = random_geometry()
% Random pool and stride of 1 to 3 per dimension, and pads (asymmetric)
% whose sum stays below the pool. smallest is the least size of X, per
% dimension, that holds one window.
pool = randi(3, 1, 3);
stride = randi(3, 1, 3);
lo = arrayfun(@(p) randi(p) - 1, pool);
hi = arrayfun(@(p, l) randi(p - l) - 1, pool, lo);
pad = reshape([lo; hi], 1, 6);
smallest = max(1, pool - lo - hi);
end
