% What Octave can pass to torvane and torvane_conv, in every position: each
% class, complex and sparse storage, Octave's own ranges and diagonal
% matrices, empty and many-dimensional arrays. Each call gives a correct
% result or an ordinary error with its message; Octave keeps running, and
% the arguments, whose memory Octave hands to the module, are unchanged.
X = randn(4, 4, 4, 'single');
[Y, ind] = torvane(X);
dY = Y;

complex_input = 'Complex arrays are not supported: the data inputs must be real.';
no_elements = 'A data array with a size of 0 past its fifth dimension holds no elements to read.';
storage = 'Option values and szX must be real, full (not sparse) double arrays.';
not_double = 'setCArray: pa must be double matrix';
size_too_large = 'Array too large: every size must be smaller than 2^31.';
bad_forward = ['For fprop(), there should be at least one input, X, of SINGLE type,' ...
               'be all gpuArray or be all mxArray.'];
bad_backward = sprintf(['For bprop(): there should be at least 3 arguments, dzdY, ind.\n' ...
                        'The dzdY must be SINGLE, the max index ind must be int32,' ...
                        'they should be both gpuArray or be both mxArray.']);
unknown = 'Unrecognized option/value pairs.';
conv_class = ['The first three arguments X, F, B should be all SINGLE type,' ...
              'be all gpuArray or be all mxArray.'];
conv_class_bprop = ['The first four arguments X, F, B, dZdY should be SINGLE type,' ...
                    'be all gpuArray or be all mxArray.'];
too_wide = 'pooling window size should not be greater than feature map size.';

% The message for one case or the other.
pick = @(condition, a, b) {b, a}{condition + 1};

% Arguments of every kind that is not a real single array.
others = {double(X), int8(X), uint8(X), int16(X), uint16(X), int32(X), uint32(X), int64(X), uint64(X), ...
          X > 0, repmat('a', 4, 4), {X}, struct('a', X), @sin, complex(X, X), sparse(double(X(:, :, 1)))};

F = randn(3, 3, 3, 1, 2, 'single');
B = randn(1, 2, 'single');
Yc = torvane_conv(X, F, B);
still_convolves = @() isequal(torvane_conv(ones(2, 2, 2, 'single'), ones(2, 2, 2, 'single'), single(1)), single(9));

p = 'torvane: ';
q = 'torvane_conv: ';
cases = {};
for k = 1:numel(others)
  a = others{k};
  what = sprintf('%s (kind %d)', class(a), k);
  is_single = isa(a, 'single');  % here: complex single
  pool_x = pick(is_single, complex_input, bad_forward);
  conv_x = pick(is_single, complex_input, conv_class);
  conv_x_bprop = pick(is_single, complex_input, conv_class_bprop);
  if isa(a, 'double') && isreal(a) && ~issparse(a)
    value = '';  % read as a value: an error only for its element count
  elseif isa(a, 'double')
    value = storage;
  else
    value = not_double;
  end
  cases(end + 1, :) = {['X: ' what], 2, @() torvane(a), [p pool_x]};
  cases(end + 1, :) = {['dY: ' what], 1, @() torvane(a, ind, size(X)), [p pick(isa(a, 'single'), complex_input, bad_backward)]};
  cases(end + 1, :) = {['conv X: ' what], 1, @() torvane_conv(a, F, B), [q conv_x]};
  cases(end + 1, :) = {['conv F: ' what], 1, @() torvane_conv(X, a, B), [q conv_x]};
  cases(end + 1, :) = {['conv dY: ' what], 3, @() torvane_conv(X, F, B, a), [q conv_x_bprop]};
  if ~ischar(a) && ~isempty(value)
    cases(end + 1, :) = {['szX: ' what], 1, @() torvane(dY, ind, a), [p value]};
  end
  if ~isempty(value)
    cases(end + 1, :) = {['pool value: ' what], 2, @() torvane(X, 'pool', a), [p value]};
    cases(end + 1, :) = {['stride value: ' what], 1, @() torvane_conv(X, F, B, 'stride', a), [q value]};
  end
  if ~ischar(a)
    cases(end + 1, :) = {['option name: ' what], 2, @() torvane(X, a, 2), [p unknown]};
    cases(end + 1, :) = {['conv option name: ' what], 1, @() torvane_conv(X, F, B, a, 2), [q unknown]};
  end
end

