function [Y, dX, dF, dB] = check_conv(X, F, B, dY, stride, pad, opts, label)
% Runs torvane_conv forward, and backward with dY (pass [] for a random
% dY), with the name/value pairs opts, and compares every output with the
% plain reference of the stride and pad that opts spell. Each sum in
% single precision may be off by at most (terms + 1) * eps('single') times
% the sum of the magnitudes of its terms, which the reference gives when
% it runs on the absolute values.
Y = torvane_conv(X, F, B, opts{:});
expect_close(Y, ref_conv3d(X, F, B, stride, pad), ...
             ref_conv3d(abs(X), abs(F), abs(B), stride, pad), ...
             numel(F) / max(1, size(F, 5)), [label ': Y']);
if isempty(dY)
  dY = randn(size(Y), 'single');
end
[dX, dF, dB] = torvane_conv(X, F, B, dY, opts{:});
[dX_ref, dF_ref, dB_ref] = ref_conv3d_bprop(X, F, dY, stride, pad);
[dX_mag, dF_mag, dB_mag] = ref_conv3d_bprop(abs(X), abs(F), abs(dY), stride, pad);
per_instance = size(Y, 1) * size(Y, 2) * size(Y, 3);
expect_close(dX, dX_ref, dX_mag, numel(F) / max(1, size(F, 4)), [label ': dX']);
expect_close(dF, dF_ref, dF_mag, per_instance * size(X, 5), [label ': dF']);
expect_close(dB, dB_ref, dB_mag, per_instance * size(X, 5), [label ': dB']);
end

function expect_close(actual, expected, magnitude, terms, label)
assert(strcmp(class(actual), 'single'), '%s: class %s', label, class(actual));
assert(isequal(size(actual), size(expected)), '%s: size [%s] instead of [%s]', ...
       label, num2str(size(actual)), num2str(size(expected)));
bound = (terms + 1) * double(eps('single')) * magnitude;
off = abs(double(actual) - expected);
[worst, at] = max(off(:) - bound(:));
assert(isempty(worst) || worst <= 0, '%s: element %d is %.9g instead of %.9g', ...
       label, at, actual(max(1, at)), expected(max(1, at)));
end
