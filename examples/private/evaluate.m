function [loss, predicted, grads] = evaluate(net, X, labels)
% The forward pass through every layer of net and the softmax loss of its
% scores against labels; when asked for, the backward pass from the loss
% to the first layer: grads{i} holds layer i's gradients.
[scores, inputs, states, run] = net_forward(net, X);
[loss, dscores, predicted] = softmax_loss(scores, labels);
if nargout >= 3
  grads = net_backward(run, inputs, states, dscores);
end
end
