function build_torvane(varargin)
%BUILD_TORVANE Build torvane, torvane_conv and torvane_convt for MATLAB.
%   build_torvane()                 GPU build with mexcuda: needs the
%                                   Parallel Computing Toolbox and the CUDA
%                                   toolkit that the MATLAB release supports.
%   build_torvane('cpu')            host-only build with mex: gpuArrays are
%                                   not accepted; needs no toolbox.
%   build_torvane(..., 'arch', A)   device code for compute capability A
%                                   (default '75', the lowest CUDA 13 builds;
%                                   use an older toolkit and '50' for 5.0).
%   build_torvane(..., 'outdir', D) where to write the MEX files (default:
%                                   the folder build-matlab of the clone).
%   build_torvane(..., 'verbose')   show the compiler commands.
%
%   Writes torvane.<mexext>, torvane_conv.<mexext> and torvane_convt.<mexext>,
%   each with its help text (torvane.m, torvane_conv.m, torvane_convt.m)
%   beside it; add that folder to the path.
%   Needs MATLAB R2018a or newer and a C++17 compiler set up for mex. The
%   lists of sources are read from the sources.cmake files, so CMake and
%   this script build the same module. GNU Octave's mex runs the host-only
%   build too, which is how the project's tests check this script.

  opts = parse_options(varargin);
  root = fileparts(fileparts(mfilename('fullpath')));
  lists = read_source_lists(root);
  host = host_toolchain(opts);

  common = [opts.verbose, host.flags, {['-I' root]}];
  shared = in_root(root, lists.TORVANE_HOST_SOURCES);
  device = in_root(root, lists.TORVANE_DEVICE_SOURCES);
  work = '';
  if opts.gpu
    shared = [shared, device];
  else
    % No gpuArrays: the device units are compiled as C++ and run on the
    % host, over the stand-ins for the CUDA runtime and cuBLAS, which must
    % link though no call reaches them.
    work = tempname();
    mkdir(work);
    includes = strcat('-I', in_root(root, lists.TORVANE_HOSTEXEC_INCLUDE_DIRS));
    common = [common, {'-DTORVANE_WITHOUT_GPU_ARRAYS', '-DTORVANE_HOST_EXEC'}, includes];
    shared = [shared, host_exec_wrappers(device, work), ...
              in_root(root, lists.TORVANE_HOSTEXEC_RUNTIME_SOURCES)];
  end

  if ~exist(opts.outdir, 'dir'), mkdir(opts.outdir); end
  modules = {'torvane', lists.TORVANE_POOL_ENTRY; 'torvane_conv', lists.TORVANE_CONV_ENTRY; ...
             'torvane_convt', lists.TORVANE_CONVT_ENTRY};
  try
    for k = 1:size(modules, 1)
      name = modules{k, 1};
      args = [common, {'-output', fullfile(opts.outdir, name)}, shared, ...
              in_root(root, modules{k, 2}), host.libs];
      host.build(args{:});
      copyfile(fullfile(root, 'help', [name '.m']), opts.outdir);
    end
  catch failure
    remove_folder(work);
    rethrow(failure);
  end
  remove_folder(work);
  fprintf('torvane, torvane_conv and torvane_convt are in %s\n', opts.outdir);
end

