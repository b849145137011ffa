function [y, state] = layer_forward(layer, x)
% One layer's forward pass; state keeps what its backward pass needs.
state = [];
switch layer.kind
  case 'conv'
    y = torvane_conv(x, layer.F, layer.B, layer.opts{:});
  case 'convt'
    y = torvane_convt(x, layer.F, layer.B, layer.opts{:});
  case 'relu'
    y = max(x, 0);
    state = cast(x > 0, class(x));  % Octave multiplies by a logical mask several times slower
  case 'pool'
    [y, state] = torvane(x);  % state: where each maximum came from
  case 'join'
    y = cat(4, x, layer.skip);  % the maps of x, then those of the skip
  otherwise
    error('unknown layer kind %s', layer.kind);
end
end
