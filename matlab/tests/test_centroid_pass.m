function test_centroid_pass(samples)
% TEST_CENTROID_PASS  Calls the built centroid_pass module as a user would; any failed check
% raises an error, so octave-cli ends with a non-zero status.

  % argument checks, in order, each an error and no output
  X = [0 2 10];
  CX = [1 9];
  expect_error('two input arguments expected.', 2, @centroid_pass, X);
  expect_error('two input arguments expected.', 2, @centroid_pass, X, CX, CX);
  expect_error('two output arguments expected.', 1, @centroid_pass, X, CX);
  expect_error('two output arguments expected.', 1, @centroid_pass, single(X), CX);
  bad_X = 'input 1 (X) must be a real double matrix';
  expect_error(bad_X, 2, @centroid_pass, single(X), CX);
  expect_error(bad_X, 2, @centroid_pass, X + 1i, CX);
  expect_error(bad_X, 2, @centroid_pass, ones(1, 3, 2), CX);
  expect_error(bad_X, 2, @centroid_pass, int8(X), single(CX));
  bad_CX = 'input 2 (CX) must be a real double matrix compatible with input 1 (X)';
  expect_error(bad_CX, 2, @centroid_pass, X, single(CX));
  expect_error(bad_CX, 2, @centroid_pass, X, CX + 1i);
  expect_error(bad_CX, 2, @centroid_pass, X, ones(1, 2, 2));
  expect_error(bad_CX, 2, @centroid_pass, X, [CX; CX]);
  % no centre for the columns, and sparse data that is not the dense columns the pass reads
  expect_error('input 2 (CX) has no centres for the columns of input 1 (X)', 2, ...
               @centroid_pass, X, zeros(1, 0));
  expect_error('inputs 1 (X) and 2 (CX) must be full', 2, @centroid_pass, sparse(X), CX);

  % worked examples {X, CX, CXnew, E}
  examples = {
    [0 2 10], [1 9], [1 10], 3
    [1], [0 2], [1 0], 1                      % a tie goes to the lower centre
    [0 1], [0 100 0.5], [0 0 1], 0.25         % a centre nobody picks becomes zeros
    zeros(2, 0), [1 2; 3 4], zeros(2, 2), 0   % no columns
    zeros(0, 3), zeros(0, 2), zeros(0, 2), 0  % no rows: every distance is 0
    zeros(2, 0), zeros(2, 0), zeros(2, 0), 0  % no columns and no centres
  };
  for row = 1:rows(examples)
    [CXnew, E] = centroid_pass(examples{row, 1}, examples{row, 2});
    assert(isequal(size(CXnew), size(examples{row, 3})) && isequal(CXnew, examples{row, 3}));
    assert(isa(E, 'double') && isequal(E, examples{row, 4}));
  end

  % k-means on the colours and positions of a photo's pixels: the module and the plain
  % implementation below agree on every pass
  rgb = double(imread(fullfile(samples, 'apple.jpg')));
  [H, W, ~] = size(rgb);
  [y, x] = ndgrid(1:H, 1:W);
  data = [reshape(rgb, [], 3)'; 255 * x(:)' / W; 255 * y(:)' / H];
  data = data(:, 1:7:end);
  K = 12;
  centres = data(:, round(linspace(1, columns(data), K)));
  reference = centres;
  energies = zeros(1, 15);
  for pass = 1:15
    [centres, E] = centroid_pass(data, centres);
    [reference, E_reference] = plain_pass(data, reference);
    assert(max(abs(centres(:) - reference(:))) < 1e-9, 'centres differ in pass %d', pass);
    assert(abs(E - E_reference) <= 1e-12 * E_reference, 'energy differs in pass %d', pass);
    energies(pass) = E;
  end
  assert(all(diff(energies) <= 0), 'k-means energy went up');
  disp('test_centroid_pass passed');
end

function [centres, energy] = plain_pass(X, CX)
% One k-means pass written plainly: nearest centre by squared distance, first one on ties.
  K = columns(CX);
  distances = zeros(K, columns(X));
  for k = 1:K
    distances(k, :) = sum((X - CX(:, k)) .^ 2, 1);
  end
  [nearest_distance, nearest] = min(distances, [], 1);
  energy = sum(nearest_distance);
  centres = zeros(size(CX));
  for k = 1:K
    members = nearest == k;
    if any(members)
      centres(:, k) = sum(X(:, members), 2) / nnz(members);
    end
  end
end
