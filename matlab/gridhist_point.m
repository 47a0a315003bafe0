%GRIDHIST_POINT  Histogram-grid descriptor at one point and orientation.
%   d = GRIDHIST_POINT(HISTOGRAMS, PARAMS, GRID, SHIFT_TABLE, POINT)
%
%   HISTOGRAMS, PARAMS, GRID and SHIFT_TABLE are single arrays as for GRIDHIST_DENSE.
%   POINT        single [x y theta]: the origin in zero-based columns and rows (fractions
%                allowed) and the orientation in degrees; SHIFT_TABLE(fix(theta) + 1) is the
%                shift, so theta must index the table (no range check beyond that).
%
%   d is a 1 x LENGTH single row laid out cell after cell. For whole x and y it equals
%   column x * H + y + 1 of GRIDHIST_DENSE's output for the same orientation.
%
%   A call that cannot be served prints one line and returns no output: a wrong number of
%   arguments, a non-single input, a POINT with fewer than 3 values, or arrays too small for
%   what PARAMS, GRID and the orientation address.
%
%   See also GRIDHIST_DENSE, CENTROID_PASS.
