function demo_fail(demo, why)
% Ends Octave with exit status 1, so that scripts/demo.sh fails.
fprintf(2, '%s: check failed: %s\n', demo, why);
exit(1);
end
