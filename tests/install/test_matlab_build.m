function test_matlab_build(root, outdir)
% The MATLAB build script, with GNU Octave's mex in the place of MATLAB's:
% the host-only build of the MEX files from the sources.cmake lists, with
% their help texts beside them.
  if exist(outdir, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(outdir, 's');
  end
  addpath(fullfile(root, 'matlab'));
  build_torvane('cpu', 'outdir', outdir);
  addpath(outdir);
  expect_module(outdir, mexext());
end
