%TORVANE_CONVT  3-D transposed convolution with bias of single volumes.
%
%   Y = torvane_convt(X, F, B)
%   Y = torvane_convt(X, F, B, 'stride', s, 'pad', pd, 'dilation', d, 'outsize', sz)
%     Forward. The transposed convolution: the convolution layer of
%     torvane_conv run the other way, to go up in resolution (the upward
%     path of a U-Net, a volumetric generator). F is the filter of the
%     convolution whose transpose this is, [F1 F2 F3 C M], so the same F
%     serves a torvane_conv layer going down and a torvane_convt layer going
%     up. X is [X1 X2 X3 M N]: M maps of N instances. B is 1xC: one bias per
%     output map. All three are single; missing trailing dimensions count
%     as 1. Y is single, of size [Y1 Y2 Y3 C N], with
%       Yi = (Xi - 1)*s_i - padLo_i - padHi_i + d_i*(Fi - 1) + 1 + a_i
%     where 0 <= a_i < s_i is chosen by 'outsize' (a_i = 0 without it), and,
%     counting positions from 0,
%       Y(z,c,n) = B(c) + sum of F(f,c,m) * X(y,m,n) over y, f, m
%                  with z == y.*s - padLo + f.*d
%     Terms whose z falls outside Y (in the pad) are dropped. Y has the size
%     of the input of the torvane_conv layer with the same F and options
%     whose output has the size of X, and the forward pass is that layer's
%     dX, plus the bias.
%
%   [dX, dF, dB] = torvane_convt(X, F, B, dY)
%   [dX, dF, dB] = torvane_convt(X, F, B, dY, 'stride', s, 'pad', pd, ...)
%     Backward. dY, single and of the size of Y, is the gradient with
%     respect to Y; dX, dF and dB are the gradients with respect to X, F
%     and B, of their sizes:
%       dX = torvane_conv(dY, F, zeros(1, M), options)   (no bias)
%       dF(f,c,m) = sum over n, y of dY(y.*s - padLo + f.*d, c, n) * X(y,m,n)
%       dB(c)     = sum of dY(:,:,:,c,:)
%     Pass the options of the forward call. Without 'outsize' the size of Y
%     is taken from dY (any a_i in range); with it, dY must match.
%
%   Options, as name/value pairs (names are case-sensitive; a later pair
%   overrides an earlier one; values are double arrays of any shape, and
%   are truncated toward zero):
%     'stride'    1 or 3 numbers: the step of X's positions in Y
%                                                            default [1 1 1]
%     'pad'       1 or 6 numbers: [lower1 higher1 lower2 higher2 lower3 higher3],
%                 what is cut from Y's borders                 default 0
%     'dilation'  1 or 3 numbers: the filter's taps lie d apart
%                                                            default [1 1 1]
%     'outsize'   1 or 3 numbers: size(Y, 1:3), choosing a_i   default: a = 0
%   One number applies to every dimension. Every stride and every dilation
%   must be at least 1.
%
%   Index convention. Arrays are Octave's and MATLAB's own column-major
%   arrays: dimensions 1-3 are the spatial ones, dimension 4 counts feature
%   maps and dimension 5 instances, as in torvane and torvane_conv.
%
%   X of one position (1x1x1xMxN) without pad whose Y is as large as one
%   filter (no dilation, no outsize beyond it) is the fully-connected
%   shape, run as one product over all instances.
%
%   In MATLAB, gpuArray inputs give gpuArray results; the arrays must then
%   all be gpuArrays. GNU Octave has no gpuArrays. On the GPU the layer
%   takes at most 128 MiB of scratch, and Y has the same bits on every run.
%
%   Example:
%     F = single(randn(2, 2, 2, 16, 32));    % torvane_conv: 16 -> 32 maps
%     X = single(rand(8, 8, 8, 32, 2));      % 32 maps, 2 instances
%     B = zeros(1, 16, 'single');
%     Y = torvane_convt(X, F, B, 'stride', 2);   % size(Y) is [16 16 16 16 2]
%     Y = torvane_convt(X, F, B, 'stride', 2, 'outsize', 17);  % [17 17 17 16 2]
%     [dX, dF, dB] = torvane_convt(X, F, B, ones(size(Y), 'single'), ...
%                                  'stride', 2, 'outsize', 17);
%
%   Errors ("torvane_convt: " followed by): those of torvane_conv for the
%   call form, the input counts, classes, devices, option pairs, strides,
%   dilations, sizes and dY, and
%     an 'outsize' of other than 1 or 3 numbers:
%       The length of option outsize should be either 1 or 3.
%     size(F,5) other than size(X,4):
%       #feature maps of F and X should match: size(F,5)==size(X,4).
%     size(B,2) other than size(F,4), or B not a single row:
%       #Bias should match the output feature map: size(F,4)==size(B,2).
%       B must be a 1 x C row of biases, C = size(F,4).
%     an X without positions:
%       X must have at least one position along each of dimensions 1-3.
%     pads that leave no output along a dimension i:
%       The pads leave no output along dimension i: (size(X,i)-1)*stride
%       + dilation*(size(F,i)-1) + 1 = E is not larger than the pads' sum P.
%     an 'outsize' beyond what the stride allows (lo, hi the valid range):
%       The option outsize must lie between lo and hi along dimension i.
%
%   See also torvane_conv, torvane.

% This file holds the help text of the MEX file torvane_convt; the function
% itself is compiled (torvane_convt.mex in GNU Octave, torvane_convt.mexa64
% and the like in MATLAB). It must sit in the same folder as the MEX file.
