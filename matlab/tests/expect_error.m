function expect_error(expected, nout, f, varargin)
% EXPECT_ERROR  Check that F(VARARGIN{:}), asked for NOUT outputs, raises an error with message
% EXPECTED and assigns no output.
  raised = '';
  try
    switch nout
      case 1
        out1 = f(varargin{:});
      otherwise
        [out1, out2] = f(varargin{:});
    end
  catch err
    raised = err.message;
  end
  % Octave puts the module's name in front of the text given to mexErrMsgTxt
  prefix = [func2str(f) ': '];
  if strncmp(raised, prefix, numel(prefix))
    raised = raised(numel(prefix) + 1:end);
  end
  if ~strcmp(raised, expected)
    error('expected the error "%s", got "%s"', expected, raised);
  end
  assert(~exist('out1', 'var') && ~exist('out2', 'var'), 'a failed call assigned an output');
end
