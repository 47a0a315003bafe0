function expect_rejected(expected, nout, f, varargin)
% EXPECT_REJECTED  Check that F(VARARGIN{:}), asked for NOUT outputs, prints exactly EXPECTED
% and assigns no output (the descriptor modules' way of refusing a call).
  switch nout
    case 0
      text = evalc('f(varargin{:});');
      assert(~exist('ans', 'var'), 'a rejected call set ans');
    case 1
      text = evalc('out1 = f(varargin{:});', '');
    otherwise
      text = evalc('[out1, out2] = f(varargin{:});', '');
  end
  if ~strcmp(text, expected)
    error('expected the message "%s", got "%s"', expected, text);
  end
  assert(~exist('out1', 'var') && ~exist('out2', 'var'), 'a rejected call assigned an output');
end
