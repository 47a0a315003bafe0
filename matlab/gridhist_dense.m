%GRIDHIST_DENSE  Histogram-grid descriptor at every pixel of a stack of layers.
%   D = GRIDHIST_DENSE(HISTOGRAMS, PARAMS, GRID, SHIFT_TABLE, ORIENTATION)
%
%   All inputs are single arrays.
%   HISTOGRAMS   H x W x O x G stack: G groups of O orientation layers, each H x W.
%   PARAMS       at least 11 values: [LENGTH N W H - - - O SPATIAL ORIENTATIONAL KIND]
%                LENGTH   values per descriptor (at least N * O)
%                N        grid points (rows of GRID)
%                W, H     layer width (columns) and height (rows)
%                O        orientation layers per group
%                SPATIAL  0 nearest (floored) position, 1 bilinear
%                ORIENTATIONAL  0 whole shift only, 1 also the fraction of the shift
%                KIND     normalisation: 0 none, 1 each cell, 2 whole descriptor,
%                         3 whole descriptor with values clamped at 0.154 (up to 5 passes)
%                elements 5 to 7 are not read.
%   GRID         N x 3: [group dx dy] per point; group counts from 1, dx and dy are offsets
%                in columns and rows.
%   SHIFT_TABLE  at least 360 values: the orientation shift, in layers, per whole degree.
%   ORIENTATION  degrees in [0, 360); its whole degrees pick the shift.
%
%   D is LENGTH x (W * H) single; column x * H + y + 1 (MATLAB's linear pixel order) is the
%   descriptor with origin at zero-based column x, row y. Cell i (values i * O + 1 ...
%   (i + 1) * O) holds grid point i's O layer values, turned by the shift. Points that fall
%   outside the layers leave zero cells.
%
%   A call that cannot be served prints one line and returns no output: a wrong number of
%   arguments, a non-single input, an orientation outside [0, 360), or arrays too small for
%   what PARAMS, GRID and the orientation address.
%
%   See also GRIDHIST_POINT, CENTROID_PASS.
