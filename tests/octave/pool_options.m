function opts = pool_options(pool, stride, pad)
% Name/value pairs that set pool, stride and pad of torvane, spelled at
% random (see spelled_options).
opts = spelled_options({'pool', pool, [2 2 2]; 'stride', stride, [2 2 2]; 'pad', pad, zeros(1, 6)});
end
