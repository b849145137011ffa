function build_torvane(varargin)
%BUILD_TORVANE Build torvane for MATLAB.
%   build_torvane()               GPU build with mexcuda (needs Parallel
%                                 Computing Toolbox and a CUDA toolkit).
%   build_torvane('cpu')          host-only build with mex: gpuArrays are
%                                 not accepted, device code runs nowhere.
%   build_torvane(..., 'arch', A) device code for compute capability A
%                                 (default '75', the lowest CUDA 13 builds;
%                                 use an older toolkit and '50' for 5.0).
%   build_torvane(..., 'verbose') show the compiler commands.
%
%   The MEX file is written next to this script's parent folder, as
%   torvane.<mexext>. The list of sources is read from the sources.cmake
%   file of each subsystem folder, so CMake and this script build the same
%   module.

  gpu = true; arch = '75'; verbose = {};
  k = 1;
  while k <= numel(varargin)
    switch varargin{k}
      case 'cpu',     gpu = false;
      case 'verbose', verbose = {'-v'};
      case 'arch',    k = k + 1; arch = varargin{k};
      otherwise, error('build_torvane: unknown option %s', varargin{k});
    end
    k = k + 1;
  end

  root = fileparts(fileparts(mfilename('fullpath')));
  [host, device] = module_sources(root);
  common = [verbose, {'-R2017b', ['-I' root], '-DTORVANE_BLAS_INT64', ...
            '-output', fullfile(root, 'torvane')}];
  if isunix
    % The host loops rely on vectorisation, which GCC applies at -O3 only.
    common{end+1} = 'CXXOPTIMFLAGS=-O3 -DNDEBUG';
  end

  if gpu
    nvcc = sprintf('NVCC_FLAGS=-gencode=arch=compute_%s,code=[sm_%s,compute_%s]', arch, arch, arch);
    mexcuda(common{:}, nvcc, host{:}, device{:}, '-lmwblas', '-lcublas');
  else
    % Device units compiled as C++ through the host-execution layer.
    wrappers = host_exec_wrappers(device);
    % cuBLAS is replaced by its stand-in over the same BLAS; neither is
    % reached without gpuArrays, but both must link.
    standin = fullfile(root, 'standin');
    mex(common{:}, '-DTORVANE_WITHOUT_GPU_ARRAYS', '-DTORVANE_HOST_EXEC', ...
        ['-I' fullfile(standin, 'cuda')], ['-I' fullfile(standin, 'cublas')], ...
        host{:}, wrappers{:}, fullfile(standin, 'cuda', 'cuda_host.cpp'), ...
        fullfile(standin, 'cublas', 'cublas_host.cpp'), '-lmwblas');
  end
end

function [host, device] = module_sources(root)
  host = {}; device = {};
  for sub = {'gateway', 'array', 'pool', 'conv', 'support'}
    listing = fullfile(root, sub{1}, 'sources.cmake');
    if ~exist(listing, 'file'), continue; end
    names = regexp(fileread(listing), '[\w/]+\.(cpp|cu)', 'match');
    for n = names
      file = fullfile(root, n{1});
      if endsWith(file, '.cu'), device{end+1} = file; else, host{end+1} = file; end %#ok<AGROW>
    end
  end
end

function wrappers = host_exec_wrappers(device)
  dir = fullfile(tempdir, 'torvane_hostexec');
  if ~exist(dir, 'dir'), mkdir(dir); end
  wrappers = cell(size(device));
  for k = 1:numel(device)
    [~, name] = fileparts(device{k});
    wrappers{k} = fullfile(dir, [name '_host.cpp']);
    fid = fopen(wrappers{k}, 'w');
    fprintf(fid, '#include "%s"\n', strrep(device{k}, '\', '/'));
    fclose(fid);
  end
end
