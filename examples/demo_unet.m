function demo_unet(plot_file)
% Segments noisy synthetic 32x32x32 volumes voxel by voxel with a small
% 3-D U-Net built on torvane's three functions: torvane (max pooling),
% torvane_conv (convolution, here also dilated) and torvane_convt (the
% transposed convolution). Each volume holds a few bright shapes (balls,
% tubes, turned plates) with rough surfaces against a textured
% background: a smooth random field, small specks as bright as the
% shapes, and noise. A voxel is foreground when it lies in a shape.
% Telling a shape from a speck or a bright patch of the field takes the
% context that the coarse levels see; but whether a voxel on a rough
% surface is in or out shows only in that voxel's own brightness, which
% the pooled maps have lost: the skip connections bring it back up.
%
%   level 1, 32^3:  3x3x3 conv 1 -> 8, ReLU, 3x3x3 conv 8 -> 8, ReLU   (skip 1)
%                   2x2x2 max pooling
%   level 2, 16^3:  3x3x3 conv 8 -> 16, ReLU, 3x3x3 conv 16 -> 16, ReLU (skip 2)
%                   2x2x2 max pooling
%   bottom,   8^3:  3x3x3 conv 16 -> 32 with dilation 2, ReLU
%   up to 16^3:     2x2x2 transposed conv 32 -> 16, stride 2; join skip 2;
%                   3x3x3 conv 32 -> 16, ReLU
%   up to 32^3:     2x2x2 transposed conv 16 -> 8, stride 2; join skip 1;
%                   3x3x3 conv 16 -> 8, ReLU
%   scores:         1x1x1 conv 8 -> 2;  softmax cross-entropy per voxel
%
% The joins append the skip's maps to the upsampled ones (dimension 4).
% Trained by Adam, its rate falling along half a cosine. Before training,
% every layer's backward pass is checked against finite differences of
% its forward pass. Per epoch it prints the training loss, the voxel
% accuracy and the foreground Dice score on held-out volumes, and the
% time; where gnuplot is installed, central slices of a few held-out
% volumes (input, truth, prediction) are saved as a PNG to plot_file
% (default: in tempdir). A failed check or a held-out Dice score below
% 0.83 ends Octave with exit(1): with the skip connections this training
% ends at 0.86 to 0.91, without them, trained alike, near 0.76.
if nargin < 1
  plot_file = fullfile(tempdir(), 'torvane_demo_unet.png');
end
rand('state', 5);
randn('state', 5);

[X_train, labels_train] = make_volumes(128);
[X_test, labels_test] = make_volumes(16);
fprintf('torvane: training a 3-D U-Net to segment %d volumes of 32x32x32 (shapes in a textured background), testing on %d\n', ...
        size(X_train, 5), size(X_test, 5));
fprintf('foreground: %.1f%% of the training voxels\n', 100 * mean(labels_train(:) == 2));
[threads, source] = host_threads();
fprintf('torvane, torvane_conv and torvane_convt run on %d threads (%s)\n', threads, source);

net = unet();
% The check runs on the centres of two volumes: any side divisible by 4 serves.
failed = check_gradients(net, X_train(9:24, 9:24, 9:24, :, 1:2), labels_train(9:24, 9:24, 9:24, :, 1:2));
if ~isempty(failed)
  fail(sprintf('backward and finite differences disagree: %s', strjoin(failed, '; ')));
end

