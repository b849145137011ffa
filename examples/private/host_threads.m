function [threads, source] = host_threads()
% The threads the modules' host passes use, by their rule:
% TORVANE_NUM_THREADS when it holds a positive integer, else the BLAS's
% own setting (OpenBLAS takes it from OPENBLAS_NUM_THREADS, else from
% OMP_NUM_THREADS, else it uses every processor this process may run on).
threads = positive_integer(getenv('TORVANE_NUM_THREADS'));
source = 'TORVANE_NUM_THREADS';
if threads == 0
  threads = positive_integer(getenv('OPENBLAS_NUM_THREADS'));
  source = 'OPENBLAS_NUM_THREADS, the BLAS''s setting';
end
if threads == 0
  threads = positive_integer(strtok(getenv('OMP_NUM_THREADS'), ','));
  source = 'OMP_NUM_THREADS';
end
if threads == 0
  threads = nproc();
  source = 'every processor; set TORVANE_NUM_THREADS to choose';
end
end

function n = positive_integer(text)
n = 0;
text = strtrim(text);
if ~isempty(text) && all(text >= '0' & text <= '9')
  n = str2double(text);
end
end
