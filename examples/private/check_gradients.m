function failed = check_gradients(net, X, labels)
% Each layer's backward pass against central finite differences of the
% projection sum(R .* forward(x)) with a random R, along a random
% direction D with elements in [-1, 1] (multiples of 1/8), for the input
% and each of the layer's other inputs (filters and biases, a join's
% skip). Convolutions and joins get the activations of X and, being
% linear in each argument, a step of 1. ReLU and max pooling are linear
% between their kinks, so they get inputs whose values stay at least 1
% away from 0 and from each other, and a step of 1/4 that crosses no
% kink; their inputs are multiples of 1/64, small, so that the moved
% inputs and the outputs are exact in single. The softmax loss is smooth
% and checked in double with a small step. Returns the names of the
% checks that failed.
fprintf('gradient check, each layer along a random direction:\n');
failed = {};
[scores, inputs, ~, run] = net_forward(net, X);
for i = 1:numel(run)
  layer = run{i};
  x = inputs{i};
  step = 1;
  switch layer.kind
    case 'relu'
      x = sign(randn(size(x), 'single')) .* (1 + single(randi(64, size(x)) - 1) / 64);
      step = 0.25;
    case 'pool'
      x = reshape(single(randperm(512)), 4, 4, 4, 2, 4);
      step = 0.25;
  end
  [y, state] = layer_forward(layer, x);
  R = randn(size(y), 'single');
  [dx, grads] = layer_backward(layer, x, state, R);
  projection = @(layer, x) sum(double(layer_forward(layer, x))(:) .* double(R(:)));
  wrt = [{'input'}; fieldnames(grads)];
  for w = 1:numel(wrt)
    name = wrt{w};
    if strcmp(name, 'input')
      gradient = dx;
    else
      gradient = grads.(name);
    end
    D = single(randi([-8 8], size(gradient))) / 8;
    [up, x_up] = moved(layer, x, name, step * D);
    [down, x_down] = moved(layer, x, name, -step * D);
    numeric = (projection(up, x_up) - projection(down, x_down)) / (2 * step);
    failed = report(failed, sprintf('%d %s', i, layer.kind), name, sum(double(gradient(:)) .* double(D(:))), numeric);
  end
end
scores = double(scores);
[~, dscores] = softmax_loss(scores, labels);
D = 2 * rand(size(scores)) - 1;
step = 1e-5;
numeric = (softmax_loss(scores + step * D, labels) - softmax_loss(scores - step * D, labels)) / (2 * step);
failed = report(failed, 'softmax loss', 'input', sum(dscores(:) .* D(:)), numeric);
end

function [layer, x] = moved(layer, x, name, delta)
if strcmp(name, 'input')
  x = x + delta;
else
  layer.(name) = layer.(name) + delta;
end
end

function failed = report(failed, layer_name, name, analytic, numeric)
relative = abs(numeric - analytic) / max(abs(analytic), 1e-12);
fprintf('  %-14s %-5s  backward %+.6e   finite differences %+.6e   relative difference %.1e\n', ...
        layer_name, name, analytic, numeric, relative);
if ~(relative < 1e-3)
  failed{end + 1} = [layer_name ' ' name];
end
end
