function dX = ref_maxpool3d_bprop(dY, ind, szX)
% Plain reference of the backward pass: a zero dX of size szX receives
% dY(i) at ind(i), in increasing i, in single precision. Indices outside
% 1..numel(dX) route nothing.
dX = zeros(szX, 'single');
for i = 1:numel(dY)
  j = double(ind(i));
  if j >= 1 && j <= numel(dX)
    dX(j) = dX(j) + dY(i);
  end
end
end
