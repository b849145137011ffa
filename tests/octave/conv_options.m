function opts = conv_options(stride, pad, dilation, outsize, natural_outsize)
% Name/value pairs that set stride, pad and, when given, dilation of
% torvane_conv or torvane_convt, and outsize of torvane_convt (whose
% default is natural_outsize, the size of Y without it), spelled at random
% (see spelled_options).
settings = {'stride', stride, [1 1 1]; 'pad', pad, zeros(1, 6)};
if nargin >= 3
  settings(end + 1, :) = {'dilation', dilation, [1 1 1]};
end
if nargin >= 4
  settings(end + 1, :) = {'outsize', outsize, natural_outsize};
end
opts = spelled_options(settings);
end
