function use_module(folder, kind)
% Puts FOLDER, which holds one kind of module file ('mex' or 'oct'), first
% on the path, and makes sure that torvane, torvane_conv and torvane_convt
% resolve to its files, so that a test runs against the kind it names.
% Octave loads a module to resolve its name; each is cleared again, so
% that a test starts with none of them loaded (a loaded MEX file can serve
% the others' symbols, their threads among them).
  addpath(folder);
  for name = {'torvane', 'torvane_conv', 'torvane_convt'}
    expected = fullfile(folder, [name{1} '.' kind]);
    found = which(name{1});
    clear(name{1});
    if ~strcmp(found, expected)
      error('%s resolves to "%s", not to "%s"', name{1}, found, expected);
    end
  end
end
