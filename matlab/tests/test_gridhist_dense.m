function test_gridhist_dense(samples)
% TEST_GRIDHIST_DENSE  Calls the built gridhist_dense module as a user would; any failed check
% raises an error, so octave-cli ends with a non-zero status.
  assert(strcmp(which('gridhist_dense')(end-17:end), 'gridhist_dense.mex'), 'module not found');

  % a 5 x 7 layer (H x W), 1 orientation: D reproduces it in MATLAB's linear order
  layer = single(reshape(1:35, 5, 7) .^ 1.5);
  table = zeros(1, 360, 'single');
  params = single([1 1 7 5 0 0 0 1 0 0 0]);
  grid = single([1 0 0]);
  D = gridhist_dense(layer, params, grid, table, single(0));
  assert(isa(D, 'single') && isequal(size(D), [1 35]) && isequal(D, layer(:)'));

  check_argument_messages(layer, params, grid, table);
  check_size_messages(layer, params, grid, table);

  % whole degrees index the shift table: entry 359 turns two orientations around, entry 358
  % does not
  two = single(cat(3, [1 2; 3 4], [10 20; 30 40]));
  params2 = single([2 1 2 2 0 0 0 2 0 0 0]);
  turning = zeros(1, 360, 'single');
  turning(360) = 1;
  at = @(theta) gridhist_dense(two, params2, grid, turning, single(theta));
  assert(isequal(at(0), [1 3 2 4; 10 30 20 40]));
  assert(isequal(at(359.9), [10 30 20 40; 1 3 2 4]));
  assert(isequal(at(358.99), at(0)));

  % no layer columns: an empty output, nothing sampled
  D = gridhist_dense(layer, single([3 1 0 5 0 0 0 1 0 0 0]), grid, table, single(10));
  assert(isa(D, 'single') && isequal(size(D), [3 0]));

  % an unknown normalisation kind is reported once per pixel and D still comes back
  text = evalc('D = gridhist_dense(two, single([2 1 2 2 0 0 0 2 0 0 4]), grid, table, single(0));');
  assert(strcmp(text, repmat(sprintf('\nunknown normalization\n'), 1, 4)));
  assert(isequal(D, [1 3 2 4; 10 30 20 40]));

  % real gradients, bilinear with a fractional shift and clamped normalisation: every column
  % is a unit vector or holds no value above 0.154, and the grid points off the layers stay 0
  layers = gradient_layers(fullfile(samples, 'HappyFish.jpg'), 8);
  [H, W, o] = size(layers);
  offsets = [-6 -2 2 6];
  [dy, dx] = ndgrid(offsets, offsets);
  grid16 = single([ones(16, 1), dx(:), dy(:)]);
  params16 = single([128 16 W H 0 0 0 o 1 1 3]);
  D = gridhist_dense(layers, params16, grid16, single((0:359) / 45), single(100));
  assert(isequal(size(D), [128 W * H]));
  norms = sqrt(sum(double(D) .^ 2, 1));
  assert(all(max(D, [], 1) <= single(0.154)));
  assert(all(abs(norms - 1) < 1e-5 | abs(max(D, [], 1) - single(0.154)) == 0 | norms == 0));
  % points 6 columns to the left lie outside for the first 6 columns (0-based x < 6)
  cells = reshape(D, o, 16, H, W);
  left = dx(:) == -6;
  assert(all(all(all(all(cells(:, left, :, 1:6) == 0)))));
  assert(any(any(any(any(cells(:, left, :, 7:end) ~= 0)))));
  disp('test_gridhist_dense passed');
end

function check_argument_messages(layer, params, grid, table)
  theta = single(0);
  args = {layer, params, grid, table, theta};
  expect_rejected(sprintf('in nrhs != 5\n'), 1, @gridhist_dense, args{1:4});
  expect_rejected(sprintf('in nrhs != 5\n'), 1, @gridhist_dense, args{:}, theta);
  expect_rejected(sprintf('in nrhs != 5\n'), 0, @gridhist_dense);
  for k = 1:5
    bad = args;
    bad{k} = double(bad{k});
    expect_rejected(sprintf('input %d must be a single array\n', k), 1, @gridhist_dense, bad{:});
  end
  bad = args;
  bad{3} = double(grid);
  bad{4} = double(table);
  expect_rejected(sprintf('input 3 must be a single array\n'), 1, @gridhist_dense, bad{:});
  bad = args;
  bad{1} = int32(layer);
  expect_rejected(sprintf('input 1 must be a single array\n'), 1, @gridhist_dense, bad{:});
  expect_rejected(sprintf('out nlhs != 1\n'), 0, @gridhist_dense, args{:});
  % the argument counts come before the orientation
  expect_rejected(sprintf('out nlhs != 1\n'), 2, @gridhist_dense, args{1:4}, single(400));
  % mexPrintf formats through the C library, which writes NaN as "nan"
  for theta = single([360 -0.5 1e6 NaN])
    expected = strrep(sprintf('orientation %f must be [0,360)\n', theta), 'NaN', 'nan');
    expect_rejected(expected, 1, @gridhist_dense, args{1:4}, theta);
  end
end

function check_size_messages(layer, params, grid, table)
  args = {layer, params, grid, table, single(0)};
  cases = {
    2, params(1:10), 'input 2 (params) holds 10 values, at least 11 needed'
    2, [single(2) params(2:end)], ''  % a longer descriptor is fine
    2, [single(0) params(2:end)], 'descriptor_length 0 is below grid_point_count * orientation_count = 1'
    2, [params(1:7) single(NaN) params(9:end)], 'input 2 (params) element 7 is nan, not a count within the int range'
    2, [params(1:2) single(-7) params(4:end)], 'layer_width -7 and layer_height 5 must not be negative'
    2, [params(1:2) single(8) params(4:end)], 'input 1 (histograms) holds 35 values, group 1 of 1 layers of 5 x 8 needs 40'
    3, grid(1:2), 'input 3 (grid) holds 2 values, 3 needed for 1 grid points'
    3, single([0 0 0]), 'grid point 1 has group 0.000000, groups start at 1'
    3, single([2 0 0]), 'input 1 (histograms) holds 35 values, group 2 of 1 layers of 5 x 7 needs 70'
    1, layer(1:34), 'input 1 (histograms) holds 34 values, group 1 of 1 layers of 5 x 7 needs 35'
    4, table(1:180), 'orientation 200.000000 has no entry in input 4 (shift_table, 180 values)'
    4, single(2 * ones(1, 360)), 'shift 2.000000 for orientation 200.000000 must have its whole part in 0..1'
    4, single(-ones(1, 360)), 'shift -1.000000 for orientation 200.000000 must have its whole part in 0..1'
    5, single([]), 'input 5 (orientation) is empty'
  };
  for row = 1:rows(cases)
    bad = args;
    bad{5} = single(200);
    bad{cases{row, 1}} = cases{row, 2};
    if isempty(cases{row, 3})
      D = gridhist_dense(bad{:});
      assert(rows(D) == double(bad{2}(1)));
    else
      expect_rejected([cases{row, 3} "\n"], 1, @gridhist_dense, bad{:});
    end
  end
end
