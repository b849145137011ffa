function same = same_bits(a, b)
  % True when a and b are of one class and size and hold the same bits
  % (NaN payloads and the sign of zero included).
  same = strcmp(class(a), class(b)) && isequal(size(a), size(b));
  if same && isfloat(a)
    same = isequal(typecast(a(:), 'uint32'), typecast(b(:), 'uint32'));
  elseif same
    same = isequal(a, b);
  end
end
