function demo_train_cnn(plot_file)
% Trains a small 3-D convolutional network with torvane_conv and torvane
% on synthetic 16x16x16 volumes: a bright cube or a bright ball of the
% same volume, at a jittered place, in noise. The layers are
%   3x3x3 convolution, 1 -> 8 maps, pad 1;  ReLU;  2x2x2 max pooling;
%   8x8x8 convolution over the whole pooled volume, 8 -> 2 maps (the
%   fully-connected shape);  softmax loss,
% trained by stochastic gradient descent with momentum. Before training,
% every layer's backward pass is checked against finite differences of
% its forward pass. Per epoch it prints the training loss, the training
% and test accuracy and the time; where gnuplot is installed, the loss
% curve is saved as a PNG to plot_file (default: in tempdir).
% A failed check, a loss that does not fall to half, or a test accuracy
% of 75% or less ends Octave with exit(1).
if nargin < 1
  plot_file = fullfile(tempdir(), 'torvane_demo_train_cnn_loss.png');
end
rand('state', 3);
randn('state', 3);

[X_train, labels_train] = make_volumes(1024);
[X_test, labels_test] = make_volumes(256);
fprintf('torvane: training a 3-D CNN on %d volumes of 16x16x16 (cube or ball), testing on %d\n', ...
        numel(labels_train), numel(labels_test));
[threads, source] = host_threads();
fprintf('torvane and torvane_conv run on %d threads (%s)\n', threads, source);

net = {
  conv_layer(randn(3, 3, 3, 1, 8, 'single') * sqrt(2 / 27), 1)
  struct('kind', 'relu')
  struct('kind', 'pool')
  conv_layer(randn(8, 8, 8, 8, 2, 'single') * sqrt(1 / 4096), 0)
};
check_gradients(net, X_train(:, :, :, :, 1:4), labels_train(1:4));

epochs = 8;
batch = 32;
rate = 0.003;
momentum = 0.9;
velocity = cell(size(net));
for i = 1:numel(net)
  if strcmp(net{i}.kind, 'conv')
    velocity{i} = struct('F', zeros(size(net{i}.F), 'single'), 'B', zeros(size(net{i}.B), 'single'));
  end
end
start_loss = evaluate(net, X_train, labels_train);
fprintf('\nloss before training %.4f\n', start_loss);
fprintf('epoch   loss     train acc   test acc   time\n');
losses = zeros(1, epochs);
for epoch = 1:epochs
  started = tic;
  order = randperm(numel(labels_train));
  total = 0;
  correct = 0;
  for first = 1:batch:numel(order)
    pick = order(first:min(first + batch - 1, numel(order)));
    [loss, predicted, grads] = evaluate(net, X_train(:, :, :, :, pick), labels_train(pick));
    total = total + loss * numel(pick);
    correct = correct + sum(predicted == labels_train(pick));
    for i = 1:numel(net)
      if strcmp(net{i}.kind, 'conv')
        for p = {'F', 'B'}
          velocity{i}.(p{1}) = momentum * velocity{i}.(p{1}) - rate * grads{i}.(p{1});
          net{i}.(p{1}) = net{i}.(p{1}) + velocity{i}.(p{1});
        end
      end
    end
  end
  losses(epoch) = total / numel(order);
  [~, predicted] = evaluate(net, X_test, labels_test);
  test_accuracy = mean(predicted == labels_test);
  fprintf('%5d   %.4f   %8.1f%%   %7.1f%%   %5.2f s\n', epoch, losses(epoch), ...
          100 * correct / numel(order), 100 * test_accuracy, toc(started));
end

if ~(losses(end) < 0.5 * start_loss)
  fail(sprintf('the loss did not fall: %.4f before training, %.4f in the last epoch', start_loss, losses(end)));
end
if ~(test_accuracy > 0.75)
  fail(sprintf('the test accuracy is only %.1f%%', 100 * test_accuracy));
end
fprintf('\nThe loss fell from %.4f to %.4f; %.1f%% of the test volumes are classified right.\n', ...
        start_loss, losses(end), 100 * test_accuracy);
