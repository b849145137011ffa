%TORVANE  3-D max pooling of single-precision volumes, forward and backward.
%
%   [Y, ind] = torvane(X)
%   [Y, ind] = torvane(X, 'pool', p, 'stride', s, 'pad', pd)
%     Forward. X is a single array [X1 X2 X3 C N] of up to five dimensions:
%     dimensions 1-3 are pooled, C (feature maps) and N (instances) are
%     carried through; missing trailing dimensions count as 1. Y (single)
%     and ind (int32) both have size [Y1 Y2 Y3 C N], with
%       Yd = floor((Xd + lower_pad_d + higher_pad_d - pool_d) / stride_d) + 1
%
%   dX = torvane(dY, ind, szX)
%   dX = torvane(dY, ind, szX, 'pool', p, 'stride', s, 'pad', pd)
%     Backward. dY is single, ind the int32 array of the forward call and
%     szX = size(X) (3 to 5 numbers). dX is a single zero array of size szX
%     into which every dY(i) is added at ind(i); an element chosen by
%     several overlapping windows receives the sum. Pass the options of the
%     forward call.
%
%   dX = torvane(dY, ind, ...)
%     Older backward form; it warns. It takes the size of X to be the
%     smallest that yields size(dY) windows, which is not always the size
%     of the X that produced ind.
%
%   Options, as name/value pairs (names are case-sensitive; a later pair
%   overrides an earlier one; values are double arrays of any shape, and
%   are truncated toward zero):
%     'pool'    1 or 3 numbers: window size                  default [2 2 2]
%     'stride'  1 or 3 numbers: window step                  default [2 2 2]
%     'pad'     1 or 6 numbers: [lower1 higher1 lower2 higher2 lower3 higher3]
%                                                            default 0
%   One number applies to every dimension. Every pool size must be larger
%   than the sum of its two pads, the window must fit into the padded
%   volume, and every stride must be at least 1. Padding contributes
%   nothing, not even a zero.
%
%   Index convention. ind(o) is the 1-based column-major linear index, into
%   the whole of X (all five dimensions), of the element whose value Y(o)
%   carries: Octave's and MATLAB's own linear index, so that X(ind) == Y
%   wherever a window chose an element. Each window is walked in increasing
%   linear index and an equal value replaces the current choice, so among
%   equal maxima the last in column-major order wins. NaN is never chosen.
%   A window whose elements are all NaN or all below -1e20 (-Inf, say)
%   chooses nothing: Y is -1e20 there and ind is -42. The backward call
%   skips indices outside 1 ... numel(dX).
%
%   In MATLAB, a gpuArray X gives gpuArray results; dY and ind must then
%   both be gpuArrays. GNU Octave has no gpuArrays. On the GPU, an ind from
%   the forward call with the same options gives the host's dX bit for bit
%   on every run; an ind with an index outside its own window (one from
%   other options) is routed by atomic additions instead, whose sums may
%   round differently from run to run.
%
%   Example:
%     X = single(rand(8, 8, 8, 3, 2));
%     [Y, ind] = torvane(X);                 % size(Y) is [4 4 4 3 2]
%     isequal(X(ind), Y)                     % true
%     dX = torvane(ones(size(Y), 'single'), ind, size(X));
%     [Y, ind] = torvane(X, 'pool', 3, 'stride', 1, 'pad', 1);  % same size
%
%   Errors ("torvane: " followed by):
%     no input:
%       Too few input arguments.
%     an output count other than 1 or 2, also a call used as a statement:
%       Unrecognized arguments/way of calling. The output should be either
%       [Y, ind] (fprop) or ind (bprop).
%     a forward X that is not single:
%       For fprop(), there should be at least one input, X, of SINGLE
%       type,be all gpuArray or be all mxArray.
%     a backward call with fewer than two inputs, dY not single or ind not
%     int32:
%       For bprop(): there should be at least 3 arguments, dzdY, ind.
%       The dzdY must be SINGLE, the max index ind must be int32,they
%       should be both gpuArray or be both mxArray.
%     szX or an option value that is not double:
%       setCArray: pa must be double matrix
%     szX of fewer than 3 or more than 5 numbers:
%       The third argument must be: 3 <= numel(szX) <= 5.
%     an odd number of option arguments:    Imbalanced option/value pairs.
%     an unknown option name:               Unrecognized option/value pairs.
%     a pool or stride of other than 1 or 3 numbers, a pad of other than
%     1 or 6:
%       The length of option pool must be 1 or 3.
%       The length of option stride must be 1 or 3.
%       The length of option pad must be 1 or 6.
%     a pool size not larger than its two pads:
%       Pool size must be strictly larger than (sum of lower, higher) pad
%       size.
%     a stride below 1:
%       The stride must be at least 1 in every dimension.
%     a window larger than the padded volume:
%       pooling window size should not be greater than feature map size.
%     dY and ind on different devices:
%       In bprop(): dY and ind must be both gpuArray or CPU mxArray.
%     ind and dY of different element counts:
%       In bprop(): ind must have as many elements as dY.
%     an array of 2^31 elements or more:
%       Array too large: arrays must have fewer than 2^31 elements.
%     a pool, stride or padded size of 2^31 or more:
%       pool, stride and padded sizes must be smaller than 2^31.
%
%   See also torvane_conv, torvane_convt.

% This file holds the help text of the MEX file torvane; the function
% itself is compiled (torvane.mex in GNU Octave, torvane.mexa64 and the
% like in MATLAB). It must sit in the same folder as the MEX file.
