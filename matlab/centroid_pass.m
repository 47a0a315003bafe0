%CENTROID_PASS  One k-means pass: assign, then average.
%   [CXNEW, E] = CENTROID_PASS(X, CX)
%
%   X      d x n real double matrix, one data vector per column.
%   CX     d x K real double matrix, the current centres, one per column.
%   CXNEW  d x K: column k is the mean of the columns of X whose nearest centre in CX is k
%          (squared Euclidean distance, the lower index on ties); all zeros when none is.
%   E      sum over the columns of X of the squared distance to their nearest centre in CX.
%
%   Feed CXNEW back as CX to iterate; E never grows from one pass to the next.
%   Errors: not exactly two inputs and two outputs, X or CX not a real full double matrix, CX
%   with another row count than X, or no centre (K = 0) for a non-empty X.
%
%   Example:
%     C = X(:, 1:8);
%     for pass = 1:20, [C, E] = centroid_pass(X, C); end
%
%   See also GRIDHIST_DENSE.
