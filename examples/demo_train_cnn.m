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
  conv_layer('conv', randn(3, 3, 3, 1, 8, 'single') * sqrt(2 / 27), 'pad', 1)
  struct('kind', 'relu')
  struct('kind', 'pool')
  conv_layer('conv', randn(8, 8, 8, 8, 2, 'single') * sqrt(1 / 4096))
};
failed = check_gradients(net, X_train(:, :, :, :, 1:4), labels_train(1:4));
if ~isempty(failed)
  fail(sprintf('backward and finite differences disagree: %s', strjoin(failed, '; ')));
end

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
      for p = fieldnames(grads{i})'
        velocity{i}.(p{1}) = momentum * velocity{i}.(p{1}) - rate * grads{i}.(p{1});
        net{i}.(p{1}) = net{i}.(p{1}) + velocity{i}.(p{1});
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

function save_loss_plot(plot_file, start_loss, losses)
figure_handle = offscreen_figure('the loss curve');
if isempty(figure_handle)
  return;
end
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
demo_fail('demo_train_cnn', why);
end
