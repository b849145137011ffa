function [a, inputs, states, run] = net_forward(net, X)
% The forward pass through the layers of the cell array net, in order. A
% layer with a field 'save' keeps its output under that name; a 'join'
% layer appends the maps kept under its field 'from' to its input. Returns
% the last output a and, for the backward pass, each layer's input, state
% and the layer as it ran (a join with its skip).
inputs = cell(size(net));
states = cell(size(net));
run = net;
kept = struct();
a = X;
for i = 1:numel(net)
  if strcmp(net{i}.kind, 'join')
    run{i}.skip = kept.(net{i}.from);
  end
  inputs{i} = a;
  [a, states{i}] = layer_forward(run{i}, a);
  if isfield(net{i}, 'save')
    kept.(net{i}.save) = a;
  end
end
end
