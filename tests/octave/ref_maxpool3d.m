function [Y, ind] = ref_maxpool3d(X, pool, stride, pad)
% Plain reference of the forward pass, written for reading, not for speed.
% pool and stride hold 3 values, pad 6 (lower 1, higher 1, lower 2, ...).
% Every output element walks its window with explicit bounds checks;
% positions in the padding contribute nothing.
x1 = size(X, 1);
x2 = size(X, 2);
x3 = size(X, 3);
lo = pad([1 3 5]);
hi = pad([2 4 6]);
y1 = floor((x1 + lo(1) + hi(1) - pool(1)) / stride(1)) + 1;
y2 = floor((x2 + lo(2) + hi(2) - pool(2)) / stride(2)) + 1;
y3 = floor((x3 + lo(3) + hi(3) - pool(3)) / stride(3)) + 1;
% Only the first size(X,4)*size(X,5) slices are pooled, also for a 6-D X.
slices = size(X, 4) * size(X, 5);
volume = x1 * x2 * x3;

Y = zeros(y1, y2, y3, slices, 'single');
ind = zeros(y1, y2, y3, slices, 'int32');
for k = 0:slices - 1
  for o3 = 0:y3 - 1
    for o2 = 0:y2 - 1
      for o1 = 0:y1 - 1
        best = single(-1e20);
        best_index = -43;
        for q3 = 0:pool(3) - 1
          for q2 = 0:pool(2) - 1
            for q1 = 0:pool(1) - 1
              i1 = o1 * stride(1) - lo(1) + q1;
              i2 = o2 * stride(2) - lo(2) + q2;
              i3 = o3 * stride(3) - lo(3) + q3;
              if i1 < 0 || i1 >= x1 || i2 < 0 || i2 >= x2 || i3 < 0 || i3 >= x3
                continue;
              end
              linear = i1 + i2 * x1 + i3 * x1 * x2 + k * volume;
              v = X(linear + 1);
              if v >= best  % false for NaN; equal values: the later one wins
                best = v;
                best_index = linear;
              end
            end
          end
        end
        Y(o1 + 1, o2 + 1, o3 + 1, k + 1) = best;
        ind(o1 + 1, o2 + 1, o3 + 1, k + 1) = best_index + 1;
      end
    end
  end
end
out_size = [y1 y2 y3 size(X, 4) size(X, 5)];
Y = reshape(Y, out_size);
ind = reshape(ind, out_size);
end