function t = host_toolchain(opts)
% What only MATLAB understands, all in this one place: the -R2017b
% interface (mwSize is size_t), MATLAB's BLAS with 64-bit integers, the
% compiler settings given as NAME=value, and mexcuda with cuBLAS. GNU
% Octave's mex stands in for MATLAB's in the host-only build, with the
% BLAS that Octave links.
  if exist('OCTAVE_VERSION', 'builtin')
    if opts.gpu
      error('build_torvane: GNU Octave has no gpuArrays: use build_torvane(''cpu'')');
    end
    t.build = @mex;
    t.flags = {};
    t.libs = strsplit(strtrim(mkoctfile('-p', 'BLAS_LIBS')));
    return;
  end
  t.build = @mex;
  t.flags = {'-R2017b', '-DTORVANE_BLAS_INT64'};
  t.libs = {'-lmwblas'};
  if isunix
    % The host loops rely on vectorisation, which GCC applies at -O3 only.
    cxxflags = '$CXXFLAGS -std=c++17';
    if ~ismac
      % Without GNU-unique symbols, clear mex unloads the file and ends
      % its worker threads.
      cxxflags = [cxxflags, ' -fno-gnu-unique'];
    end
    t.flags = [t.flags, {'CXXOPTIMFLAGS=-O3 -DNDEBUG', ['CXXFLAGS=' cxxflags]}];
  else
    t.flags{end+1} = 'COMPFLAGS=$COMPFLAGS /std:c++17';
  end
  if opts.gpu
    t.build = @mexcuda;
    t.flags{end+1} = sprintf('NVCC_FLAGS=-gencode=arch=compute_%s,code=[sm_%s,compute_%s]', ...
                             opts.arch, opts.arch, opts.arch);
    t.libs{end+1} = '-lcublas';
  end
end

function opts = parse_options(args)
  root = fileparts(fileparts(mfilename('fullpath')));
  opts = struct('gpu', true, 'arch', '75', 'verbose', {{}}, ...
                'outdir', fullfile(root, 'build-matlab'));
  k = 1;
  while k <= numel(args)
    switch args{k}
      case 'cpu',     opts.gpu = false;
      case 'verbose', opts.verbose = {'-v'};
      case {'arch', 'outdir'}
        if k == numel(args)
          error('build_torvane: option %s needs a value', args{k});
        end
        opts.(args{k}) = args{k + 1};
        k = k + 1;
      otherwise, error('build_torvane: unknown option %s', args{k});
    end
    k = k + 1;
  end
end

function lists = read_source_lists(root)
% The lists CMake builds from (see cmake/TorvaneSourceLists.cmake): the
% subsystem folders, the set() and list(APPEND) of every TORVANE_ variable
% in their sources.cmake files, and the host-execution stand-ins.
  lists = read_cmake_lists(struct(), fullfile(root, 'cmake', 'TorvaneSourceLists.cmake'));
  for sub = lists.TORVANE_SUBSYSTEMS
    listing = fullfile(root, sub{1}, 'sources.cmake');
    if exist(listing, 'file'), lists = read_cmake_lists(lists, listing); end
  end
  lists = read_cmake_lists(lists, fullfile(root, 'standin', 'sources.cmake'));
end

function lists = read_cmake_lists(lists, file)
  text = regexprep(fileread(file), '#[^\n]*', '');
  commands = regexp(text, '(?<!\w)(set|list)\s*\(\s*(?:APPEND\s+)?(TORVANE_\w+)([^)]*)\)', 'tokens');
  for k = 1:numel(commands)
    [command, name, values] = commands{k}{:};
    values = regexp(values, '[^\s"]+', 'match');
    if strcmp(command, 'list') && isfield(lists, name)
      values = [lists.(name), values]; %#ok<AGROW>
    end
    lists.(name) = values;
  end
end

function paths = in_root(root, names)
  paths = cellfun(@(name) fullfile(root, name), names, 'UniformOutput', false);
end

function wrappers = host_exec_wrappers(device, work)
% One line each, so the kernels compiled are the very lines nvcc compiles.
  wrappers = cell(size(device));
  for k = 1:numel(device)
    [~, name] = fileparts(device{k});
    wrappers{k} = fullfile(work, [name '_host.cpp']);
    fid = fopen(wrappers{k}, 'w');
    fprintf(fid, '#include "%s"\n', strrep(device{k}, '\', '/'));
    fclose(fid);
  end
end

function remove_folder(folder)
  if isempty(folder), return; end
  delete(fullfile(folder, '*'));
  rmdir(folder);
end
