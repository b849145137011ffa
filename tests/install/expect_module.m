function expect_module(folder, ext, help_dir)
% The module as a user meets it once FOLDER is on the path: torvane,
% torvane_conv and torvane_convt are the module files of extension EXT there (mexext() for
% MEX files, 'oct' for Octave-native modules), their help texts show their
% call forms (and, given HELP_DIR, are exactly the texts of its .m files),
% and each computes a case small enough to work out by hand.
  for name = {'torvane', 'torvane_conv', 'torvane_convt'}
    expected = fullfile(folder, [name{1} '.' ext]);
    found = which(name{1});
    if ~strcmp(found, expected)
      error('%s resolves to "%s", not to "%s"', name{1}, found, expected);
    end
  end
  expect_help('torvane', {'[Y, ind] = torvane(X)', ...
                          '[Y, ind] = torvane(X, ''pool'', p, ''stride'', s, ''pad'', pd)', ...
                          'dX = torvane(dY, ind, szX)', 'Index convention', 'Example:', ...
                          'Errors', 'See also torvane_conv'});
  expect_help('torvane_conv', {'Y = torvane_conv(X, F, B)', ...
                               'Y = torvane_conv(X, F, B, ''stride'', s, ''pad'', pd)', ...
                               '[dX, dF, dB] = torvane_conv(X, F, B, dY)', ...
                               'Index convention', 'Example:', 'Errors', 'See also torvane'});
  expect_help('torvane_convt', {'Y = torvane_convt(X, F, B)', ...
                                '''outsize''', '[dX, dF, dB] = torvane_convt(X, F, B, dY)', ...
                                'Example:', 'Errors', 'See also torvane_conv'});
  if nargin > 2
    for name = {'torvane', 'torvane_conv', 'torvane_convt'}
      if ~strcmp(get_help_text(name{1}), get_help_text(fullfile(help_dir, [name{1} '.m'])))
        error('help %s differs from %s', name{1}, fullfile(help_dir, [name{1} '.m']));
      end
    end
  end
  expect_pooling();
  expect_convolution();
  expect_transposed_convolution();
end

function expect_help(name, phrases)
  text = get_help_text(name);
  for p = phrases
    if isempty(strfind(text, p{1}))
      error('help %s does not show "%s"', name, p{1});
    end
  end
end

% X(i) = i: each 2x2 window of a 4x4 plane chooses its last element.
function expect_pooling()
  X = single(reshape(1:16, 4, 4));
  opts = {'pool', [2 2 1], 'stride', [2 2 1]};
  [Y, ind] = torvane(X, opts{:});
  expect_equal('torvane Y', Y, single([6 14; 8 16]));
  expect_equal('torvane ind', ind, int32([6 14; 8 16]));
  dX = torvane(single([1 3; 2 4]), ind, [4 4 1], opts{:});
  expected = zeros(4, 'single');
  expected([6 8 14 16]) = [1 2 3 4];
  expect_equal('torvane dX', dX, expected);
  expect_failure(@() torvane(), 'torvane: Too few input arguments.');
end

% Ones convolved with ones: every sum counts the terms it adds.
function expect_convolution()
  X = ones(3, 3, 3, 'single');
  F = ones(2, 2, 2, 'single');
  Y = torvane_conv(X, F, single(0.5));
  expect_equal('torvane_conv Y', Y, repmat(single(8.5), [2 2 2]));
  [dX, dF, dB] = torvane_conv(X, F, single(0.5), ones(2, 2, 2, 'single'));
  windows = [1 2 1];  % windows that cover each position of a dimension
  expect_equal('torvane_conv dX', dX, single(windows' .* windows .* reshape(windows, 1, 1, 3)));
  expect_equal('torvane_conv dF', dF, repmat(single(8), [2 2 2]));
  expect_equal('torvane_conv dB', dB, single(8));
  expect_failure(@() torvane_conv(X, F), ...
                 'torvane_conv: Too few input arguments for fprop(). At least three: X, F, B.');
end

% The transposed convolution of the same ones gives the counts of the
% convolution's dX, plus the bias; its dX is the convolution's Y.
function expect_transposed_convolution()
  X = ones(2, 2, 2, 'single');
  F = ones(2, 2, 2, 'single');
  Y = torvane_convt(X, F, single(0.5));
  windows = [1 2 1];
  expect_equal('torvane_convt Y', Y, single(windows' .* windows .* reshape(windows, 1, 1, 3) + 0.5));
  [dX, dF, dB] = torvane_convt(X, F, single(0.5), ones(3, 3, 3, 'single'));
  expect_equal('torvane_convt dX', dX, repmat(single(8), [2 2 2]));
  expect_equal('torvane_convt dF', dF, repmat(single(8), [2 2 2]));
  expect_equal('torvane_convt dB', dB, single(27));
  expect_failure(@() torvane_convt(X, F, single(0), 'outsize', 4), ...
                 'torvane_convt: The option outsize must lie between 3 and 3 along dimension 1.');
end

function expect_equal(what, actual, expected)
  if ~isequal(class(actual), class(expected)) || ~isequal(actual, expected)
    error('%s is wrong:\n%s\nexpected\n%s', what, disp(actual), disp(expected));
  end
end

% CALL asks for one output: a call used as a statement is refused as such.
function expect_failure(call, message)
  try
    unused = call(); %#ok<NASGU>
  catch failure
    if ~strcmp(failure.message, message)
      error('expected the error "%s", got "%s"', message, failure.message);
    end
    return;
  end
  error('expected the error "%s"', message);
end
