% Every call form and message of torvane_convt exactly as Octave shows it
% ("torvane_convt: " and the text, one trailing newline dropped), in the
% order of the checks: a call that breaks two rules shows the first one's
% message. The texts it shares with torvane_conv are those of torvane_conv.
% After each failure the module must still compute correctly (checked
% below), and Octave must still be running. gpuArrays do not exist in
% Octave, so the messages about mixed devices cannot arise here.
X = randn(3, 3, 3, 2, 'single');      % 2 maps, one instance
F = randn(2, 2, 2, 3, 2, 'single');   % 3 output maps from 2
B = randn(1, 3, 'single');
dY = torvane_convt(X, F, B);          % 4 x 4 x 4 x 3

prefix = 'torvane_convt: ';
m = conv_shared_messages('torvane_convt');
outsize_length = [prefix 'The length of option outsize should be either 1 or 3.'];
maps = [prefix '#feature maps of F and X should match: size(F,5)==size(X,4).'];
bias_count = [prefix '#Bias should match the output feature map: size(F,4)==size(B,2).'];
bias_row = [prefix 'B must be a 1 x C row of biases, C = size(F,4).'];
no_position = [prefix 'X must have at least one position along each of dimensions 1-3.'];
no_output = @(d, reach, pads) sprintf(['%sThe pads leave no output along dimension %d: ' ...
  '(size(X,%d)-1)*stride + dilation*(size(F,%d)-1) + 1 = %s is not larger than the pads'' sum %s.'], ...
  prefix, d, d, d, reach, pads);
outsize_range = @(lo, hi, d) sprintf('%sThe option outsize must lie between %d and %d along dimension %d.', ...
  prefix, lo, hi, d);

dY6 = zeros(6, 6, 6, 3, 'single');  % the size of Y at stride 2 without outsize
F1 = F(:, :, :, :, 1);          % one input map where X has two
B2 = B(1:2);                    % two biases for three output maps
convt = @torvane_convt;

