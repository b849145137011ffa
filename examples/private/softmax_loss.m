function [loss, dscores, predicted] = softmax_loss(scores, labels)
% Mean cross-entropy of the softmax over the classes (dimension 4) of
% scores, [P1 P2 P3 classes N], at every position of every instance, in
% double; its gradient in the class of scores, and the predicted classes.
% labels holds the true class of each position, [P1 P2 P3 1 N] (1 x N
% where P1 = P2 = P3 = 1); predicted has its size.
classes = size(scores, 4);
z = reshape(permute(reshape(double(scores), [], classes, size(scores, 5)), [2 1 3]), classes, []);
z = z - max(z, [], 1);
p = exp(z) ./ sum(exp(z), 1);
count = size(p, 2);
truth = sub2ind(size(p), labels(:)', 1:count);
loss = -mean(log(p(truth)));
[~, predicted] = max(p, [], 1);
predicted = reshape(predicted, size(labels));
if nargout < 2
  return;
end
p(truth) = p(truth) - 1;
p = permute(reshape(p / count, classes, [], size(scores, 5)), [2 1 3]);
dscores = cast(reshape(p, size(scores)), class(scores));
end
