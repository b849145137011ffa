function grads = net_backward(run, inputs, states, da)
% The backward pass of net_forward from the gradient da of its last
% output: grads{i} holds the gradients of layer i's filters and biases.
% The gradient of a join's skip is added to that of the output it came
% from.
grads = cell(size(run));
skip_grads = struct();
for i = numel(run):-1:1
  if isfield(run{i}, 'save') && isfield(skip_grads, run{i}.save)
    da = da + skip_grads.(run{i}.save);
  end
  [da, grads{i}] = layer_backward(run{i}, inputs{i}, states{i}, da);
  if strcmp(run{i}.kind, 'join')
    skip_grads.(run{i}.from) = grads{i}.skip;
    grads{i} = rmfield(grads{i}, 'skip');
  end
end
end
