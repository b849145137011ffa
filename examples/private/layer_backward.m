function [dx, grads] = layer_backward(layer, x, state, dy)
% One layer's backward pass: the gradient with respect to its input x, and
% in grads those with respect to its other inputs: the filters F and
% biases B of a convolution, the skip of a join.
grads = struct();
switch layer.kind
  case 'conv'
    [dx, grads.F, grads.B] = torvane_conv(x, layer.F, layer.B, dy, layer.opts{:});
  case 'convt'
    [dx, grads.F, grads.B] = torvane_convt(x, layer.F, layer.B, dy, layer.opts{:});
  case 'relu'
    dx = dy .* state;
  case 'pool'
    dx = torvane(dy, state, size(x));
  case 'join'
    dx = dy(:, :, :, 1:size(x, 4), :);
    grads.skip = dy(:, :, :, size(x, 4) + 1:end, :);
  otherwise
    error('unknown layer kind %s', layer.kind);
end
end
