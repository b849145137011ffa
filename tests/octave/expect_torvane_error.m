function expect_torvane_error(what, nout, call, shown, warned, still_works)
% Runs call with nout outputs. It must fail with exactly the message
% shown, and show exactly the warning warned ('' for none, the default).
% Afterwards still_works() must answer true: by default it checks that
% torvane still pools correctly; a test of another module passes its own.
if nargin < 5
  warned = '';
end
if nargin < 6
  still_works = @pools_correctly;
end
lastwarn('');
message = [];
try
  if nout == 0
    call();  % a call used as a statement
  else
    outputs = cell(1, nout);
    [outputs{:}] = call(); %#ok<NASGU>
  end
catch err
  message = err.message;
end
if isempty(message)
  error('%s: the call did not fail', what);
end
if ~strcmp(message, shown)
  error('%s: message\n[%s]\ninstead of\n[%s]', what, message, shown);
end
if ~strcmp(lastwarn(), warned)
  error('%s: warning\n[%s]\ninstead of\n[%s]', what, lastwarn(), warned);
end

if ~still_works()
  error('%s: the module no longer works correctly', what);
end
end

function ok = pools_correctly()
[Y, ind] = torvane(single(reshape(1:8, 2, 2, 2)));
ok = Y == 8 && ind == 8;
end
