function opts = conv_options(stride, pad)
% Name/value pairs that set stride and pad of torvane_conv, spelled at
% random (see spelled_options).
opts = spelled_options({'stride', stride, [1 1 1]; 'pad', pad, zeros(1, 6)});
end