epochs = 12;
batch = 4;
rate = 0.004;
adam = struct('beta1', 0.9, 'beta2', 0.999, 'steps', 0, 'm', {cell(size(net))}, 'v', {cell(size(net))});
fprintf('\nepoch   loss     voxel acc   Dice    time     (accuracy and Dice on the held-out volumes)\n');
for epoch = 1:epochs
  started = tic;
  order = randperm(size(X_train, 5));
  total = 0;
  for first = 1:batch:numel(order)
    pick = order(first:min(first + batch - 1, numel(order)));
    [loss, ~, grads] = evaluate(net, X_train(:, :, :, :, pick), labels_train(:, :, :, :, pick));
    total = total + loss * numel(pick);
    [net, adam] = adam_step(net, grads, adam, rate * (1 + cos(pi * (epoch - 1) / epochs)) / 2);
  end
  [~, predicted] = evaluate(net, X_test, labels_test);
  accuracy = mean(predicted(:) == labels_test(:));
  score = dice(predicted, labels_test);
  fprintf('%5d   %.4f   %8.2f%%   %.4f  %5.2f s\n', epoch, total / numel(order), 100 * accuracy, score, toc(started));
end

if ~(score >= 0.83)
  fail(sprintf('the held-out Dice score is only %.4f', score));
end
fprintf('\nOn the held-out volumes %.2f%% of the voxels are labelled right; foreground Dice %.4f.\n', ...
        100 * accuracy, score);
save_slices(plot_file, X_test(:, :, :, :, 1:4), labels_test(:, :, :, :, 1:4), predicted(:, :, :, :, 1:4));
end

function net = unet()
% He's initialisation for the layers that a ReLU follows; the others keep
% the variance of their inputs.
conv = @(F1, C, M, gain, varargin) conv_layer('conv', randn(F1, F1, F1, C, M, 'single') * sqrt(gain / (F1^3 * C)), varargin{:});
% Each output of a 2x2x2 transposed convolution of stride 2 gets one tap
% of each input map.
up = @(C, M) conv_layer('convt', randn(2, 2, 2, C, M, 'single') * sqrt(1 / M), 'stride', 2);
relu = struct('kind', 'relu');
net = {
  conv(3, 1, 8, 2, 'pad', 1)
  relu
  conv(3, 8, 8, 2, 'pad', 1)
  struct('kind', 'relu', 'save', 'skip1')
  struct('kind', 'pool')
  conv(3, 8, 16, 2, 'pad', 1)
  relu
  conv(3, 16, 16, 2, 'pad', 1)
  struct('kind', 'relu', 'save', 'skip2')
  struct('kind', 'pool')
  conv(3, 16, 32, 2, 'pad', 2, 'dilation', 2)
  relu
  up(16, 32)
  struct('kind', 'join', 'from', 'skip2')
  conv(3, 32, 16, 2, 'pad', 1)
  relu
  up(8, 16)
  struct('kind', 'join', 'from', 'skip1')
  conv(3, 16, 8, 2, 'pad', 1)
  relu
  conv(1, 8, 2, 1)
};
end

