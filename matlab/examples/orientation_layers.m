function layers = orientation_layers(gray, orientations)
% ORIENTATION_LAYERS  Oriented-gradient histogram layers of a grey image.
%   LAYERS = ORIENTATION_LAYERS(GRAY, ORIENTATIONS) returns an H x W x ORIENTATIONS single
%   array: each pixel's gradient magnitude is shared between the two orientation layers nearest
%   to its direction. Such a stack is what gridhist_dense and gridhist_point sample.
  [gx, gy] = gradient(gray);
  position = mod(atan2(gy, gx), 2 * pi) / (2 * pi) * orientations;
  lower = floor(position);
  upper_weight = position - lower;
  magnitude = hypot(gx, gy);
  layers = zeros([size(gray), orientations], 'single');
  for j = 0:orientations - 1
    layers(:, :, j + 1) = magnitude .* ((mod(lower, orientations) == j) .* (1 - upper_weight) + ...
                                        (mod(lower + 1, orientations) == j) .* upper_weight);
  end
end
