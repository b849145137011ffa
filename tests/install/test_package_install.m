function test_package_install(tarball, version)
% The Octave package as a user installs it: "pkg install" compiles it and
% "pkg load" puts both functions on the path as Octave-native modules
% (.oct files, and no MEX file beside them), here into a private prefix
% that leaves the user's own packages alone; "pkg uninstall" removes it.
  prefix = tempname();
  mkdir(prefix);
  unwind_protect
    pkg('prefix', fullfile(prefix, 'packages'), fullfile(prefix, 'arch'));
    pkg('local_list', fullfile(prefix, 'local_packages'));
    pkg('global_list', fullfile(prefix, 'global_packages'));
    pkg('install', '-local', tarball);

    installed = pkg('list');
    if numel(installed) ~= 1 || ~strcmp(installed{1}.name, 'torvane') ...
       || ~strcmp(installed{1}.version, version)
      error('pkg list does not show torvane %s alone', version);
    end
    pkg('load', 'torvane');
    folder = fileparts(which('torvane'));
    if ~strncmp(folder, prefix, numel(prefix))
      error('torvane was loaded from %s, outside the package prefix', folder);
    end
    expect_module(folder, 'oct');
    mex_files = [dir(fullfile(folder, '*.mex')); dir(fullfile(prefix, '**', '*.mex'))];
    if ~isempty(mex_files)
      error('the package installed MEX files: %s', strjoin({mex_files.name}, ', '));
    end

    pkg('unload', 'torvane');
    pkg('uninstall', '-local', 'torvane');
    if ~isempty(which('torvane')) || ~isempty(pkg('list'))
      error('torvane is still installed after pkg uninstall');
    end
  unwind_protect_cleanup
    confirm_recursive_rmdir(false, 'local');
    rmdir(prefix, 's');
  end_unwind_protect
end
