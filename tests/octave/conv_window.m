function [from, upto, f_from, f_upto] = conv_window(y, szX, szF, stride, pad)
% The part of one convolution window that lies inside X. y is the 1-based
% output position (3 numbers); the window starts at the 0-based coordinate
% (y - 1) * stride - lower pad. from:upto are the 1-based X coordinates
% inside the volume, f_from:f_upto the matching 1-based filter offsets;
% upto < from in some dimension when the window lies wholly in the pad.
lo = pad([1 3 5]);
start = (y - 1) .* stride - lo;          % 0-based, may be negative
first = max(0, -start);                  % first filter offset inside X
last = min(szF - 1, szX - 1 - start);    % last filter offset inside X
f_from = first + 1;
f_upto = last + 1;
from = start + first + 1;
upto = start + last + 1;
end
