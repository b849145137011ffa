function m = conv_shared_messages(module)
% The messages that torvane_conv and torvane_convt share, as Octave shows
% them from the named module ("module: " and the text, one trailing
% newline dropped).
prefix = [module ': '];
m.few_forward = [prefix 'Too few input arguments for fprop(). At least three: X, F, B.'];
m.few_backward = [prefix 'Too few input arguments for bprop(). At least four: X, F, B, dZdY.'];
m.bad_form = [prefix 'Unrecognized way of calling.' ...
              'The output should be either Y (fprop) or [dX,dF,dB] (bprop). '];
m.class_forward = [prefix 'The first three arguments X, F, B should be all SINGLE type,' ...
                   'be all gpuArray or be all mxArray.'];
m.class_backward = [prefix 'The first four arguments X, F, B, dZdY should be SINGLE type,' ...
                    'be all gpuArray or be all mxArray.'];
m.imbalanced = [prefix 'Imbalanced option/value pairs.'];
m.unknown = [prefix 'Unrecognized option/value pairs.'];
m.stride_length = [prefix 'The length of option stride should be either 1 or 3.'];
m.pad_length = [prefix 'The length of option pad should be either 1 or 6.'];
m.dilation_length = [prefix 'The length of option dilation should be either 1 or 3.'];
m.not_double = [prefix 'setCArray: pa must be double matrix'];
m.stride_below_1 = [prefix 'The stride must be at least 1 in every dimension.'];
m.dilation_below_1 = [prefix 'The dilation must be at least 1 in every dimension.'];
m.too_long = [prefix 'pool, stride and padded sizes must be smaller than 2^31.'];
m.dY_size = [prefix 'In bprop(): size(dzdY) is inconsistent with X and F.'];
end
