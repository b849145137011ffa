function [pools, convs] = bench_cases()
% The benchmark shapes of the layers: those of pool_bench and conv_bench
% (P1-P3, C1-C3), of the transposed convolution (U1, U2) and of dilated
% convolutions (D1, and D2-D3 of a dilated-context layer, at strides 1
% and 2), which
% bench/pytorch/layers.py times as well:
% pools, one row a case: {title, size of X, options of torvane};
% convs, one row a case: {title, layer, size of X, size of F, options of
% the layer}. Each title starts with the case's short name (P1-P3, C1-C3,
% U1-U2, D1-D3; s: stride, d: dilation); the layer is 'torvane_conv' or
% 'torvane_convt'.
  pools = {
    'P1 pool 2, stride 2, X 64^3x16x2',         [64 64 64 16 2], {}  % the defaults
    'P2 pool 3, stride 2, pad 1, X 64^3x16x2',  [64 64 64 16 2], {'pool', 3, 'stride', 2, 'pad', 1}
    'P3 pool 3, stride 1, pad 1, X 64^3x8',     [64 64 64 8],    {'pool', 3, 'stride', 1, 'pad', 1}
  };
  convs = {
    'C1 X 32^3x16x4, F 3^3x16x32, pad 1',        'torvane_conv',  [32 32 32 16 4], [3 3 3 16 32],  {'pad', 1}
    'C2 X 16^3x32x2, F 3^3x32x64, pad 1',        'torvane_conv',  [16 16 16 32 2], [3 3 3 32 64],  {'pad', 1}
    'C3 X 4^3x32x64, F 4^3x32x128 (fc)',         'torvane_conv',  [4 4 4 32 64],   [4 4 4 32 128], {'pad', 0}  % fully connected
    'U1 convt X 16^3x32x2, F 2^3x16x32, s 2',    'torvane_convt', [16 16 16 32 2], [2 2 2 16 32],  {'stride', 2}  % Y 32^3x16x2
    'U2 convt X 32^3x32x2, F 3^3x16x32, pad 1',  'torvane_convt', [32 32 32 32 2], [3 3 3 16 32],  {'pad', 1}     % Y 32^3x16x2
    'D1 X 32^3x16x4, F 3^3x16x32, d 2, pad 2',   'torvane_conv',  [32 32 32 16 4], [3 3 3 16 32],  {'dilation', 2, 'pad', 2}
    'D2 X 32^3x64, F 3^3x64x64, d 8, pad 8',     'torvane_conv',  [32 32 32 64 1], [3 3 3 64 64],  {'dilation', 8, 'pad', 8}  % windows of 1.3 MB: residues read in place
    'D3 X 32^3x64, F 3^3x64x64, d 8, pad 8, s 2', 'torvane_conv', [32 32 32 64 1], [3 3 3 64 64],  {'dilation', 8, 'pad', 8, 'stride', 2}  % the residues of the subsampled X
  };
end
