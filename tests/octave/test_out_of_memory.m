% Run with the address space limited to 3 GB (see CMakeLists.txt): calls
% whose outputs need 4 GB end in Octave's own out-of-memory error, shown
% once with the module's name, and the session and both modules carry on.
shown = @(module) ['^' module ': failed to allocate \d+ bytes of memory$'];
calls = {
  'torvane',      @() torvane(single(1), int32(1), [2^30 1 1])
  'torvane_conv', @() torvane_conv(ones(1, 1, 1, 'single'), ones(1, 1, 1, 'single'), single(1), ...
                                   'pad', [0 1023 0 1023 0 1023])
};
for c = 1:size(calls, 1)
  message = '';
  try
    out = calls{c, 2}(); %#ok<NASGU>
  catch err
    message = err.message;
  end
  assert(~isempty(regexp(message, shown(calls{c, 1}), 'once')), '%s: message [%s]', calls{c, 1}, message);
end
[Y, ind] = torvane(single(reshape(1:8, 2, 2, 2)));
assert(Y == 8 && ind == 8, 'torvane works after running out of memory');
assert(torvane_conv(ones(2, 2, 2, 'single'), ones(2, 2, 2, 'single'), single(1)) == 9, ...
       'torvane_conv works after running out of memory');
disp('test_out_of_memory passed');
