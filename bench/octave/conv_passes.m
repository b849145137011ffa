function [forward, backward, flops, name] = conv_passes(row, seed)
% One row of the convolution cases of bench_cases, ready to time:
% forward() and backward() call the row's layer on fixed random inputs,
% for Y and for [dX, dF, dB], as a network would; each has run once. flops: the
% floating-point operations of one forward pass, 2 * numel(F) per position
% of the side with size(F, 5) maps (Y of torvane_conv, X of torvane_convt)
% and instance; the backward pass has twice as many (dX and dF). name: the
% case's short name.
%
%   [forward, backward, flops, name] = conv_passes(convs(c, :), seed)
  [title, layer, xs, fs, opts] = row{:};
  name = strtok(title);
  randn('seed', seed);
  X = randn(xs, 'single');
  F = randn(fs, 'single') / sqrt(prod(fs(1:4)));
  if strcmp(layer, 'torvane_convt')
    B = randn(1, fs(4), 'single');
  else
    B = randn(1, fs(5), 'single');
  end
  fn = str2func(layer);
  Y = fn(X, F, B, opts{:});
  dY = randn(size(Y), 'single');
  [~, ~, ~] = fn(X, F, B, dY, opts{:});
  if strcmp(layer, 'torvane_convt')
    positions = prod(xs(1:3));
  else
    positions = size(Y, 1) * size(Y, 2) * size(Y, 3);
  end
  flops = 2 * numel(F) * positions * size(X, 5);
  forward = @() fn(X, F, B, opts{:});
  backward = @() fn(X, F, B, dY, opts{:});
end
