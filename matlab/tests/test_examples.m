function test_examples(samples)
% TEST_EXAMPLES  Runs the example scripts on a sample photo; any failed check raises an error.
  K = 10;
  [words, centres, energies] = gradient_words(fullfile(samples, 'butterfly.jpg'), K, 8);
  info = imfinfo(fullfile(samples, 'butterfly.jpg'));
  assert(isequal(size(words), ceil([info.Height info.Width] / 2)));
  assert(isequal(size(centres), [128 K]));
  assert(all(diff(energies) <= 0), 'k-means energy went up');
  used = unique(words(words > 0));
  assert(all(ismember(used, 1:K)) && numel(used) > K / 2, 'the words do not cover the photo');
  assert(all(words([1:6, end - 6:end], :)(:) == 0));

  % without a display (octave-cli) the word map becomes a PNG file of the same size
  png = [tempname() '.png'];
  show_words(words, png);
  picture = imread(png);
  delete(png);
  assert(isequal(size(picture), [size(words) 3]));
  assert(all(picture(1, 1, :)(:) == 0), 'word 0 is not black');
  assert(any(picture(:) > 0), 'the words are not drawn');
  disp('test_examples passed');
end
