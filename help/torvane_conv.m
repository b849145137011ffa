%TORVANE_CONV  3-D convolution with bias of single volumes: forward, backward.
%
%   Y = torvane_conv(X, F, B)
%   Y = torvane_conv(X, F, B, 'stride', s, 'pad', pd)
%   Y = torvane_conv(X, F, B, 'stride', s, 'pad', pd, 'dilation', d)
%     Forward. X is [X1 X2 X3 C N]: C feature maps of N instances. F is
%     [F1 F2 F3 C M]: one F1xF2xF3xC filter for each of M output maps. B is
%     1xM: one bias per output map. All three are single; missing trailing
%     dimensions count as 1. Y is single, of size [Y1 Y2 Y3 M N], with
%       Yi = floor((Xi + padLo_i + padHi_i - d_i*(Fi - 1) - 1) / s_i) + 1
%     and, counting positions from 0,
%       Y(y,m,n) = B(m) + sum over c, f of F(f,c,m) * X(y.*s - padLo + f.*d, c, n)
%     where f runs over the filter's window, 0 <= f_i < Fi, its taps d_i
%     apart (d = 1 without 'dilation'). The filter is not
%     flipped (a cross-correlation, as in network layers) and a position
%     outside X counts as zero (zero border).
%
%   [dX, dF, dB] = torvane_conv(X, F, B, dY)
%   [dX, dF, dB] = torvane_conv(X, F, B, dY, 'stride', s, 'pad', pd)
%     Backward. dY, single and of the size of Y, is the gradient with
%     respect to Y; dX, dF and dB are the gradients with respect to X, F
%     and B, of their sizes:
%       dX(x,c,n) = sum of F(f,c,m) * dY(y,m,n) with y.*s - padLo + f.*d == x
%       dF(f,c,m) = sum over n, y of X(y.*s - padLo + f.*d, c, n) * dY(y,m,n)
%       dB(m)     = sum over n, y of dY(y,m,n)
%     Pass the options of the forward call.
%
%   Options, as name/value pairs (names are case-sensitive; a later pair
%   overrides an earlier one; values are double arrays of any shape, and
%   are truncated toward zero):
%     'stride'  1 or 3 numbers: window step                  default [1 1 1]
%     'pad'     1 or 6 numbers: [lower1 higher1 lower2 higher2 lower3 higher3]
%                                                            default 0
%     'dilation' 1 or 3 numbers: the filter's taps lie d apart, so that it
%               spans d*(F-1)+1 positions                    default [1 1 1]
%   One number applies to every dimension. The dilated filter must fit into
%   the padded volume, and every stride and every dilation must be at
%   least 1. torvane_convt takes the same options, and 'outsize'.
%
%   Index convention. Arrays are Octave's and MATLAB's own column-major
%   arrays: dimensions 1-3 are the spatial ones, dimension 4 counts feature
%   maps and dimension 5 instances, as in torvane, whose pooled outputs
%   torvane_conv takes as they are.
%
%   A filter as large as the unpadded volume (size(F, 1:3) == size(X, 1:3),
%   no pad, no dilation) is a fully-connected layer: Y is then [1 1 1 M N].
%
%   In MATLAB, gpuArray inputs give gpuArray results; the arrays must then
%   all be gpuArrays. GNU Octave has no gpuArrays. On the GPU the layer
%   takes at most 128 MiB of scratch whatever the volume (more only for a
%   filter of over 32 million elements), and dX has the same bits on every
%   run: each element sums its windows in increasing window order.
%
%   Example:
%     X = single(rand(10, 10, 10, 3, 2));    % 3 maps, 2 instances
%     F = single(randn(3, 3, 3, 3, 4));      % 4 filters of 3x3x3x3
%     B = zeros(1, 4, 'single');
%     Y = torvane_conv(X, F, B, 'pad', 1);   % size(Y) is [10 10 10 4 2]
%     Y = torvane_conv(X, F, B, 'pad', 1, 'stride', 2);   % [5 5 5 4 2]
%     [dX, dF, dB] = torvane_conv(X, F, B, ones(size(Y), 'single'), ...
%                                 'pad', 1, 'stride', 2);
%
%   Errors ("torvane_conv: " followed by):
%     an output count other than 1 or 3, also a call used as a statement:
%       Unrecognized way of calling.The output should be either Y (fprop)
%       or [dX,dF,dB] (bprop).
%     a forward call with fewer than three inputs:
%       Too few input arguments for fprop(). At least three: X, F, B.
%     a backward call with fewer than four inputs:
%       Too few input arguments for bprop(). At least four: X, F, B, dZdY.
%     X, F or B (and dY) not single:
%       The first three arguments X, F, B should be all SINGLE type,be all
%       gpuArray or be all mxArray.
%       The first four arguments X, F, B, dZdY should be SINGLE type,be all
%       gpuArray or be all mxArray.
%     arrays on different devices (MATLAB):
%       In fprop(), X, F, B must be all gpuArray or mxArray.
%       In bprop(), X, F, B, dZdY must be all gpuArray or mxArray.
%     an option value that is not double:
%       setCArray: pa must be double matrix
%     an odd number of option arguments:    Imbalanced option/value pairs.
%     an unknown option name, 'pool' too:   Unrecognized option/value pairs.
%     a stride of other than 1 or 3 numbers, a pad of other than 1 or 6:
%       The length of option stride should be either 1 or 3.
%       The length of option pad should be either 1 or 6.
%     a stride below 1:
%       The stride must be at least 1 in every dimension.
%     a dilation of other than 1 or 3 numbers, or below 1:
%       The length of option dilation should be either 1 or 3.
%       The dilation must be at least 1 in every dimension.
%     size(F,4) other than size(X,4):
%       #feature maps of F and X should match: size(F,4)==size(X,4).
%     size(B,2) other than size(F,5), or B not a single row:
%       #Bias should match the output feature map: size(F,5)==size(B,2).
%       B must be a 1 x M row of biases, M = size(F,5).
%     a (dilated) filter larger than the padded volume:
%       Filter size should not be greater than feature map size.
%     a dY whose size is not that of Y:
%       In bprop(): size(dzdY) is inconsistent with X and F.
%     a stride, dilated filter or padded size of 2^31 or more:
%       pool, stride and padded sizes must be smaller than 2^31.
%     an X or Y of 2^31 elements or more:
%       Array too large: arrays must have fewer than 2^31 elements.
%     a product too large for the BLAS:
%       blas: matrix dimension too large for the BLAS integer type.
%     on gpuArrays (MATLAB), whose kernels and cuBLAS count in 32 bits:
%       GPU convolution: each instance must have fewer than 2^29 output
%       positions (size(Y,1)*size(Y,2)*size(Y,3)).
%       GPU convolution: output positions times filter elements
%       (size(F,1)*...*size(F,4)) must be smaller than 2^31.
%       GPU convolution: one instance of X (size(X,1)*...*size(X,4)
%       elements) must be smaller than 2^31.
%       GPU convolution: filter elements, output maps and instances must
%       each be fewer than 2^31.
%     GPU scratch memory or cuBLAS failing (MATLAB):
%       staticMem: ... / cublas ...
%
%   See also torvane_convt, torvane.

% This file holds the help text of the MEX file torvane_conv; the function
% itself is compiled (torvane_conv.mex in GNU Octave, torvane_conv.mexa64
% and the like in MATLAB). It must sit in the same folder as the MEX file.
