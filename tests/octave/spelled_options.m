function opts = spelled_options(settings)
% Name/value pairs for the rows {name, value, default} of settings, in a
% random order and in a random one of the accepted spellings: left out
% when the value is the default, a scalar when all elements agree, a row
% or a column otherwise.
pairs = {};
for r = 1:size(settings, 1)
  pairs = add_pair(pairs, settings{r, :});
end
pairs = pairs(randperm(numel(pairs)));
opts = [pairs{:}];
end

function pairs = add_pair(pairs, name, value, default)
value = value(:).';
if isequal(value, default) && rand < 0.5
  return;
end
if all(value == value(1)) && rand < 0.5
  spelled = value(1);
elseif rand < 0.5
  spelled = value.';
else
  spelled = value;
end
pairs{end + 1} = {name, spelled};
end
