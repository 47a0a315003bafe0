function show_words(words, png_path)
% SHOW_WORDS  Shows a word map of GRADIENT_WORDS, or writes it as a PNG file when there is no display.
%   SHOW_WORDS(WORDS, PNG_PATH) shows WORDS in a figure, pixels outside the descriptor grid
%   (word 0) black and words 1..K in colours of the jet map. Where no figure can be shown
%   (octave-cli, or no display), it writes the same picture to PNG_PATH instead and says so.
%
%   Example:
%     words = gradient_words('samples/butterfly.jpg');
%     show_words(words, 'butterfly_words.png');
  colours = [0 0 0; jet(max(1, max(words(:))))];
  if can_show_figures()
    image(words + 1); colormap(colours); axis image off;
  else
    imwrite(ind2rgb(words + 1, colours), png_path);
    fprintf('no display: wrote %s\n', png_path);
  end
end

function yes = can_show_figures()
  if exist('OCTAVE_VERSION', 'builtin')
    % octave-cli has no graphics toolkit at all
    yes = ~isempty(available_graphics_toolkits()) && ~isempty(getenv('DISPLAY'));
  else
    yes = usejava('awt');  % false under matlab -nodisplay
  end
end
