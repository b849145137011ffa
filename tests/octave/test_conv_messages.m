% Every call form and message of torvane_conv exactly as Octave shows it
% ("torvane_conv: " and the text, one trailing newline dropped). After each
% failure the module must still convolve correctly (checked below), and
% Octave must still be running. gpuArrays do not exist in Octave, so the
% messages about mixed devices cannot arise here.
X = randn(4, 4, 4, 2, 'single');
F = randn(3, 3, 3, 2, 3, 'single');
B = randn(1, 3, 'single');
dY = torvane_conv(X, F, B);

prefix = 'torvane_conv: ';
few_forward = [prefix 'Too few input arguments for fprop(). At least three: X, F, B.'];
few_backward = [prefix 'Too few input arguments for bprop(). At least four: X, F, B, dZdY.'];
bad_form = [prefix 'Unrecognized way of calling.' ...
            'The output should be either Y (fprop) or [dX,dF,dB] (bprop). '];
class_forward = [prefix 'The first three arguments X, F, B should be all SINGLE type,' ...
                 'be all gpuArray or be all mxArray.'];
class_backward = [prefix 'The first four arguments X, F, B, dZdY should be SINGLE type,' ...
                  'be all gpuArray or be all mxArray.'];
imbalanced = [prefix 'Imbalanced option/value pairs.'];
unknown = [prefix 'Unrecognized option/value pairs.'];
stride_length = [prefix 'The length of option stride should be either 1 or 3.'];
pad_length = [prefix 'The length of option pad should be either 1 or 6.'];
dilation_length = [prefix 'The length of option dilation should be either 1 or 3.'];
not_double = [prefix 'setCArray: pa must be double matrix'];
stride_below_1 = [prefix 'The stride must be at least 1 in every dimension.'];
dilation_below_1 = [prefix 'The dilation must be at least 1 in every dimension.'];
too_long = [prefix 'pool, stride and padded sizes must be smaller than 2^31.'];
maps = [prefix '#feature maps of F and X should match: size(F,4)==size(X,4).'];
bias_count = [prefix '#Bias should match the output feature map: size(F,5)==size(B,2).'];
bias_row = [prefix 'B must be a 1 x M row of biases, M = size(F,5).'];
filter_size = [prefix 'Filter size should not be greater than feature map size.'];
dY_size = [prefix 'In bprop(): size(dzdY) is inconsistent with X and F.'];

F1 = F(:, :, :, 1, :);          % one input map where X has two
B2 = B(1:2);                    % two biases for three output maps
wide = {randn(5, 3, 3, 2, 3, 'single'), randn(3, 5, 3, 2, 3, 'single'), randn(3, 3, 5, 2, 3, 'single')};
conv = @torvane_conv;