save_loss_plot(plot_file, start_loss, losses);
end

function [X, labels] = make_volumes(count)
% Label 1: a cube of side s; label 2: a ball of the same volume; s from 5
% to 7, the centre jittered by up to 2 voxels, unit brightness, noise 0.3.
side = 16;
[i1, i2, i3] = ndgrid(1:side, 1:side, 1:side);
X = zeros(side, side, side, 1, count, 'single');
labels = randi(2, 1, count);
for n = 1:count
  s = 5 + 2 * rand();
  centre = (side + 1) / 2 + 4 * rand(1, 3) - 2;
  d1 = i1 - centre(1);
  d2 = i2 - centre(2);
  d3 = i3 - centre(3);
  if labels(n) == 1
    inside = max(max(abs(d1), abs(d2)), abs(d3)) <= s / 2;
  else
    radius = s * (3 / (4 * pi))^(1 / 3);
    inside = d1.^2 + d2.^2 + d3.^2 <= radius^2;
  end
  X(:, :, :, 1, n) = single(inside) + 0.3 * randn(side, side, side, 'single');
end
end

function layer = conv_layer(F, pad)
layer = struct('kind', 'conv', 'F', F, 'B', zeros(1, size(F, 5), 'single'), 'pad', pad);
end

function [y, state] = forward(layer, x)
% One layer's forward pass; state keeps what its backward pass needs.
state = [];
switch layer.kind
  case 'conv'
    y = torvane_conv(x, layer.F, layer.B, 'pad', layer.pad);
  case 'relu'
    y = max(x, 0);
    state = x > 0;
  case 'pool'
    [y, state] = torvane(x);  % state: where each maximum came from
end
end

function [dx, grads] = backward(layer, x, state, dy)
% One layer's backward pass: the gradient with respect to its input, and
% for a convolution those with respect to its filters and biases.
grads = [];
switch layer.kind
  case 'conv'
    [dx, grads.F, grads.B] = torvane_conv(x, layer.F, layer.B, dy, 'pad', layer.pad);
  case 'relu'
    dx = dy .* state;
  case 'pool'
    dx = torvane(dy, state, size(x));
end
end

function [loss, dscores, predicted] = softmax_loss(scores, labels)
% Mean cross-entropy of the softmax of scores ([1 1 1 classes N]) in
% double, its gradient in the class of scores, and the predicted classes.
z = reshape(double(scores), [], numel(labels));
z = z - max(z, [], 1);
p = exp(z) ./ sum(exp(z), 1);
truth = sub2ind(size(p), labels, 1:numel(labels));
loss = -mean(log(p(truth)));
[~, predicted] = max(p, [], 1);
p(truth) = p(truth) - 1;
dscores = cast(reshape(p / numel(labels), size(scores)), class(scores));
end

function [loss, predicted, grads] = evaluate(net, X, labels)
% The forward pass through every layer and the loss; when asked for, the
% backward pass from the loss to the first layer.
inputs = cell(size(net));
states = cell(size(net));
a = X;
for i = 1:numel(net)
  inputs{i} = a;
  [a, states{i}] = forward(net{i}, a);
end
[loss, da, predicted] = softmax_loss(a, labels);
if nargout < 3
  return;
end
grads = cell(size(net));
for i = numel(net):-1:1
  [da, grads{i}] = backward(net{i}, inputs{i}, states{i}, da);
end
end

