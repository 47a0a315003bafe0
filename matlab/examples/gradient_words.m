function [words, centres, energies] = gradient_words(image_path, K, passes)
% GRADIENT_WORDS  Cluster dense oriented-gradient descriptors of a photo into K visual words.
%   [WORDS, CENTRES, ENERGIES] = GRADIENT_WORDS(IMAGE_PATH, K, PASSES)
%
%   1. builds 8 oriented-gradient histogram layers of the photo and pools them with VLFeat's
%      vl_imsmooth,
%   2. samples a 4 x 4 grid descriptor (128 values) at every pixel with gridhist_dense,
%   3. runs PASSES k-means passes with centroid_pass on the descriptors of every other pixel,
%      starting from K descriptors picked with VLFeat's vl_twister,
%   4. labels every pixel with its nearest word (VLFeat's vl_alldist2).
%
%   WORDS is the H x W word map of the half-size image (0 where the grid leaves the image),
%   CENTRES the 128 x K words and ENERGIES the sum of squared distances of each pass.
%   Defaults: K = 16, PASSES = 10. Needs the built modules on the path, e.g.
%   addpath('build/matlab'), and VLFeat (Debian's octave-vlfeat puts it on Octave's path).
%
%   Example:
%     words = gradient_words('samples/butterfly.jpg');
%     show_words(words, 'butterfly_words.png');   % a figure, or a PNG file without a display
  if nargin < 2, K = 16; end
  if nargin < 3, passes = 10; end

  % grey image at half size, lightly smoothed
  rgb = single(imread(image_path)) / 255;
  gray = 0.299 * rgb(:, :, 1) + 0.587 * rgb(:, :, 2) + 0.114 * rgb(:, :, 3);
  gray = vl_imsmooth(gray(1:2:end, 1:2:end), 1);
  [H, W] = size(gray);

  % one layer per orientation: each gradient's magnitude goes to its two nearest orientations
  orientations = 8;
  layers = orientation_layers(gray, orientations);
  layers = vl_imsmooth(layers, 2);  % pool over the neighbourhood a cell stands for

  % a 4 x 4 grid of cells 4 pixels apart, bilinear sampling, clamped normalisation
  offsets = [-6 -2 2 6];
  [dy, dx] = ndgrid(offsets, offsets);
  grid = single([ones(16, 1), dx(:), dy(:)]);
  %             length points W H (unused)  o   bilinear fractional clamped
  params = single([128 16 W H 0 0 0 orientations 1 1 3]);
  shift_table = single((0:359) / 360 * orientations);  % layers per degree
  D = gridhist_dense(layers, params, grid, shift_table, single(0));

  % keep the pixels whose whole grid lies inside, every other one for clustering
  [y, x] = ndgrid(0:H - 1, 0:W - 1);
  inside = x >= 6 & x < W - 7 & y >= 6 & y < H - 7;
  sample = inside & mod(x, 2) == 0 & mod(y, 2) == 0;
  X = double(D(:, sample(:)));

  vl_twister('state', 5489);
  [~, order] = sort(vl_twister(1, columns(X)));
  centres = X(:, order(1:K));
  energies = zeros(1, passes);
  for pass = 1:passes
    [centres, energies(pass)] = centroid_pass(X, centres);
    printf('pass %2d: energy %.2f\n', pass, energies(pass));
  end

  [~, nearest] = min(vl_alldist2(double(D(:, inside(:))), centres), [], 2);
  words = zeros(H, W);
  words(inside) = nearest;
end
