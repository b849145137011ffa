function layer = conv_layer(kind, F, varargin)
% A convolution layer ('conv', torvane_conv) or a transposed one ('convt',
% torvane_convt) with filters F, zero biases and the option/value pairs
% that follow, which both of its passes get.
if strcmp(kind, 'conv')
  maps = size(F, 5);
else
  maps = size(F, 4);
end
layer = struct('kind', kind, 'F', F, 'B', zeros(1, maps, 'single'), 'opts', {varargin});
end
