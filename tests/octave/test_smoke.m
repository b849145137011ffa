X = single(reshape(1:64, 4, 4, 4));
[Y, ind] = torvane(X);
assert(isequal(size(Y), [2 2 2]));
assert(isequal(X(ind), Y));
disp('smoke passed');
