function [from, upto, f_from, f_upto] = conv_window(y, szX, szF, stride, pad, dilation)
% The taps of one convolution window that lie inside X. y is the 1-based
% output position (3 numbers); the window starts at the 0-based coordinate
% (y - 1) * stride - lower pad, and its taps lie dilation apart (1 when
% left out). from:dilation:upto are the 1-based X coordinates inside the
% volume, f_from:f_upto the matching 1-based filter offsets; upto < from
% in some dimension when no tap of the window lies inside X.
if nargin < 6
  dilation = [1 1 1];
end
lo = pad([1 3 5]);
start = (y - 1) .* stride - lo;                              % 0-based, may be negative
first = ceil(max(0, -start) ./ dilation);                    % first filter offset inside X
last = min(szF - 1, floor((szX - 1 - start) ./ dilation));   % last filter offset inside X
f_from = first + 1;
f_upto = last + 1;
from = start + first .* dilation + 1;
upto = start + last .* dilation + 1;
end