function [X, labels] = make_volumes(count)
% Each 32^3 volume holds 4 to 6 shapes of unit brightness, each a ball
% (radius 4 to 7), a tube (a segment of length 16 to 28 with round ends,
% radius 2 to 3) or a plate turned at random (half sides 3 to 6.5 by 3 to
% 6.5 by 2 to 3), centred at least 6 voxels from the border; labels 2
% inside a shape, 1 elsewhere. The background adds a smooth random field
% (standard deviation 0.3, correlated over a few voxels), some 60 specks
% of unit brightness of 7 or 19 voxels each, and noise of standard
% deviation 0.2.
side = 32;
[i1, i2, i3] = ndgrid(1:side, 1:side, 1:side);
P = [i1(:) i2(:) i3(:)];
k = [0:side / 2, -side / 2 + 1:-1];
[k1, k2, k3] = ndgrid(k, k, k);
lowpass = exp(-(k1.^2 + k2.^2 + k3.^2) / (2 * 2.5^2));
[j1, j2, j3] = ndgrid(-1:1);
speck_shapes = {double(j1.^2 + j2.^2 + j3.^2 <= 1), double(j1.^2 + j2.^2 + j3.^2 <= 2)};
X = zeros(side, side, side, 1, count, 'single');
labels = ones(side, side, side, 1, count);
for n = 1:count
  % Each voxel lies inside a shape when its depth below the surface, moved
  % by up to 0.6 voxels at random, is positive: a rough surface.
  jitter = 0.6 * (2 * rand(side^3, 1) - 1);
  inside = false(side^3, 1);
  for s = 1:randi([4 6])
    c = 6 + (side - 11) * rand(1, 3);
    switch randi(3)
      case 1
        depth = 4 + 3 * rand() - sqrt(sum((P - c).^2, 2));
      case 2
        u = randn(1, 3);
        u = u / norm(u);
        half = 8 + 6 * rand();
        t = max(-half, min(half, (P - c) * u'));
        depth = 2 + rand() - sqrt(sum((P - c - t * u).^2, 2));
      case 3
        [Q, ~] = qr(randn(3));
        depth = min([3 + 3.5 * rand(1, 2), 2 + rand()] - abs((P - c) * Q), [], 2);
    end
    inside |= depth + jitter > 0;
  end
  inside = reshape(inside, side, side, side);
  field = real(ifftn(fftn(randn(side, side, side)) .* lowpass));
  specks = false(side, side, side);
  for shape = speck_shapes
    specks |= convn(rand(side, side, side) < 30 / side^3, shape{1}, 'same') > 0;
  end
  X(:, :, :, 1, n) = (inside | specks) + 0.3 * field / std(field(:)) + 0.2 * randn(side, side, side);
  labels(:, :, :, 1, n) = 1 + inside;
end
end

function [net, adam] = adam_step(net, grads, adam, rate)
% One step of Adam (Kingma and Ba) on every filter and bias.
adam.steps = adam.steps + 1;
unbias1 = 1 - adam.beta1^adam.steps;
unbias2 = 1 - adam.beta2^adam.steps;
for i = 1:numel(net)
  for p = fieldnames(grads{i})'
    g = grads{i}.(p{1});
    if adam.steps == 1
      adam.m{i}.(p{1}) = zeros(size(g), 'single');
      adam.v{i}.(p{1}) = zeros(size(g), 'single');
    end
    adam.m{i}.(p{1}) = adam.beta1 * adam.m{i}.(p{1}) + (1 - adam.beta1) * g;
    adam.v{i}.(p{1}) = adam.beta2 * adam.v{i}.(p{1}) + (1 - adam.beta2) * g.^2;
    net{i}.(p{1}) = net{i}.(p{1}) - rate * (adam.m{i}.(p{1}) / unbias1) ./ (sqrt(adam.v{i}.(p{1}) / unbias2) + 1e-8);
  end
end
end

function score = dice(predicted, labels)
% The foreground Dice score over all voxels: 2 |P and T| / (|P| + |T|).
P = predicted == 2;
T = labels == 2;
score = 2 * nnz(P & T) / (nnz(P) + nnz(T));
end

function save_slices(plot_file, X, labels, predicted)
% The central plane (along dimension 3) of each volume: input, truth,
% prediction side by side, one volume per row.
figure_handle = offscreen_figure('the held-out slices');
if isempty(figure_handle)
  return;
end
colormap(gray(256));
count = size(X, 5);
middle = size(X, 3) / 2;
columns = {'input', 'truth', 'prediction'};
for n = 1:count
  planes = {X(:, :, middle, 1, n), labels(:, :, middle, 1, n) == 2, predicted(:, :, middle, 1, n) == 2};
  limits = {[-0.5 1.5], [0 1], [0 1]};
  for c = 1:3
    subplot(count, 3, 3 * (n - 1) + c);
    imagesc(planes{c}, limits{c});
    axis image off;
    if n == 1
      title(columns{c});
    end
  end
end
print(figure_handle, plot_file, '-dpng', '-S600,800');
close(figure_handle);
fprintf('Central slices of %d held-out volumes saved to %s\n', count, plot_file);
end

function fail(why)
demo_fail('demo_unet', why);
end