% {what, number of outputs, call, message shown}
cases = {
  % call forms: the number of outputs decides, then the number of inputs
  'no input, one output',             1, @() convt(),                             m.few_forward
  'two inputs, one output',           1, @() convt(X, F),                         m.few_forward
  'three inputs, three outputs',      3, @() convt(X, F, B),                      m.few_backward
  'used as a statement',              0, @() convt(X, F, B),                      m.bad_form
  'two outputs',                      2, @() convt(X, F, B, dY),                  m.bad_form
  'four outputs',                     4, @() convt(X, F, B, dY),                  m.bad_form
  % classes
  'double X',                         1, @() convt(double(X), F, B),              m.class_forward
  'double F',                         1, @() convt(X, double(F), B),              m.class_forward
  'int32 B',                          1, @() convt(X, F, int32(B)),               m.class_forward
  'double dY',                        3, @() convt(X, F, B, double(dY)),          m.class_backward
  'double X in backward',             3, @() convt(double(X), F, B, dY),          m.class_backward
  % option pairs, read in order before any shape is looked at
  'name without value',               1, @() convt(X, F, B, 'outsize'),           m.imbalanced
  'name without value in backward',   3, @() convt(X, F, B, dY, 'dilation'),      m.imbalanced
  'imbalanced before any pair',       1, @() convt(X, F, B, 'dilation', [1 2], 'pad'), m.imbalanced
  'pool is no option here',           1, @() convt(X, F, B, 'pool', 2),           m.unknown
  'names are case-sensitive',         1, @() convt(X, F, B, 'Outsize', 4),        m.unknown
  'a near miss',                      1, @() convt(X, F, B, 'dilations', 1),      m.unknown
  'unknown in backward',              3, @() convt(X, F, B, dY, 'outSize', 4),    m.unknown
  'unknown before a bad value',       1, @() convt(X, F, B, 'x', 1, 'outsize', [4 4]), m.unknown
  'stride of 2 elements',             1, @() convt(X, F, B, 'stride', [1 2]),     m.stride_length
  'pad of 3 elements',                1, @() convt(X, F, B, 'pad', [0 0 0]),      m.pad_length
  'dilation of 2 elements',           1, @() convt(X, F, B, 'dilation', [1 2]),   m.dilation_length
  'empty dilation',                   1, @() convt(X, F, B, 'dilation', []),      m.dilation_length
  'dilation of 6 elements',           3, @() convt(X, F, B, dY, 'dilation', ones(1, 6)), m.dilation_length
  'outsize of 2 elements',            1, @() convt(X, F, B, 'outsize', [4 4]),    outsize_length
  'empty outsize',                    1, @() convt(X, F, B, 'outsize', []),       outsize_length
  'outsize of 5 elements',            3, @() convt(X, F, B, dY, 'outsize', 4 * ones(1, 5)), outsize_length
  'bad dilation before unknown name', 1, @() convt(X, F, B, 'dilation', [1 2], 'x', 1), m.dilation_length
  'lengths in option order',          1, @() convt(X, F, B, 'outsize', [4 4], 'dilation', [1 2]), outsize_length
  'lengths in option order, reversed', 1, @() convt(X, F, B, 'dilation', [1 2], 'outsize', [4 4]), m.dilation_length
  'length before the stride check',   1, @() convt(X, F, B, 'stride', 0, 'outsize', [4 4]), outsize_length
  'int32 dilation',                   1, @() convt(X, F, B, 'dilation', int32(1)), m.not_double
  'single outsize',                   1, @() convt(X, F, B, 'outsize', single(4)), m.not_double
  'logical outsize in backward',      3, @() convt(X, F, B, dY, 'outsize', true), m.not_double
  % strides, then dilations below 1, once all pairs are read
  'stride 0',                         1, @() convt(X, F, B, 'stride', 0),         m.stride_below_1
  'stride 0 in backward',             3, @() convt(X, F, B, dY, 'stride', [1 0 1]), m.stride_below_1
  'dilation 0',                       1, @() convt(X, F, B, 'dilation', 0),       m.dilation_below_1
  'dilation 0.5 truncates to 0',      1, @() convt(X, F, B, 'dilation', 0.5),     m.dilation_below_1
  'dilation -0.5 truncates to 0',     1, @() convt(X, F, B, 'dilation', -0.5),    m.dilation_below_1
  'dilation 0 in dimension 3',        3, @() convt(X, F, B, dY, 'dilation', [1 1 0]), m.dilation_below_1
  'stride before dilation',           1, @() convt(X, F, B, 'dilation', 0, 'stride', 0), m.stride_below_1
  'dilation 0 later overridden',      1, @() convt(X, F, B, 'dilation', 0, 'dilation', [1 2]), m.dilation_length
  'dilation before the shapes',       1, @() convt(X, F1, B, 'dilation', 0),      m.dilation_below_1
  'pairs before the dilation check',  1, @() convt(X, F, B, 'dilation', 0, 'x', 1), m.unknown
  % shapes, forward: maps, bias count, bias row, positions of X, then per
  % dimension the pads and outsize
  'F from other maps than X',         1, @() convt(X, F1, B),                     maps
  'maps before the bias',             1, @() convt(X, F1, B2),                    maps
  'maps before the positions',        1, @() convt(X(1:0, :, :, :), F1, B),       maps
  'too few biases',                   1, @() convt(X, F, B2),                     bias_count
  'too many biases',                  1, @() convt(X, F, [B 1]),                  bias_count
  'biases as a column',               1, @() convt(X, F, B.'),                    bias_count
  'bias count before the rows',       1, @() convt(X, F, [B2; B2]),               bias_count
  'biases in two rows',               1, @() convt(X, F, [B; B]),                 bias_row
  'biases in two pages',              1, @() convt(X, F, cat(3, B, B)),           bias_row
  'bias row before the positions',    1, @() convt(X(:, 1:0, :, :), F, [B; B]),   bias_row
  'no position along dimension 1',    1, @() convt(X(1:0, :, :, :), F, B),        no_position
  'no position along dimension 3',    1, @() convt(X(:, :, 1:0, :), F, B),        no_position
  'positions before the pads',        1, @() convt(X(:, 1:0, :, :), F, B, 'pad', 9), no_position
  'pads as large as the reach',       1, @() convt(X, F, B, 'pad', [2 2 0 0 0 0]), no_output(1, '4', '4')
  'pads beyond the reach',            1, @() convt(X, F, B, 'pad', [0 0 0 0 3 2]), no_output(3, '4', '5')
  'the reach with stride and dilation', 1, @() convt(X, F, B, 'stride', [1 3 1], 'dilation', [1 2 1], 'pad', [0 0 5 4 0 0]), no_output(2, '9', '9')
  'pads of one position',             1, @() convt(X(1, :, :, :), F(1, :, :, :, :), B, 'pad', [1 0 0 0 0 0]), no_output(1, '1', '1')
  'lower pad -1 wraps around',        1, @() convt(X, F, B, 'pad', [-1 0 0 0 0 0]), no_output(1, '4', '18446744073709551615')
  'outsize below the range',          1, @() convt(X, F, B, 'outsize', 3),        outsize_range(4, 4, 1)
  'outsize above the range',          1, @() convt(X, F, B, 'outsize', [4 4 5]),  outsize_range(4, 4, 3)
  'outsize 0',                        1, @() convt(X, F, B, 'outsize', 0),        outsize_range(4, 4, 1)
  'outsize within stride 2',          1, @() convt(X, F, B, 'stride', 2, 'outsize', [6 8 7]), outsize_range(6, 7, 2)
  'outsize with pads and dilation',   1, @() convt(X, F, B, 'stride', 3, 'dilation', 2, 'pad', [1 0 0 2 1 1], 'outsize', [8 7 10]), outsize_range(7, 9, 3)
  'outsize -1 wraps around',          1, @() convt(X, F, B, 'outsize', -1),       outsize_range(4, 4, 1)
  'outsize NaN',                      1, @() convt(X, F, B, 'outsize', [4 NaN 4]), outsize_range(4, 4, 2)
  'pads before outsize, one dimension', 1, @() convt(X, F, B, 'pad', [3 2 0 0 0 0], 'outsize', 9), no_output(1, '4', '5')
  'pads as large as the reach, stride 2', 1, @() convt(X, F, B, 'stride', 2, 'pad', [3 3 0 0 0 0]), no_output(1, '6', '6')
  'only an extra size left, outsize 2', 1, @() convt(X, F, B, 'stride', 2, 'pad', [3 3 0 0 0 0], 'outsize', [2 6 6]), outsize_range(1, 1, 1)
  'no extra size leaves an output',   1, @() convt(X, F, B, 'stride', [1 2 1], 'pad', [0 0 3 4 0 0], 'outsize', [4 1 4]), no_output(2, '6', '7')
  'dimension 1 before dimension 2',   1, @() convt(X, F, B, 'pad', [0 0 4 0 0 0], 'outsize', [9 4 4]), outsize_range(4, 4, 1)
  'outsize 2 before pads 3',          1, @() convt(X, F, B, 'pad', [0 0 0 0 4 0], 'outsize', [4 9 4]), outsize_range(4, 4, 2)
  % shapes, backward: the same checks, then the size of dY
  'backward: other maps than X',      3, @() convt(X, F1, B, dY),                 maps
  'backward: too few biases',         3, @() convt(X, F, B2, dY),                 bias_count
  'backward: biases in two rows',     3, @() convt(X, F, [B; B], dY),             bias_row
  'backward: no position',            3, @() convt(X(:, 1:0, :, :), F, B, dY),    no_position
  'backward: pads beyond the reach',  3, @() convt(X, F, B, dY, 'pad', [0 0 3 2 0 0]), no_output(2, '4', '5')
  'backward: outsize out of range',   3, @() convt(X, F, B, dY, 'outsize', 5),    outsize_range(4, 4, 1)
  'outsize before the size of dY',    3, @() convt(X, F, B, dY(1:2, :, :, :), 'outsize', 5), outsize_range(4, 4, 1)
  'dY of another dimension 1',        3, @() convt(X, F, B, dY(1:3, :, :, :)),    m.dY_size
  'dY of another dimension 3',        3, @() convt(X, F, B, cat(3, dY, dY)),      m.dY_size
  'dY of other maps',                 3, @() convt(X, F, B, dY(:, :, :, 1:2)),    m.dY_size
  'dY of other instances',            3, @() convt(X, F, B, cat(5, dY, dY)),      m.dY_size
  'dY past the extra sizes',          3, @() convt(X, F, B, cat(1, dY, dY), 'stride', [2 1 1]), m.dY_size
  'dY unlike outsize',                3, @() convt(X, F, B, dY, 'stride', 2, 'outsize', 7), m.dY_size
  'dY in range, unlike outsize',      3, @() convt(X, F, B, dY6, 'stride', 2, 'outsize', 7), m.dY_size
  'dY of the stride-1 size, stride 2', 3, @() convt(X, F, B, dY, 'stride', 2),    m.dY_size
  'empty dY',                         3, @() convt(X, F, B, zeros(0, 'single')),  m.dY_size
  'maps before the size of dY',       3, @() convt(X, F1, B, dY(1)),              maps
};
still_works = @() isequal(torvane_convt(single(2), single(3), single(1)), single(7));
for c = 1:size(cases, 1)
  expect_torvane_error(cases{c, :}, '', still_works);
end

disp('test_convt_messages passed');
