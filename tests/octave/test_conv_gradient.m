% The backward pass of torvane_conv is the gradient of its forward pass:
% for the loss L = sum(Y(:) .* R(:)) with a fixed random R, dX, dF and dB
% of the backward call with dY = R must match central finite differences
% of L in every element of X, F and B. Y is linear in each of them, so the
% differences are exact but for the rounding of Y to single precision;
% L itself is summed in double.
randn('state', 11);
X = randn(4, 3, 5, 2, 2, 'single');
F = randn(2, 3, 2, 2, 3, 'single');
B = randn(1, 3, 'single');
opts = {'stride', [1 2 2], 'pad', [1 0 0 1 2 1]};
R = randn(size(torvane_conv(X, F, B, opts{:})));
loss = @(X, F, B) sum(double(torvane_conv(X, F, B, opts{:}))(:) .* R(:));
[dX, dF, dB] = torvane_conv(X, F, B, single(R), opts{:});

step = 1e-2;
% {name, gradient, argument to perturb}
wrt = {'dX', dX, 1; 'dF', dF, 2; 'dB', dB, 3};
for w = 1:size(wrt, 1)
  [name, gradient, which] = wrt{w, :};
  args = {X, F, B};
  numeric = zeros(size(args{which}));
  for i = 1:numel(numeric)
    up = args;
    down = args;
    up{which}(i) = up{which}(i) + step;
    down{which}(i) = down{which}(i) - step;
    numeric(i) = (loss(up{:}) - loss(down{:})) / (2 * step);
  end
  % Each output is off by some 1e-7 relative after rounding to single;
  % summed over the outputs and divided by 2 * step, some 1e-4.
  off = abs(double(gradient) - numeric);
  [worst, at] = max(off(:) - 1e-3 * (1 + abs(numeric(:))));
  assert(worst <= 0, '%s(%d) is %.7g, finite differences give %.7g', name, at, gradient(at), numeric(at));
  printf('%s: largest difference from finite differences %.2g\n', name, max(off(:)));
end

disp('test_conv_gradient passed');
