function expect_torvane_error(what, nout, call, shown, warned)
% Runs call with nout outputs. It must fail with exactly the message
% shown, and show exactly the warning warned ('' for none, the default).
% The module must still pool correctly afterwards.
if nargin < 5
  warned = '';
end
lastwarn('');
message = [];
try
  switch nout
    case 0
      call();
    case 1
      out1 = call(); %#ok<NASGU>
    case 2
      [out1, out2] = call(); %#ok<ASGLU>
    case 3
      [out1, out2, out3] = call(); %#ok<ASGLU>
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

[Y, ind] = torvane(single(reshape(1:8, 2, 2, 2)));
if ~(Y == 8 && ind == 8)
  error('%s: the module no longer pools correctly', what);
end
end
