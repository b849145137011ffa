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
m = conv_shared_messages('torvane_conv');
maps = [prefix '#feature maps of F and X should match: size(F,4)==size(X,4).'];
bias_count = [prefix '#Bias should match the output feature map: size(F,5)==size(B,2).'];
bias_row = [prefix 'B must be a 1 x M row of biases, M = size(F,5).'];
filter_size = [prefix 'Filter size should not be greater than feature map size.'];

F1 = F(:, :, :, 1, :);          % one input map where X has two
B2 = B(1:2);                    % two biases for three output maps
wide = {randn(5, 3, 3, 2, 3, 'single'), randn(3, 5, 3, 2, 3, 'single'), randn(3, 3, 5, 2, 3, 'single')};
conv = @torvane_conv;

% {what, number of outputs, call, message shown}
cases = {
  % call forms: the number of outputs decides, then the number of inputs
  'no input, one output',             1, @() conv(),                              m.few_forward
  'two inputs, one output',           1, @() conv(X, F),                          m.few_forward
  'too few before the classes',       1, @() conv(double(X), F),                  m.few_forward
  'no input, three outputs',          3, @() conv(),                              m.few_backward
  'three inputs, three outputs',      3, @() conv(X, F, B),                       m.few_backward
  'no input, no output',              0, @() conv(),                              m.bad_form
  'used as a statement',              0, @() conv(X, F, B),                       m.bad_form
  'two outputs',                      2, @() conv(X, F, B),                       m.bad_form
  'two outputs with dY',              2, @() conv(X, F, B, dY),                   m.bad_form
  'four outputs',                     4, @() conv(X, F, B, dY),                   m.bad_form
  % classes
  'double X',                         1, @() conv(double(X), F, B),               m.class_forward
  'double F, single X',               1, @() conv(X, double(F), B),               m.class_forward
  'double B',                         1, @() conv(X, F, double(B)),               m.class_forward
  'int32 F',                          1, @() conv(X, int32(F), B),                m.class_forward
  'double dY',                        3, @() conv(X, F, B, double(dY)),           m.class_backward
  'double X in backward',             3, @() conv(double(X), F, B, dY),           m.class_backward
  'double F in backward',             3, @() conv(X, double(F), B, dY),           m.class_backward
  'int8 B in backward',               3, @() conv(X, F, int8(B), dY),             m.class_backward
  % option pairs, read in order before any shape is looked at
  'name without value',               1, @() conv(X, F, B, 'stride'),             m.imbalanced
  'name without value in backward',   3, @() conv(X, F, B, dY, 'pad'),            m.imbalanced
  'imbalanced before any pair',       1, @() conv(X, F, B, 'stride', [1 2], 'pad'), m.imbalanced
  'pool is no option here',           1, @() conv(X, F, B, 'pool', 2),            m.unknown
  'names are case-sensitive',         1, @() conv(X, F, B, 'Stride', 1),          m.unknown
  'numeric name',                     1, @() conv(X, F, B, 3, 3),                 m.unknown
  'unknown after a good pair',        1, @() conv(X, F, B, 'stride', 1, 'x', 1),  m.unknown
  'unknown before a bad value',       1, @() conv(X, F, B, 'x', 1, 'stride', [1 2]), m.unknown
  'unknown in backward',              3, @() conv(X, F, B, dY, 'Pad', 1),         m.unknown
  'outsize is no option here',        1, @() conv(X, F, B, 'outsize', 4),         m.unknown
  'outsize in backward',              3, @() conv(X, F, B, dY, 'outsize', 2),     m.unknown
  'Dilation, capitalised',            1, @() conv(X, F, B, 'Dilation', 1),        m.unknown
  'stride of 2 elements',             1, @() conv(X, F, B, 'stride', [1 2]),      m.stride_length
  'empty stride',                     1, @() conv(X, F, B, 'stride', []),         m.stride_length
  'stride of 4 elements',             3, @() conv(X, F, B, dY, 'stride', ones(1, 4)), m.stride_length
  'bad stride before unknown name',   1, @() conv(X, F, B, 'stride', [1 2], 'x', 1), m.stride_length
  'pad of 3 elements',                1, @() conv(X, F, B, 'pad', [0 0 0]),       m.pad_length
  'empty pad',                        1, @() conv(X, F, B, 'pad', []),            m.pad_length
  'pad of 5 elements',                3, @() conv(X, F, B, dY, 'pad', ones(1, 5)), m.pad_length
  'dilation of 2 elements',           1, @() conv(X, F, B, 'dilation', [1 2]),    m.dilation_length
  'empty dilation',                   1, @() conv(X, F, B, 'dilation', []),       m.dilation_length
  'dilation of 6 elements',           3, @() conv(X, F, B, dY, 'dilation', ones(1, 6)), m.dilation_length
  'bad dilation before unknown name', 1, @() conv(X, F, B, 'dilation', [1 2], 'x', 1), m.dilation_length
  'lengths in option order',          1, @() conv(X, F, B, 'dilation', [1 2], 'pad', [0 0]), m.dilation_length
  'int32 dilation',                   1, @() conv(X, F, B, 'dilation', int32(2)), m.not_double
  'int32 stride',                     1, @() conv(X, F, B, 'stride', int32(1)),   m.not_double
  'int32 stride of wrong length',     1, @() conv(X, F, B, 'stride', int32([1 2])), m.not_double
  'single pad',                       1, @() conv(X, F, B, 'pad', single(0)),     m.not_double
  'logical pad in backward',          3, @() conv(X, F, B, dY, 'pad', false),     m.not_double
  % strides below 1, refused once all pairs are read, before any shape check
  'stride 0',                         1, @() conv(X, F, B, 'stride', 0),          m.stride_below_1
  'stride 0.5 truncates to 0',        1, @() conv(X, F, B, 'stride', 0.5),        m.stride_below_1
  'stride -0.5 truncates to 0',       1, @() conv(X, F, B, 'stride', -0.5),       m.stride_below_1
  'stride 0 in dimension 2',          1, @() conv(X, F, B, 'stride', [1 0.5 1]),  m.stride_below_1
  'stride 0 in backward',             3, @() conv(X, F, B, dY, 'stride', [1 1 0]), m.stride_below_1
  'stride 0 before the shapes',       1, @() conv(X, F1, B, 'stride', 0),         m.stride_below_1
  'stride 0 later overridden',        1, @() conv(X, F, B, 'stride', 0, 'stride', [1 2]), m.stride_length
  'pairs before the stride check',    1, @() conv(X, F, B, 'stride', 0, 'x', 1),  m.unknown
  'dilation 0',                       1, @() conv(X, F, B, 'dilation', 0),        m.dilation_below_1
  'dilation 0.5 truncates to 0',      1, @() conv(X, F, B, 'dilation', 0.5),      m.dilation_below_1
  'dilation 0 in dimension 2',        3, @() conv(X, F, B, dY, 'dilation', [1 0 1]), m.dilation_below_1
  'stride before dilation',           1, @() conv(X, F, B, 'dilation', 0, 'stride', 0), m.stride_below_1
  'dilation 0 before the shapes',     1, @() conv(X, F1, B, 'dilation', [2 2 0]), m.dilation_below_1
  'dilation 0 later overridden',      1, @() conv(X, F, B, 'dilation', 0, 'dilation', [1 2]), m.dilation_length
  'pairs before the dilation check',  1, @() conv(X, F, B, 'dilation', 0, 'x', 1), m.unknown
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
  'stride 2^31',                      1, @() conv(X, F, B, 'stride', 2^31),       m.too_long
  'stride 2^31 in dimension 3',       1, @() conv(X, F, B, 'stride', [1 1 2^31]), m.too_long
  'NaN stride',                       1, @() conv(X, F, B, 'stride', NaN),        m.too_long
  'Inf stride',                       1, @() conv(X, F, B, 'stride', Inf),        m.too_long
  'stride -1 wraps around',           1, @() conv(X, F, B, 'stride', -1),         m.too_long
  'pad -1 wraps around',              1, @() conv(X, F, B, 'pad', -1),            m.too_long
  'lower pad -1 wraps around',        1, @() conv(X, F, B, 'pad', [-1 0 0 0 0 0]), m.too_long
  'Inf pad',                          1, @() conv(X, F, B, 'pad', [0 0 0 Inf 0 0]), m.too_long
  'padded extent 2^31',               1, @() conv(X, F, B, 'pad', [0 0 2^31 - 4 0 0 0]), m.too_long
  % shapes, backward: the same checks, then the size of dY
  'backward: other maps than X',      3, @() conv(X, F1, B, dY),                  maps
  'backward: too few biases',         3, @() conv(X, F, B2, dY),                  bias_count
  'backward: biases in two rows',     3, @() conv(X, F, [B; B], dY),              bias_row
  'backward: filter too large',       3, @() conv(X, wide{2}, B, dY),             filter_size
  'backward: pad -1',                 3, @() conv(X, F, B, dY, 'pad', -1),        m.too_long
  'backward: NaN stride',             3, @() conv(X, F, B, dY, 'stride', NaN),    m.too_long
  'dY of another dimension 1',        3, @() conv(X, F, B, dY(1, :, :, :)),       m.dY_size
  'dY of another dimension 3',        3, @() conv(X, F, B, cat(3, dY, dY)),       m.dY_size
  'dY of other maps',                 3, @() conv(X, F, B, dY(:, :, :, 1:2)),     m.dY_size
  'dY of other instances',            3, @() conv(X, F, B, cat(5, dY, dY)),       m.dY_size
  'dY of the stride-1 size, stride 2', 3, @() conv(X, F, B, dY, 'stride', 2),     m.dY_size
  'empty dY',                         3, @() conv(X, F, B, zeros(0, 'single')),   m.dY_size
  'maps before the size of dY',       3, @() conv(X, F1, B, dY(1)),               maps
};
still_convolves = @() isequal(torvane_conv(ones(2, 2, 2, 'single'), ones(2, 2, 2, 'single'), single(1)), single(9));
for c = 1:size(cases, 1)
  expect_torvane_error(cases{c, :}, '', still_convolves);
end

disp('test_conv_messages passed');
