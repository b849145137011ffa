function [dX, dF, dB] = ref_conv3d_bprop(X, F, dY, stride, pad, dilation)
% Plain reference of the backward pass, in double. Each output gradient
% dY(y, m, n) flows back along the terms of the forward sum it came from:
% into dX at the X coordinates of the taps of window y (times the filter),
% into dF at the filter offsets (times X), and into dB(m). Taps in the pad
% receive nothing; dF and dB add up over all instances. dilation is 1 when
% left out.
if nargin < 6
  dilation = [1 1 1];
end
X = double(X);
F = double(F);
dY = double(dY);
[szX, szF, szY, M, N] = conv_geometry(X, F, stride, pad, dilation);
d = dilation;
dX = zeros(size(X));
dF = zeros(size(F));
dB = zeros(1, M);
for n = 1:N
  for y3 = 1:szY(3)
    for y2 = 1:szY(2)
      for y1 = 1:szY(1)
        [from, upto, f_from, f_upto] = conv_window([y1 y2 y3], szX, szF, stride, pad, d);
        xs = {from(1):d(1):upto(1), from(2):d(2):upto(2), from(3):d(3):upto(3), ':', n};
        fs = {f_from(1):f_upto(1), f_from(2):f_upto(2), f_from(3):f_upto(3), ':'};
        patch = X(xs{:});
        for m = 1:M
          g = dY(y1, y2, y3, m, n);
          dX(xs{:}) = dX(xs{:}) + g * F(fs{:}, m);
          dF(fs{:}, m) = dF(fs{:}, m) + g * patch;
          dB(m) = dB(m) + g;
        end
      end
    end
  end
end
end
