function layers = gradient_layers(path, orientations)
% GRADIENT_LAYERS  Oriented-gradient histogram layers of a photo for the tests: an
% H x W x ORIENTATIONS single array, magnitude shared between the two nearest orientations.
  rgb = double(imread(path)) / 255;
  gray = 0.299 * rgb(:, :, 1) + 0.587 * rgb(:, :, 2) + 0.114 * rgb(:, :, 3);
  layers = orientation_layers(gray, orientations);
end
