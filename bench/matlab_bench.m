function matlab_bench(samples)
% MATLAB_BENCH  Times the built Octave modules on data from a real photo and prints the figures:
% gridhist_dense on a 400 x 300 stack of 8 orientation layers with 25 grid points, in the
% nearest and the bilinear mode, and centroid_pass (d = 128, n = 100000, K = 256) against a
% vectorised Octave pass on the same data. Times are medians of several runs.
  rgb = double(imread(fullfile(samples, 'orange.jpg'))) / 255;
  gray = 0.299 * rgb(:, :, 1) + 0.587 * rgb(:, :, 2) + 0.114 * rgb(:, :, 3);
  gray = gray(101:400, 51:450);  % 300 rows x 400 columns
  layers = orientation_layers(gray, 8);
  [H, W, o] = size(layers);
  table = single((0:359) / 45);
  printf('gridhist_dense, %d x %d layers (W x H), %d orientations, 25 grid points\n', W, H, o);
  [dy, dx] = ndgrid(-8:4:8, -8:4:8);
  grid25 = single([ones(25, 1), dx(:), dy(:)]);
  % the same call with no grid points: what creating and handing back the output costs
  params = single([25 * o 0 W H 0 0 0 o 0 0 0]);
  t = median_time(@() gridhist_dense(layers, params, grid25, table, single(30)), 5);
  printf('  output only (no grid points):              %8.1f ms\n', 1e3 * t);
  for kind = [0 3]
    for mode = [0 0; 1 1]'
      params = single([25 * o 25 W H 0 0 0 o mode' kind]);
      t = median_time(@() gridhist_dense(layers, params, grid25, table, single(30)), 5);
      printf('  spatial %d, orientation %d, normalisation %d: %8.1f ms  (%.0f ns per pixel)\n', ...
             mode, kind, 1e3 * t, 1e9 * t / (W * H));
    end
  end

  % 128-value descriptors of the same photo as k-means data
  [dy, dx] = ndgrid([-6 -2 2 6], [-6 -2 2 6]);
  grid16 = single([ones(16, 1), dx(:), dy(:)]);
  D = gridhist_dense(layers, single([128 16 W H 0 0 0 o 1 1 3]), grid16, table, single(0));
  n = 100000;
  K = 256;
  X = double(D(:, round(linspace(1, columns(D), n))));
  CX = X(:, round(linspace(1, n, K)));
  printf('centroid_pass, d = %d, n = %d, K = %d\n', rows(X), n, K);
  t_module = median_time(@() centroid_pass_both(X, CX), 3);
  t_octave = median_time(@() vectorised_pass(X, CX), 3);
  [C1, E1] = centroid_pass(X, CX);
  [C2, E2] = vectorised_pass(X, CX);
  printf('  centroid_pass module:      %8.1f ms\n', 1e3 * t_module);
  printf('  vectorised Octave pass:    %8.1f ms\n', 1e3 * t_octave);
  printf('  energy %.6g vs %.6g, centres differ by at most %.2g\n', E1, E2, ...
         max(abs(C1(:) - C2(:))));
end

function [C, E] = centroid_pass_both(X, CX)
  [C, E] = centroid_pass(X, CX);
end

function t = median_time(f, runs)
  times = zeros(1, runs);
  for r = 1:runs
    start = tic;
    out = f();
    times(r) = toc(start);
  end
  t = median(times);
end

function [C, E] = vectorised_pass(X, CX)
% The same pass written the usual vectorised way: distances through one matrix product per
% block of columns, sums through a sparse assignment matrix.
  [d, n] = size(X);
  K = columns(CX);
  centre_norms = sum(CX .^ 2, 1)';
  sums = zeros(d, K);
  counts = zeros(1, K);
  E = 0;
  block = 10000;
  for first = 1:block:n
    Xb = X(:, first:min(first + block - 1, n));
    distances = centre_norms - 2 * (CX' * Xb) + sum(Xb .^ 2, 1);
    [nearest_distance, nearest] = min(distances, [], 1);
    E += sum(max(nearest_distance, 0));
    assignment = sparse(1:columns(Xb), nearest, 1, columns(Xb), K);
    sums += Xb * assignment;
    counts += full(sum(assignment, 1));
  end
  C = sums ./ max(counts, 1);
end
