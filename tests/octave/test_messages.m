% Every message of the module exactly as Octave shows it ("torvane: " and
% the text, one trailing newline dropped), and the deprecation warning
% exactly as lastwarn holds it. After each failure the module must still
% work (the helper checks), and Octave must still be running.
X = randn(4, 4, 4, 'single');
[Y, ind] = torvane(X);
dY = Y;

deprecated = sprintf(['For bprop(), the calling method with 2 args:\n' ...
                      '[...] = torvane(dzdY, ind, ...)\n' ...
                      'is deprecated, because this could cause ambiguity when inferring input X size.\n' ...
                      'Use the new one to specify the size for input X (or dzdX) explicitly:\n' ...
                      '[...] = torvane(dzdY, ind, szX,...)\n']);

too_few = 'torvane: Too few input arguments.';
bad_forward = ['torvane: For fprop(), there should be at least one input, X, of SINGLE type,' ...
               'be all gpuArray or be all mxArray.'];
bad_backward = sprintf(['torvane: For bprop(): there should be at least 3 arguments, dzdY, ind.\n' ...
                        'The dzdY must be SINGLE, the max index ind must be int32,' ...
                        'they should be both gpuArray or be both mxArray.']);
bad_form = ['torvane: Unrecognized arguments/way of calling. ' ...
            'The output should be either [Y, ind] (fprop) or ind (bprop). '];
not_double = 'torvane: setCArray: pa must be double matrix';
bad_szX = 'torvane: The third argument must be: 3 <= numel(szX) <= 5.';
imbalanced = 'torvane: Imbalanced option/value pairs.';
unknown = 'torvane: Unrecognized option/value pairs.';
pool_length = 'torvane: The length of option pool must be 1 or 3.';
stride_length = 'torvane: The length of option stride must be 1 or 3.';
pad_length = 'torvane: The length of option pad must be 1 or 6.';
pad_vs_pool = 'torvane: Pool size must be strictly larger than (sum of lower, higher) pad size.';
too_wide = 'torvane: pooling window size should not be greater than feature map size.';
zero_stride = 'torvane: The stride must be at least 1 in every dimension.';
ind_count = 'torvane: In bprop(): ind must have as many elements as dY.';
too_large = 'torvane: Array too large: arrays must have fewer than 2^31 elements.';
too_long = 'torvane: pool, stride and padded sizes must be smaller than 2^31.';

