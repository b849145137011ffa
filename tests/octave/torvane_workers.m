% The module's worker threads among the process's threads, by the name
% they give themselves (Linux).
function n = torvane_workers()
  n = 0;
  tasks = dir('/proc/self/task');
  for i = 1:numel(tasks)
    comm = sprintf('/proc/self/task/%s/comm', tasks(i).name);
    if tasks(i).name(1) ~= '.' && exist(comm, 'file') && strcmp(strtrim(fileread(comm)), 'torvane-worker')
      n = n + 1;
    end
  end
end