function check_gradients(net, X, labels)
% Each layer's backward pass against central finite differences of the
% projection sum(R .* forward(x)) with a random R, along a random
% direction D with elements in [-1, 1], for the input and each parameter.
% The convolutions get the activations of a small batch and, being linear
% in each argument, a step of 1. ReLU and max pooling are linear between
% their kinks, so they get inputs whose values stay at least 1 away from
% 0 and from each other, and a step of 1/4 that crosses no kink. The
% softmax loss is smooth and checked in double with a small step.
fprintf('gradient check, each layer along a random direction:\n');
failed = {};
a = X;
for i = 1:numel(net)
  layer = net{i};
  switch layer.kind
    case 'conv'
      x = a;
      step = 1;
    case 'relu'
      x = sign(randn(size(a), 'single')) .* (1 + rand(size(a), 'single'));
      step = 0.25;
    case 'pool'
      % small, so that the values stay exact under the step in single
      x = reshape(single(randperm(512)), 4, 4, 4, 2, 4);
      step = 0.25;
  end
  [y, state] = forward(layer, x);
  R = randn(size(y), 'single');
  [dx, grads] = backward(layer, x, state, R);
  projection = @(layer, x) sum(double(forward(layer, x))(:) .* double(R(:)));
  wrt = {'input', dx};
  if strcmp(layer.kind, 'conv')
    wrt = [wrt; {'F', grads.F; 'B', grads.B}];
  end
  for w = 1:size(wrt, 1)
    [name, gradient] = wrt{w, :};
    D = 2 * rand(size(gradient), 'single') - 1;
    [up, x_up] = moved(layer, x, name, step * D);
    [down, x_down] = moved(layer, x, name, -step * D);
    numeric = (projection(up, x_up) - projection(down, x_down)) / (2 * step);
    failed = report(failed, sprintf('%d %s', i, layer.kind), name, sum(double(gradient(:)) .* double(D(:))), numeric);
  end
  a = forward(layer, a);
end
scores = double(a);
[~, dscores] = softmax_loss(scores, labels);
D = 2 * rand(size(scores)) - 1;
step = 1e-5;
numeric = (softmax_loss(scores + step * D, labels) - softmax_loss(scores - step * D, labels)) / (2 * step);
failed = report(failed, 'softmax loss', 'input', sum(dscores(:) .* D(:)), numeric);
if ~isempty(failed)
  fail(sprintf('backward and finite differences disagree: %s', strjoin(failed, '; ')));
end
end

% The threads the modules' host passes use, by their rule:
% TORVANE_NUM_THREADS when it holds a positive integer, else the BLAS's
% own setting (OpenBLAS takes it from OPENBLAS_NUM_THREADS, else from
% OMP_NUM_THREADS, else it uses every processor this process may run on).
function [threads, source] = host_threads()
threads = positive_integer(getenv('TORVANE_NUM_THREADS'));
source = 'TORVANE_NUM_THREADS';
if threads == 0
  threads = positive_integer(getenv('OPENBLAS_NUM_THREADS'));
  source = 'OPENBLAS_NUM_THREADS, the BLAS''s setting';
end
if threads == 0
  threads = positive_integer(strtok(getenv('OMP_NUM_THREADS'), ','));
  source = 'OMP_NUM_THREADS';
end
if threads == 0
  threads = nproc();
  source = 'every processor; set TORVANE_NUM_THREADS to choose';
end
end

function n = positive_integer(text)
n = 0;
text = strtrim(text);
if ~isempty(text) && all(text >= '0' & text <= '9')
  n = str2double(text);
end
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

function save_loss_plot(plot_file, start_loss, losses)
% Drawing without a display needs gnuplot; the rest of the demo does not.
if ~any(strcmp(available_graphics_toolkits(), 'gnuplot')) || system('gnuplot --version > /dev/null 2>&1') ~= 0
  fprintf('No gnuplot here: the loss curve is not plotted.\n');
  return;
end
warning('off', 'Octave:gnuplot-graphics', 'local');  % gnuplot is what draws off-screen here
graphics_toolkit('gnuplot');
figure_handle = figure('visible', 'off');
plot(0:numel(losses), [start_loss losses], '-o');
xlabel('epoch');
ylabel('mean training loss');
title('torvane demo: 3-D CNN, cube or ball');
grid on;
print(figure_handle, plot_file, '-dpng');
close(figure_handle);
fprintf('Loss curve saved to %s\n', plot_file);
end

function fail(why)
fprintf(2, 'demo_train_cnn: check failed: %s\n', why);
exit(1);
end
