function test_gridhist_point(samples)
% TEST_GRIDHIST_POINT  Calls the built gridhist_point module as a user would; any failed check
% raises an error, so octave-cli ends with a non-zero status.

  % layers 100 j + 10 x + y (x column, y row, j orientation, all 0-based): linear in x and y,
  % so bilinear sampling gives the formula back
  [y, x] = ndgrid(0:5, 0:6);
  layers = single(cat(3, 10 * x + y, 100 + 10 * x + y, 200 + 10 * x + y, 300 + 10 * x + y));
  params = single([4 1 7 6 0 0 0 4 1 0 0]);
  grid = single([1 0 0]);
  table = zeros(1, 360, 'single');
  table(91) = 1;  % whole degree 90

  % [3.5 2.25 90.7]: entry 90 of the table shifts by one layer, origin sampled bilinearly
  d = gridhist_point(layers, params, grid, table, single([3.5 2.25 90.7]));
  assert(isa(d, 'single') && isequal(size(d), [1 4]));
  assert(max(abs(d - single([100 200 300 0] + 37.25))) < 1e-4);

  check_argument_messages(layers, params, grid, table);
  check_size_messages(layers, params, grid, table);

  % all grid points off the layers: a zero row under every normalisation kind
  for kind = 0:3
    d = gridhist_point(layers, [params(1:10) single(kind)], single([1 -3 0]), table, ...
                       single([1 1 0]));
    assert(isequal(d, zeros(1, 4, 'single')));
  end

  % an unknown kind is reported once and the row still comes back
  text = evalc('d = gridhist_point(layers, [params(1:10) single(7)], grid, table, single([1 1 0]));');
  assert(strcmp(text, sprintf('\nunknown normalization\n')));
  assert(isequal(d, single([11 111 211 311])));

  % on real gradients the row at whole (x, y) equals the dense module's column x * H + y,
  % here bilinear with a fractional shift and clamped normalisation
  real_layers = gradient_layers(fullfile(samples, 'butterfly.jpg'), 8);
  real_layers = real_layers(101:160, 201:280, :);
  [H, W, o] = size(real_layers);
  offsets = [-5.5 -1.75 1.75 5.5];
  [dy, dx] = ndgrid(offsets, offsets);
  real_grid = single([ones(16, 1), dx(:), dy(:)]);
  real_table = single(mod((0:359) / 45 + 0.3, 8));
  for mode = [0 0; 0 1; 1 0; 1 1]'
    real_params = single([128 16 W H 0 0 0 o mode' 3]);
    for theta = single([0 77.5 359.9])
      D = gridhist_dense(real_layers, real_params, real_grid, real_table, theta);
      for xy = [0 0; 3 41; 79 59; 40 7]'
        d = gridhist_point(real_layers, real_params, real_grid, real_table, single([xy' theta]));
        assert(isequal(d, D(:, xy(1) * H + xy(2) + 1)'), 'point %d %d differs', xy(1), xy(2));
      end
    end
  end
  disp('test_gridhist_point passed');
end

function check_argument_messages(layers, params, grid, table)
  args = {layers, params, grid, table, single([1 1 0])};
  expect_rejected(sprintf('in nrhs != 5\n'), 1, @gridhist_point, 1, 2, 3, 4);
  expect_rejected(sprintf('in nrhs != 5\n'), 1, @gridhist_point, args{:}, 6);
  for k = 1:5
    bad = args;
    bad{k} = double(bad{k});
    expect_rejected(sprintf('input %d must be a single array\n', k), 1, @gridhist_point, bad{:});
  end
  expect_rejected(sprintf('out nlhs != 1\n'), 0, @gridhist_point, args{:});
  expect_rejected(sprintf('out nlhs != 1\n'), 2, @gridhist_point, args{:});
  % no range check of the orientation here: -0.5 truncates to entry 0
  d = gridhist_point(layers, params, grid, table, single([1 1 -0.5]));
  assert(isequal(d, single([11 111 211 311])));
end

function check_size_messages(layers, params, grid, table)
  args = {layers, params, grid, table, single([1 1 0])};
  cases = {
    5, single([1 1]), 'input 5 (point) must hold x, y and orientation'
    5, single([1 1 -1.5]), 'orientation -1.500000 has no entry in input 4 (shift_table, 360 values)'
    5, single([1 1 360]), 'orientation 360.000000 has no entry in input 4 (shift_table, 360 values)'
    5, single([1 1 NaN]), 'orientation nan has no entry in input 4 (shift_table, 360 values)'
    4, table(1:90), 'orientation 90.000000 has no entry in input 4 (shift_table, 90 values)'
    4, single(4.5 * ones(1, 360)), ''  % trunc 4 = orientation_count acts as 0
    4, single(5 * ones(1, 360)), 'shift 5.000000 for orientation 90.000000 must have its whole part in 0..4'
    2, params(1:9), 'input 2 (params) holds 9 values, at least 11 needed'
    2, [single(3) params(2:end)], 'descriptor_length 3 is below grid_point_count * orientation_count = 4'
    3, single([1 0]), 'input 3 (grid) holds 2 values, 3 needed for 1 grid points'
    3, single([-1 0 0]), 'grid point 1 has group -1.000000, groups start at 1'
    1, layers(:, :, 1:3), 'input 1 (histograms) holds 126 values, group 1 of 4 layers of 6 x 7 needs 168'
  };
  for row = 1:rows(cases)
    bad = args;
    bad{5} = single([1 1 90]);
    bad{cases{row, 1}} = cases{row, 2};
    if isempty(cases{row, 3})
      d = gridhist_point(bad{:});
      assert(isequal(size(d), [1 4]));
    else
      expect_rejected([cases{row, 3} "\n"], 1, @gridhist_point, bad{:});
    end
  end
end
