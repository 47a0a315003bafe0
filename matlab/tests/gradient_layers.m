function layers = gradient_layers(path, orientations)
% GRADIENT_LAYERS  Oriented-gradient histogram layers of a photo for the tests: an
% H x W x ORIENTATIONS single array, magnitude shared between the two nearest orientations.
  rgb = double(imread(path)) / 255;
  gray = 0.299 * rgb(:, :, 1) + 0.587 * rgb(:, :, 2) + 0.114 * rgb(:, :, 3);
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