% {what, number of outputs, call, message shown}
cases = {
  % call forms: the number of outputs decides, then the number of inputs
  'no input, one output',             1, @() conv(),                              few_forward
  'two inputs, one output',           1, @() conv(X, F),                          few_forward
  'too few before the classes',       1, @() conv(double(X), F),                  few_forward
  'no input, three outputs',          3, @() conv(),                              few_backward
  'three inputs, three outputs',      3, @() conv(X, F, B),                       few_backward
  'no input, no output',              0, @() conv(),                              bad_form
  'used as a statement',              0, @() conv(X, F, B),                       bad_form
  'two outputs',                      2, @() conv(X, F, B),                       bad_form
  'two outputs with dY',              2, @() conv(X, F, B, dY),                   bad_form
  'four outputs',                     4, @() conv(X, F, B, dY),                   bad_form
  % classes
  'double X',                         1, @() conv(double(X), F, B),               class_forward
  'double F, single X',               1, @() conv(X, double(F), B),               class_forward
  'double B',                         1, @() conv(X, F, double(B)),               class_forward
  'int32 F',                          1, @() conv(X, int32(F), B),                class_forward
  'double dY',                        3, @() conv(X, F, B, double(dY)),           class_backward
  'double X in backward',             3, @() conv(double(X), F, B, dY),           class_backward
  'double F in backward',             3, @() conv(X, double(F), B, dY),           class_backward
  'int8 B in backward',               3, @() conv(X, F, int8(B), dY),             class_backward
  % option pairs, read in order before any shape is looked at
  'name without value',               1, @() conv(X, F, B, 'stride'),             imbalanced
  'name without value in backward',   3, @() conv(X, F, B, dY, 'pad'),            imbalanced
  'imbalanced before any pair',       1, @() conv(X, F, B, 'stride', [1 2], 'pad'), imbalanced
  'pool is no option here',           1, @() conv(X, F, B, 'pool', 2),            unknown
  'names are case-sensitive',         1, @() conv(X, F, B, 'Stride', 1),          unknown
  'numeric name',                     1, @() conv(X, F, B, 3, 3),                 unknown
  'unknown after a good pair',        1, @() conv(X, F, B, 'stride', 1, 'x', 1),  unknown
  'unknown before a bad value',       1, @() conv(X, F, B, 'x', 1, 'stride', [1 2]), unknown
  'unknown in backward',              3, @() conv(X, F, B, dY, 'Pad', 1),         unknown
  'outsize is no option here',        1, @() conv(X, F, B, 'outsize', 4),         unknown
  'outsize in backward',              3, @() conv(X, F, B, dY, 'outsize', 2),     unknown
  'Dilation, capitalised',            1, @() conv(X, F, B, 'Dilation', 1),        unknown
  'stride of 2 elements',             1, @() conv(X, F, B, 'stride', [1 2]),      stride_length
  'empty stride',                     1, @() conv(X, F, B, 'stride', []),         stride_length
  'stride of 4 elements',             3, @() conv(X, F, B, dY, 'stride', ones(1, 4)), stride_length
  'bad stride before unknown name',   1, @() conv(X, F, B, 'stride', [1 2], 'x', 1), stride_length
  'pad of 3 elements',                1, @() conv(X, F, B, 'pad', [0 0 0]),       pad_length
  'empty pad',                        1, @() conv(X, F, B, 'pad', []),            pad_length
  'pad of 5 elements',                3, @() conv(X, F, B, dY, 'pad', ones(1, 5)), pad_length
  'dilation of 2 elements',           1, @() conv(X, F, B, 'dilation', [1 2]),    dilation_length
  'empty dilation',                   1, @() conv(X, F, B, 'dilation', []),       dilation_length
  'dilation of 6 elements',           3, @() conv(X, F, B, dY, 'dilation', ones(1, 6)), dilation_length
  'bad dilation before unknown name', 1, @() conv(X, F, B, 'dilation', [1 2], 'x', 1), dilation_length
  'lengths in option order',          1, @() conv(X, F, B, 'dilation', [1 2], 'pad', [0 0]), dilation_length
  'int32 dilation',                   1, @() conv(X, F, B, 'dilation', int32(2)), not_double
  'int32 stride',                     1, @() conv(X, F, B, 'stride', int32(1)),   not_double
  'int32 stride of wrong length',     1, @() conv(X, F, B, 'stride', int32([1 2])), not_double
  'single pad',                       1, @() conv(X, F, B, 'pad', single(0)),     not_double
  'logical pad in backward',          3, @() conv(X, F, B, dY, 'pad', false),     not_double
  % strides below 1, refused once all pairs are read, before any shape check
  'stride 0',                         1, @() conv(X, F, B, 'stride', 0),          stride_below_1
  'stride 0.5 truncates to 0',        1, @() conv(X, F, B, 'stride', 0.5),        stride_below_1
  'stride -0.5 truncates to 0',       1, @() conv(X, F, B, 'stride', -0.5),       stride_below_1
  'stride 0 in dimension 2',          1, @() conv(X, F, B, 'stride', [1 0.5 1]),  stride_below_1
  'stride 0 in backward',             3, @() conv(X, F, B, dY, 'stride', [1 1 0]), stride_below_1
  'stride 0 before the shapes',       1, @() conv(X, F1, B, 'stride', 0),         stride_below_1
  'stride 0 later overridden',        1, @() conv(X, F, B, 'stride', 0, 'stride', [1 2]), stride_length
  'pairs before the stride check',    1, @() conv(X, F, B, 'stride', 0, 'x', 1),  unknown
  'dilation 0',                       1, @() conv(X, F, B, 'dilation', 0),        dilation_below_1
  'dilation 0.5 truncates to 0',      1, @() conv(X, F, B, 'dilation', 0.5),      dilation_below_1
  'dilation 0 in dimension 2',        3, @() conv(X, F, B, dY, 'dilation', [1 0 1]), dilation_below_1
  'stride before dilation',           1, @() conv(X, F, B, 'dilation', 0, 'stride', 0), stride_below_1
  'dilation 0 before the shapes',     1, @() conv(X, F1, B, 'dilation', [2 2 0]), dilation_below_1
  'dilation 0 later overridden',      1, @() conv(X, F, B, 'dilation', 0, 'dilation', [1 2]), dilation_length
  'pairs before the dilation check',  1, @() conv(X, F, B, 'dilation', 0, 'x', 1), unknown
  % shapes, forward: maps, bias count, bias row, filter size, size ranges
  'F with other maps than X',         1, @() conv(X, F1, B),                      maps
  'maps before the bias',             1, @() conv(X, F1, B2),                     maps
  'too few biases',                   1, @() conv(X, F, B2),                      bias_count
  'too many biases',                  1, @() conv(X, F, [B 1]),                   bias_count
  'biases as a column',               1, @() conv(X, F, B.'),                     bias_count
  'bias count before the rows',       1, @() conv(X, F, [B2; B2]),                bias_count
  'biases in two rows',               1, @() conv(X, F, [B; B]),                  bias_row
  'biases in two pages',              1, @() conv(X, F, cat(3, B, B)),            bias_row
  'bias row before the filter size',  1, @() conv(X, wide{1}, [B; B]),            bias_row
  'filter too large in dimension 1',  1, @() conv(X, wide{1}, B),                 filter_size
  'filter too large in dimension 2',  1, @() conv(X, wide{2}, B),                 filter_size
  'filter too large in dimension 3',  1, @() conv(X, wide{3}, B),                 filter_size
  'two-dimensional X',                1, @() conv(X(:, :, 1), F(:, :, :, 1, :), B), filter_size
  'filter size before the ranges',    1, @() conv(X, wide{1}, B, 'stride', 2^31), filter_size
  'higher pad not enough',            1, @() conv(X, wide{3}, B, 'pad', [0 0 0 0 0 0]), filter_size
  'dilated filter too large',         1, @() conv(X, F, B, 'dilation', 2),        filter_size
  'dilated too large in dimension 3', 1, @() conv(X, F, B, 'dilation', [1 1 2]),  filter_size
  'dilated, pads not enough',         1, @() conv(X, F, B, 'dilation', 2, 'pad', [1 0 1 0 0 0]), filter_size
  'dilation 2^31',                    1, @() conv(X, F, B, 'dilation', [1 2^31 1]), filter_size
  'dilation 2^63 doubled wraps',      1, @() conv(X, F, B, 'dilation', 2^63),     filter_size
  'dilation NaN',                     1, @() conv(X, F, B, 'dilation', NaN),      filter_size
  'dilated filter size in backward',  3, @() conv(X, F, B, dY, 'dilation', 3),    filter_size
  'dilated filter size before ranges', 1, @() conv(X, F, B, 'dilation', 2, 'stride', 2^31), filter_size
  'stride 2^31',                      1, @() conv(X, F, B, 'stride', 2^31),       too_long
  'stride 2^31 in dimension 3',       1, @() conv(X, F, B, 'stride', [1 1 2^31]), too_long
  'NaN stride',                       1, @() conv(X, F, B, 'stride', NaN),        too_long
  'Inf stride',                       1, @() conv(X, F, B, 'stride', Inf),        too_long
  'stride -1 wraps around',           1, @() conv(X, F, B, 'stride', -1),         too_long
  'pad -1 wraps around',              1, @() conv(X, F, B, 'pad', -1),            too_long
  'lower pad -1 wraps around',        1, @() conv(X, F, B, 'pad', [-1 0 0 0 0 0]), too_long
  'Inf pad',                          1, @() conv(X, F, B, 'pad', [0 0 0 Inf 0 0]), too_long
  'padded extent 2^31',               1, @() conv(X, F, B, 'pad', [0 0 2^31 - 4 0 0 0]), too_long
  % shapes, backward: the same checks, then the size of dY
  'backward: other maps than X',      3, @() conv(X, F1, B, dY),                  maps
  'backward: too few biases',         3, @() conv(X, F, B2, dY),                  bias_count
  'backward: biases in two rows',     3, @() conv(X, F, [B; B], dY),              bias_row
  'backward: filter too large',       3, @() conv(X, wide{2}, B, dY),             filter_size
  'backward: pad -1',                 3, @() conv(X, F, B, dY, 'pad', -1),        too_long
  'backward: NaN stride',             3, @() conv(X, F, B, dY, 'stride', NaN),    too_long
  'dY of another dimension 1',        3, @() conv(X, F, B, dY(1, :, :, :)),       dY_size
  'dY of another dimension 3',        3, @() conv(X, F, B, cat(3, dY, dY)),       dY_size
  'dY of other maps',                 3, @() conv(X, F, B, dY(:, :, :, 1:2)),     dY_size
  'dY of other instances',            3, @() conv(X, F, B, cat(5, dY, dY)),       dY_size
  'dY of the stride-1 size, stride 2', 3, @() conv(X, F, B, dY, 'stride', 2),     dY_size
  'empty dY',                         3, @() conv(X, F, B, zeros(0, 'single')),   dY_size
  'maps before the size of dY',       3, @() conv(X, F1, B, dY(1)),               maps
};
still_convolves = @() isequal(torvane_conv(ones(2, 2, 2, 'single'), ones(2, 2, 2, 'single'), single(1)), single(9));
for c = 1:size(cases, 1)
  expect_torvane_error(cases{c, :}, '', still_convolves);
end

disp('test_conv_messages passed');
