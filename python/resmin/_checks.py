"""Checks of the values Python hands the solver.

SciPy lets a sparse matrix be built from arrays it does not check (row indices past the last
row, an index pointer that runs backwards, fewer indices than the pointer claims), so every
sparse input is checked in full here before the solver reads its storage.
"""

import numpy as np


class _Malformed(ValueError):
    pass


def _require(condition, why):
    if not condition:
        raise _Malformed(why)


def _check_indices(indices, bound, kind):
    indices = np.asarray(indices)
    _require(indices.ndim == 1, f"its {kind} indices are not a vector")
    _require(indices.size == 0 or np.issubdtype(indices.dtype, np.integer),
             f"its {kind} indices are not integers")
    if indices.size:
        _require(indices.min() >= 0 and indices.max() < bound,
                 f"a {kind} index is outside 0..{bound - 1}")


def _check_compressed(m):
    rows, cols = m.shape
    if m.format == "bsr":
        block_rows, block_cols = m.blocksize
        _require(rows % block_rows == 0 and cols % block_cols == 0,
                 "its blocks do not tile its shape")
        major, minor = rows // block_rows, cols // block_cols
        _require(np.ndim(m.data) == 3, "its data are not a stack of blocks")
    else:
        major, minor = (rows, cols) if m.format == "csr" else (cols, rows)
        _require(np.ndim(m.data) == 1, "its data are not a vector")
    indptr = np.asarray(m.indptr)
    _require(indptr.ndim == 1 and indptr.size == major + 1,
             f"its index pointer has {indptr.size} entries, not {major + 1}")
    _require(np.issubdtype(indptr.dtype, np.integer), "its index pointer is not integer")
    _require(indptr[0] == 0, "its index pointer does not start at 0")
    _require(np.all(np.diff(indptr) >= 0), "its index pointer decreases")
    _require(indptr[-1] <= len(m.indices) and len(m.indices) == len(m.data),
             "its index pointer, indices and data disagree in length")
    _check_indices(m.indices[:indptr[-1]], minor, "column" if m.format != "csc" else "row")


def _check_coo(m):
    rows, cols = m.shape
    _require(len(m.row) == len(m.col) == len(m.data),
             "its row indices, column indices and data differ in length")
    _check_indices(m.row, rows, "row")
    _check_indices(m.col, cols, "column")


def _check_dia(m):
    _require(np.ndim(m.data) == 2 and np.ndim(m.offsets) == 1
             and m.data.shape[0] == len(m.offsets), "its diagonals and offsets disagree")


def _check_lil(m):
    rows, cols = m.shape
    _require(len(m.rows) == rows and len(m.data) == rows, "its row lists do not match its shape")
    for indices, values in zip(m.rows, m.data):
        _require(len(indices) == len(values), "a row's indices and values differ in length")
        _check_indices(np.asarray(indices, dtype=np.int64), cols, "column")


def _check_dok(m):
    if len(m):
        keys = np.array(list(m.keys()))
        _require(keys.ndim == 2 and keys.shape[1] == 2, "its keys are not (row, column) pairs")
        _check_indices(keys[:, 0], m.shape[0], "row")
        _check_indices(keys[:, 1], m.shape[1], "column")


_CHECKS = {"csr": _check_compressed, "csc": _check_compressed, "bsr": _check_compressed,
           "coo": _check_coo, "dia": _check_dia, "lil": _check_lil, "dok": _check_dok}


def sparse_csc(value, what):
    """`value`, a scipy.sparse matrix or array of any format, as a canonical float64
    csc_matrix (sorted indices, no duplicates), built only once its structure is checked in
    full. ValueError naming `what` when it is malformed, TypeError when it is not real."""
    import scipy.sparse as sp

    fmt = getattr(value, "format", None)
    if fmt not in _CHECKS:
        raise TypeError(f"{what} is a sparse matrix of unknown format {fmt!r}")
    dtype = np.dtype(getattr(value, "dtype", float))
    if dtype.kind not in "biuf":
        raise TypeError(f"{what} must be a matrix of numbers, not of {dtype}")
    shape = getattr(value, "shape", None)
    try:
        if not (isinstance(shape, tuple) and len(shape) == 2
                and all(isinstance(s, (int, np.integer)) and s >= 0 for s in shape)):
            raise _Malformed("its shape is not a pair of sizes")
        _CHECKS[fmt](value)
        csc = sp.csc_matrix(value, dtype=np.float64, copy=True)
        _check_compressed(csc)
        csc.sum_duplicates()
    except _Malformed as e:
        raise ValueError(f"{what} is not a valid sparse matrix: {e}") from None
    except (ValueError, IndexError, TypeError, OverflowError) as e:
        raise ValueError(f"{what} is not a valid sparse matrix: {e}") from None
    return csc
