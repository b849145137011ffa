function expect_close(actual, expected, magnitude, terms, label)
% actual (single) must have the size of the reference expected (double) and
% lie within the rounding of single-precision sums of at most terms terms:
% (terms + 1) * eps('single') times magnitude, the sum of the terms'
% magnitudes (the reference run on the absolute values).
assert(strcmp(class(actual), 'single'), '%s: class %s', label, class(actual));
assert(isequal(size(actual), size(expected)), '%s: size [%s] instead of [%s]', ...
       label, num2str(size(actual)), num2str(size(expected)));
bound = (terms + 1) * double(eps('single')) * magnitude;
off = abs(double(actual) - expected);
[worst, at] = max(off(:) - bound(:));
assert(isempty(worst) || worst <= 0, '%s: element %d is %.9g instead of %.9g (largest difference %.3g)', ...
       label, at, actual(max(1, at)), expected(max(1, at)), max(off(:)));
end
