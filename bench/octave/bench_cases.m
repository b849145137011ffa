function [pools, convs] = bench_cases()
% The benchmark shapes of both layers, those of pool_bench and conv_bench:
% pools, one row a case: {title, size of X, options of torvane};
% convs, one row a case: {title, size of X, size of F, pad}. Each title
% starts with the case's short name (P1-P3, C1-C3).
  pools = {
    'P1 pool 2, stride 2, X 64^3x16x2',         [64 64 64 16 2], {}  % the defaults
    'P2 pool 3, stride 2, pad 1, X 64^3x16x2',  [64 64 64 16 2], {'pool', 3, 'stride', 2, 'pad', 1}
    'P3 pool 3, stride 1, pad 1, X 64^3x8',     [64 64 64 8],    {'pool', 3, 'stride', 1, 'pad', 1}
  };
  convs = {
    'C1 X 32^3x16x4, F 3^3x16x32, pad 1', [32 32 32 16 4], [3 3 3 16 32],  1
    'C2 X 16^3x32x2, F 3^3x32x64, pad 1', [16 16 16 32 2], [3 3 3 32 64],  1
    'C3 X 4^3x32x64, F 4^3x32x128 (fc)',  [4 4 4 32 64],   [4 4 4 32 128], 0  % fully connected
  };
end