% Sparse and complex option values and szX of the right element count.
cases = [cases; {
  'sparse szX',              1, @() torvane(dY, ind, sparse([4 4 4])),           [p storage]
  'sparse szX with zeros',   1, @() torvane(dY, ind, sparse([4 0 4])),           [p storage]
  'complex szX',             1, @() torvane(dY, ind, [4 4 4] + 1i),              [p storage]
  'sparse pad of six',       2, @() torvane(X, 'pad', sparse(1, 6)),             [p storage]
  'complex pool',            2, @() torvane(X, 'pool', 2 + 0.5i),                [p storage]
  'sparse conv pad',         1, @() torvane_conv(X, F, B, 'pad', sparse(1, 6)),  [q storage]
  'complex conv stride',     3, @() torvane_conv(X, F, B, Yc, 'stride', 1i),     [q storage]
  'complex B',               1, @() torvane_conv(X, F, complex(B, B)),           [q complex_input]
  'complex dY of the pool',  1, @() torvane(complex(dY, dY), ind, size(X)),      [p complex_input]
  % A size of 0 past the fifth dimension: X holds none of its slices.
  'X of 4x4x4x1x1x0',        2, @() torvane(zeros(4, 4, 4, 1, 1, 0, 'single')),  [p no_elements]
  'conv X with a sixth 0',   1, @() torvane_conv(zeros(4, 4, 4, 1, 1, 0, 'single'), F, B), [q no_elements]
  'conv F with a sixth 0',   1, @() torvane_conv(X, zeros(3, 3, 3, 1, 2, 0, 'single'), B), [q no_elements]
  % An empty dX cannot carry a size of 2^31 or more.
  'szX with 0 and 1e300',    1, @() torvane(dY, ind, [0 1e300 1]),               [p size_too_large]
  'empty spatial dimension', 2, @() torvane(zeros(0, 4, 4, 'single')),           [p too_wide]
}];
% After each failure the module must still work: the helper checks
% torvane's pooling, still_convolves torvane_conv.
for c = 1:size(cases, 1)
  if strncmp(cases{c, 4}, q, numel(q))
    expect_torvane_error(cases{c, :}, '', still_convolves);
  else
    expect_torvane_error(cases{c, :});
  end
end

% Octave's ranges and diagonal matrices are read as the doubles they hold.
[Y1, i1] = torvane(X, 'pool', 2:2:2, 'stride', 1:1);
[Y2, i2] = torvane(X, 'pool', 2, 'stride', 1);
assert(isequal(Y1, Y2) && isequal(i1, i2), 'a range option value reads as its elements');
[Y1, i1] = torvane(X, 'pad', eye(1, 6), 'pool', 2);
[Y2, i2] = torvane(X, 'pad', [1 0 0 0 0 0], 'pool', 2);
assert(isequal(Y1, Y2) && isequal(i1, i2), 'a diagonal-matrix option value reads as its elements');
assert(isequal(torvane(dY, ind, 4:4:12), torvane(dY, ind, [4 8 12])), 'a range szX');
assert(isequal(torvane_conv(X, F, B, 'stride', 1:3), torvane_conv(X, F, B, 'stride', [1 2 3])), ...
       'a range stride');

% Sizes past the fifth: the first size(X,4)*size(X,5) slices are pooled and
% Y has five dimensions; an empty dY there still gives a zero dX.
X6 = randn(4, 4, 4, 2, 1, 3, 'single');
[Y6, i6] = torvane(X6);
[Y5, i5] = torvane(X6(:, :, :, :, 1, 1));
assert(isequal(size(Y6), [2 2 2 2]) && isequal(Y6, Y5) && isequal(i6, i5), 'sixth dimension of X');
dX = torvane(zeros(2, 2, 2, 1, 1, 0, 'single'), zeros(2, 2, 2, 1, 1, 0, 'int32'), [4 4 4]);
assert(isequal(dX, zeros(4, 4, 4, 'single')), 'empty dY past the fifth dimension');
% No output map: Y is empty, however many positions a large padding makes.
Ye = torvane_conv(X, zeros(3, 3, 3, 1, 0, 'single'), zeros(1, 0, 'single'), 'pad', 1024);
assert(isequal(size(Ye), [2050 2050 2050 0]), 'no output map with a large padding');

% The module reads its arguments in Octave's own memory: none may change.
args = {X, Y, ind, F, B, Yc, [4 4 4], [1 0 1 0 1 0]};
% Copies that share no memory with the arguments: Octave copies on write,
% so a write through the module's pointer would change both otherwise.
copies = args;
for k = 1:numel(copies)
  copies{k}(1) = copies{k}(1);
end
[~, ~] = torvane(args{1}, 'pad', args{8}, 'pool', 3);
[~, ~] = torvane(args{1}, 'pool', 3, 'stride', 1);
[~] = torvane(args{2}, args{3}, args{7});
[~] = torvane(args{2}, args{3});
[~] = torvane_conv(args{1}, args{4}, args{5}, 'pad', args{8});
[~, ~, ~] = torvane_conv(args{1}, args{4}, args{5}, args{6});
for k = 1:numel(args)
  assert(isequal(args{k}, copies{k}) && strcmp(class(args{k}), class(copies{k})), 'argument %d changed', k);
end

disp('test_input_kinds passed');
