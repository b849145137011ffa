function [Y, dX, dF, dB] = check_conv(X, F, B, dY, stride, pad, opts, label, dilation)
% Runs torvane_conv forward, and backward with dY (pass [] for a random
% dY), with the name/value pairs opts, and compares every output with the
% plain reference of the stride, pad and dilation (1 when left out) that
% opts spell. Each sum in single precision may be off by at most
% (terms + 1) * eps('single') times the sum of the magnitudes of its
% terms, which the reference gives when it runs on the absolute values.
if nargin < 9
  dilation = [1 1 1];
end
geometry = {stride, pad, dilation};
Y = torvane_conv(X, F, B, opts{:});
expect_close(Y, ref_conv3d(X, F, B, geometry{:}), ...
             ref_conv3d(abs(X), abs(F), abs(B), geometry{:}), ...
             numel(F) / max(1, size(F, 5)), [label ': Y']);
if isempty(dY)
  dY = randn(size(Y), 'single');
end
[dX, dF, dB] = torvane_conv(X, F, B, dY, opts{:});
[dX_ref, dF_ref, dB_ref] = ref_conv3d_bprop(X, F, dY, geometry{:});
[dX_mag, dF_mag, dB_mag] = ref_conv3d_bprop(abs(X), abs(F), abs(dY), geometry{:});
per_instance = size(Y, 1) * size(Y, 2) * size(Y, 3);
expect_close(dX, dX_ref, dX_mag, numel(F) / max(1, size(F, 4)), [label ': dX']);
expect_close(dF, dF_ref, dF_mag, per_instance * size(X, 5), [label ': dF']);
expect_close(dB, dB_ref, dB_mag, per_instance * size(X, 5), [label ': dB']);
end