% {what, number of outputs, call, message shown, warning shown}
cases = {
  'no input, no output',            0, @() torvane(),                          too_few,       ''
  'no input, one output',           1, @() torvane(),                          too_few,       ''
  'no input, two outputs',          2, @() torvane(),                          too_few,       ''
  'no input, three outputs',        3, @() torvane(),                          too_few,       ''
  'double X',                       2, @() torvane(double(X)),                 bad_forward,   ''
  'int32 X',                        2, @() torvane(int32(X)),                  bad_forward,   ''
  'dY alone',                       1, @() torvane(dY),                        bad_backward,  ''
  'double ind',                     1, @() torvane(dY, double(ind), [4 4 4]),  bad_backward,  ''
  'double dY',                      1, @() torvane(double(dY), ind, [4 4 4]),  bad_backward,  ''
  'used as a statement',            0, @() torvane(X),                         bad_form,      ''
  'three outputs',                  3, @() torvane(X),                         bad_form,      ''
  'int32 szX',                      1, @() torvane(dY, ind, int32([4 4 4])),   not_double,    ''
  'szX of 2 elements',              1, @() torvane(dY, ind, [4 4]),            bad_szX,       ''
  'szX of 6 elements',              1, @() torvane(dY, ind, 4 * ones(1, 6)),   bad_szX,       ''
  'name without value',             2, @() torvane(X, 'pool'),                 imbalanced,    ''
  'name without value after szX',   1, @() torvane(dY, ind, [4 4 4], 'pool'),  imbalanced,    ''
  'name without value, no szX',     1, @() torvane(dY, ind, 'pool'),           imbalanced,    deprecated
  'names are case-sensitive',       2, @() torvane(X, 'Pool', 3),              unknown,       ''
  'numeric name',                   2, @() torvane(X, 3, 3),                   unknown,       ''
  'unknown name after a good pair', 2, @() torvane(X, 'pool', 2, 'poo', 2),    unknown,       ''
  'pool of 2 elements',             2, @() torvane(X, 'pool', [2 3]),          pool_length,   ''
  'empty pool',                     2, @() torvane(X, 'pool', []),             pool_length,   ''
  'stride of 2 elements',           2, @() torvane(X, 'stride', [1 2]),        stride_length, ''
  'pad of 3 elements',              2, @() torvane(X, 'pad', [0 0 0]),         pad_length,    ''
  'int32 pool',                     2, @() torvane(X, 'pool', int32(3)),       not_double,    ''
  'int32 pool of wrong length',     2, @() torvane(X, 'pool', int32([2 3])),   not_double,    ''
  'single stride',                  2, @() torvane(X, 'stride', single(1)),    not_double,    ''
  'logical pad',                    2, @() torvane(X, 'pad', false),           not_double,    ''
  'the first failing pair wins',    2, @() torvane(X, 'pool', [2 3], 'x', 1),  pool_length,   ''
  'pairs are read before the pads', 2, @() torvane(X, 'pad', 1, 'x', 1),       unknown,       ''
  'pad 1 with the default pool',    2, @() torvane(X, 'pad', 1),               pad_vs_pool,   ''
  'pads 1 and 1 in dimension 3',    2, @() torvane(X, 'pad', [1 0 0 1 1 1]),   pad_vs_pool,   ''
  'pool below 1 truncates to 0',    2, @() torvane(X, 'pool', 0.5),            pad_vs_pool,   ''
  'pad -1 wraps around',            2, @() torvane(X, 'pad', -1, 'pool', 3),   pad_vs_pool,   ''
  'pad checked in backward too',    1, @() torvane(dY, ind, [4 4 4], 'pad', 1), pad_vs_pool,  ''
  'pool larger than X',             2, @() torvane(X, 'pool', [5 2 2]),        too_wide,      ''
  'pool larger than padded X',      2, @() torvane(X, 'pool', 7, 'pad', 1),    too_wide,      ''
  'two-dimensional X',              2, @() torvane(ones(4, 4, 'single')),      too_wide,      ''
  'NaN pool',                       2, @() torvane(X, 'pool', NaN),            too_wide,      ''
  'pool -1 wraps around',           2, @() torvane(X, 'pool', -1),             too_wide,      ''
  'stride 0',                       2, @() torvane(X, 'stride', 0),            zero_stride,   ''
  'stride below 1 in dimension 2',  2, @() torvane(X, 'stride', [1 0.5 1]),    zero_stride,   ''
  'stride 0 in backward',           1, @() torvane(dY, ind, [4 4 4], 'stride', 0), zero_stride, ''
  'stride beyond 2^31',             2, @() torvane(X, 'stride', 2^31),         too_long,      ''
  'padded extent beyond 2^31',      2, @() torvane(X, 'pad', [2^31 0 0 0 0 0], 'pool', [2^31 + 1, 2, 2]), too_long, ''
  'fewer ind than dY',              1, @() torvane(dY, ind(:, :, 1), [4 4 4]), ind_count,     ''
  'fewer ind than dY, no szX',      1, @() torvane(dY, ind(1:4)),              ind_count,     deprecated
  'szX of 2^32 elements',           1, @() torvane(dY, ind, [65536 65536 1]),  too_large,     ''
  'szX of 2^31 elements',           1, @() torvane(dY, ind, [2^31 1 1]),       too_large,     ''
  'inferred dX beyond 2^31 elements', 1, @() torvane(dY, ind, 'stride', 2^30),   too_large,     deprecated
};
for c = 1:size(cases, 1)
  expect_torvane_error(cases{c, :});
end

% The two-argument backward form warns and then runs.
for opts = {{}, {'pool', 3}}
  lastwarn('');
  dX = torvane(dY, ind, opts{1}{:});
  assert(strcmp(lastwarn(), deprecated), 'the two-argument form shows the deprecation warning');
  assert(strcmp(class(dX), 'single') && ~isempty(dX), 'the two-argument form runs');
end
% With szX there is no warning.
lastwarn('');
dX = torvane(dY, ind, size(X));
assert(isempty(lastwarn()) && isequal(size(dX), size(X)), 'szX given: no warning');

disp('test_messages passed');
