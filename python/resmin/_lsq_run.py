"""The layer between a least_squares problem and the solver's method.

The method is handed a residual that returns (F̃, J̃) at each of its evaluations: the user's
residual under the robust loss (the square-root form of resmin/loss.hpp, computed by the
library), its Jacobian from the user's callable or from finite differences with SciPy's step
rule, both in the scaled variables z = x / x_scale, padded with zero residuals when there are
fewer residuals than variables. SciPy's termination tests are applied between the method's
iterations, by an iteration observer (the `callback` of resmin.solve): each evaluation records
the point and its values; each iteration record the method reports says which point is the
iterate (the trial just evaluated, when the method took it, or the previous one), and the tests
run on that step:

    gtol   ||v ∘ g||∞ < gtol at an iterate (g the cost's gradient, v the distances to the bounds
           g points at, 1 where there is none: Coleman and Li's scaling)
    ftol   dF < ftol·F after a trial, with a ratio of actual to predicted reduction above 0.25
    xtol   ||dx|| < xtol·(xtol + ||x||) after a trial, taken or not
    max_nfev  residual evaluations, finite differences not counted

A test that holds asks the method to stop (the observer returns False); the method then returns
the iterate with no further evaluation, and least_squares reads the status and the iterate from
here. For 'lm' (a line search, several evaluations in one iteration) the method's own tolerances
end the run and only max_nfev is applied, at the residual: reaching it ends the solve by raising
_Stop from there.
"""

import numpy as np

EPS = np.finfo(float).eps
# x_scale='jac': how much a column norm grows before the method restarts in the renewed scale.
_RESCALE_GROWTH = 2.0


class _Stop(Exception):
    """Ends the method's run; `status` is SciPy's code of the test that held."""

    def __init__(self, status):
        super().__init__(f"least_squares: stopped with status {status}")
        self.status = status


def _is_linear_operator(value):
    return hasattr(value, "matvec") and hasattr(value, "rmatvec") and not hasattr(value, "tocsc")


def _is_sparse(value):
    return hasattr(value, "tocsc")


class _Operator:
    """J̃ of a Jacobian known by its products: diag(w)·J·diag(s) with zero rows appended,
    never formed (matvec J̃·v, rmatvec J̃'·u)."""

    def __init__(self, J, w=None, s=None, rows=None):
        self.J, self.w, self.s = J, w, s
        self.m = J.shape[0]
        self.shape = (rows or self.m, J.shape[1])

    def matvec(self, v):
        v = np.asarray(v, dtype=float).ravel()
        u = np.asarray(self.J.matvec(v if self.s is None else self.s * v), dtype=float).ravel()
        u = u if self.w is None else self.w * u
        return np.concatenate((u, np.zeros(self.shape[0] - self.m))) if self.shape[0] > self.m \
            else u

    def rmatvec(self, u):
        u = np.asarray(u, dtype=float).ravel()[:self.m]
        v = np.asarray(self.J.rmatvec(u if self.w is None else self.w * u), dtype=float).ravel()
        return v if self.s is None else self.s * v

    def matmat(self, Y):
        return np.column_stack([self.matvec(y) for y in np.asarray(Y).T])

    def rmatmat(self, Y):
        return np.column_stack([self.rmatvec(y) for y in np.asarray(Y).T])

    def __matmul__(self, v):
        return self.matvec(v)

    @property
    def T(self):
        return _Adjoint(self)


class _Adjoint:
    def __init__(self, op):
        self.op = op

    def __matmul__(self, u):
        return self.op.rmatvec(u)


def relative_step(method, diff_step):
    if diff_step is not None:
        return diff_step
    return EPS ** (1 / 3) if method == "3-point" else EPS ** 0.5


def _column_groups(sparsity, n):
    """Columns that share no row, greedily grouped so one evaluation estimates each group."""
    import scipy.sparse as sp

    # A copy in canonical form: each pattern entry once, whatever the caller's matrix holds.
    pattern = sp.csc_matrix(sparsity, copy=True)
    pattern.sum_duplicates()
    rows_of = [pattern.indices[pattern.indptr[j]:pattern.indptr[j + 1]] for j in range(n)]
    groups, used = [], []
    for j in range(n):
        for k, rows in enumerate(used):
            if not np.any(rows[rows_of[j]]):
                groups[k].append(j)
                rows[rows_of[j]] = True
                break
        else:
            rows = np.zeros(pattern.shape[0], dtype=bool)
            rows[rows_of[j]] = True
            used.append(rows)
            groups.append([j])
    return pattern, groups


class FiniteDifferences:
    """The Jacobian by '2-point', '3-point' or 'cs' differences with SciPy's step rule:
    h = rel_step·sign(x)·max(1, |x|) by default, rel_step·x when diff_step is given (the default
    rule again where that is zero); a step that leaves the box is taken the other way
    ('2-point') or one-sided with three points ('3-point')."""

    def __init__(self, fun, method, diff_step, lb, ub, sparsity, workers=1):
        self.fun, self.method = fun, method
        # '2-point' differences evaluate the groups' points on this many threads (fun must then
        # be safe to call from several threads; the Jacobian is the same on any number).
        self.workers = workers
        self.rel_step = relative_step(method, diff_step)
        self.given = diff_step is not None
        self.lb, self.ub = lb, ub
        self.pattern, self.groups = (None, None)
        if sparsity is not None:
            self.pattern, self.groups = _column_groups(sparsity, lb.size)

    def steps(self, x):
        sign = np.where(x >= 0, 1.0, -1.0)
        default = self.rel_step * sign * np.maximum(1.0, np.abs(x))
        if not self.given:
            h = default
        else:
            h = self.rel_step * x
            h = np.where((x + h) - x == 0, default, h)
        return (x + h) - x

    def __call__(self, x, f0):
        h = self.steps(x)
        if self.method == "cs":
            return self._complex(x, h, f0)
        one_sided = np.zeros(x.size, dtype=bool)
        if self.method == "2-point":
            outside = (x + h > self.ub) | (x + h < self.lb)
            h = np.where(outside & (x - h >= self.lb) & (x - h <= self.ub), -h, h)
        else:
            outside = (x + h > self.ub) | (x - h < self.lb)
            # One-sided three-point differences towards the side with room for 2h.
            toward_lower = outside & (x + 2 * h > self.ub)
            h = np.where(toward_lower, -np.abs(h), np.where(outside, np.abs(h), h))
            one_sided = outside
        groups = self.groups if self.groups is not None else [[j] for j in range(x.size)]
        values = self._two_point_values(x, h, groups) if self.method == "2-point" else None
        columns = Columns(f0.size, x.size, self.pattern)
        for k, group in enumerate(groups):
            if self.method == "2-point":
                columns.put(group, values[k] - f0, h[group])
            else:
                self._three_point(columns, x, h, group, f0, one_sided)
        return columns.matrix()

    def _two_point_values(self, x, h, groups):
        """fun at x + h·(indicator of each group), in the groups' order; on self.workers
        threads at once when there are more than one."""
        def value(group):
            e = np.zeros(x.size)
            e[group] = h[group]
            return self.fun(x + e)
        if self.workers <= 1 or len(groups) <= 1:
            return [value(group) for group in groups]
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(max_workers=min(self.workers, len(groups))) as pool:
            return list(pool.map(value, groups))

    def _three_point(self, columns, x, h, group, f0, one_sided):
        e = np.zeros(x.size)
        e[group] = h[group]
        central = ~one_sided[group]
        if np.all(central):
            columns.put(group, self.fun(x + e) - self.fun(x - e), 2 * h[group])
            return
        if not np.any(central):
            columns.put(group, -3 * f0 + 4 * self.fun(x + e) - self.fun(x + 2 * e), 2 * h[group])
            return
        # A group with both kinds is split column by column.
        for j in group:
            ej = np.zeros(x.size)
            ej[j] = h[j]
            if one_sided[j]:
                df = -3 * f0 + 4 * self.fun(x + ej) - self.fun(x + 2 * ej)
            else:
                df = self.fun(x + ej) - self.fun(x - ej)
            columns.put([j], df, 2 * h[[j]])

    def _complex(self, x, h, f0):
        columns = Columns(f0.size, x.size, self.pattern)
        for j in range(x.size):
            e = np.zeros(x.size, dtype=complex)
            e[j] = 1j * h[j]
            columns.put([j], np.imag(self.fun(x + e)), h[[j]])
        return columns.matrix()


class Columns:
    """The difference quotients of a Jacobian, column by column: a dense matrix without a
    pattern; with one, only the pattern's entries, gathered into a sparse matrix, so that the
    storage is that of the pattern (an m-by-n array of a million variables would not fit)."""

    def __init__(self, m, n, pattern):
        self.m, self.n, self.pattern = m, n, pattern
        if pattern is None:
            self.dense = np.zeros((m, n))
        else:
            self.rows, self.cols, self.values = [], [], []

    def put(self, group, df, divisors):
        """Columns `group` are the difference df over each column's divisor."""
        if self.pattern is None:
            self.dense[:, group] = df[:, None] / divisors[None, :]
            return
        # The pattern's rows of every column of the group at once (a loop over the columns
        # would cost a Python step per variable).
        group = np.asarray(group, dtype=np.int64)
        starts, counts = self.pattern.indptr[group], np.diff(self.pattern.indptr)[group]
        offsets = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
        rows = self.pattern.indices[np.repeat(starts, counts) + offsets]
        self.rows.append(rows)
        self.cols.append(np.repeat(group, counts))
        self.values.append(df[rows] / np.repeat(divisors, counts))

    def matrix(self):
        if self.pattern is None:
            return self.dense
        import scipy.sparse as sp

        def joined(parts, dtype):
            return np.concatenate(parts) if parts else np.zeros(0, dtype=dtype)
        J = sp.csr_matrix((joined(self.values, float),
                           (joined(self.rows, np.int64), joined(self.cols, np.int64))),
                          shape=(self.m, self.n))
        # Quotients that are exactly zero are left out, as a matrix built from dense columns.
        J.eliminate_zeros()
        return J


def dense_of(jacobian):
    """A LinearOperator's matrix, from its products with the identity's columns."""
    n = jacobian.shape[1]
    return np.asarray(jacobian.matmat(np.eye(n)))


def cl_scaling(x, g, lb, ub):
    """Coleman and Li's v: the distance to the bound the gradient points at, 1 where none."""
    v = np.ones_like(x)
    upper = (g < 0) & np.isfinite(ub)
    lower = (g > 0) & np.isfinite(lb)
    v[upper] = ub[upper] - x[upper]
    v[lower] = x[lower] - lb[lower]
    return v


def column_norms(J):
    if _is_sparse(J):
        return np.sqrt(np.asarray(J.multiply(J).sum(axis=0)).ravel())
    return np.linalg.norm(np.asarray(J), axis=0)


def scale_of(inverse):
    """The variables' scale from the inverse scale (column norms); 1 where a norm is 0."""
    return np.where(inverse > 0, 1 / np.where(inverse > 0, inverse, 1), 1.0)


class Iterate:
    __slots__ = ("x", "f", "jac", "f_tilde", "weights", "jac_tilde", "cost", "g", "number")


class Run:
    """The evaluations of one least_squares run, the iterate and the termination tests."""

    def __init__(self, fun, jac, x0, lb, ub, loss, f_scale, scale, m, tests, max_nfev,
                 trust_region):
        self.fun, self.jac = fun, jac
        self.lb, self.ub, self.loss, self.f_scale = lb, ub, loss, f_scale
        self.scale = scale
        self.m = m
        self.ftol, self.xtol, self.gtol = tests
        self.max_nfev = max_nfev
        self.trust_region = trust_region
        self.nfev = self.njev = 0
        self.iterate = None
        self.status = None
        self.trial = self.trial_z = None  # the point evaluated since the last iteration record
        self.records = 0
        self.table = None  # an IterationTable for verbose=2
        self.jac_scale = None  # x_scale='jac': the running maximum of the column norms
        self.rescaled = self.resume = False
        self.radius = None  # the method's trust radius at its last iteration record
        self.jac_kind = None  # 'dense', a sparse format, or 'operator'
        self.n = x0.size
        # A LinearOperator Jacobian reaches the method by its products: each point's J̃ by a
        # number, the Jacobian information the method hands back to `products`.
        self.operators, self.next_id = {}, 1

    # What the method calls: (F̃, J̃) in the scaled variables.
    def __call__(self, z):
        if self.resume:  # a restart's first point is the iterate, in the new scale
            self.resume = False
            return self.method_values(self.iterate)
        if not self.trust_region and self.iterate is not None and self.nfev >= self.max_nfev:
            raise _Stop(0)
        z = np.asarray(z, dtype=float).ravel()
        trial = self.evaluate(z * self.scale)
        if self.iterate is None:
            self.iterate = trial
            self.initial_cost = trial.cost
        elif not self.trust_region and trial.cost < self.iterate.cost:
            self.iterate = trial
        else:
            self.trial, self.trial_z = trial, z
        return self.method_values(trial)

    # The iteration observer: record is the method's iteration record, its x the iterate.
    def observe(self, record):
        if not self.trust_region:
            return True
        self.radius = record["radius_or_lambda"]
        if self.rescaled:  # the restart's first record: the iterate, already tested
            self.rescaled = False
            return True
        previous = self.iterate
        self.status = self.decide(np.asarray(record["x"], dtype=float).ravel())
        if self.table:
            self.table.row(self.records - 1, self.nfev, self.iterate, previous,
                           self.optimality(self.iterate))
        if self.status is None and self.iterate is not previous and self.jac_scale is not None:
            return not self.rescale()
        return self.status is None

    def rescale(self):
        """x_scale='jac': SciPy's scale is the inverse of the running maximum of J̃'s column
        norms, renewed at each iterate. The method holds one scale for its run, so when a norm
        has grown by more than kRescaleGrowth the run ends and the method starts again from the
        iterate in the renewed scale, with the radius it had (as SciPy keeps its radius when the
        scale changes); smaller growth waits."""
        inverse = np.maximum(self.jac_scale, column_norms(self.iterate.jac_tilde))
        if not np.any(inverse > _RESCALE_GROWTH * self.jac_scale):
            return False
        self.jac_scale = inverse
        self.scale = scale_of(inverse)
        self.rescaled = self.resume = True
        return True

    def decide(self, z):
        """SciPy's code of the test that holds after the step the method just took to z (the
        iterate), or None."""
        k, t = self.iterate, self.trial
        first, self.trial, self.records = self.records == 0, None, self.records + 1
        accepted = t is not None and np.array_equal(z, self.trial_z)
        status = self.test_step(k, t) if t is not None else None
        if accepted:
            self.iterate = t
        if status is None and (accepted or first):  # a new iterate
            status = self.test_gradient(self.iterate)
        if status is None and self.nfev >= self.max_nfev:
            status = 0
        return status

    def evaluate(self, x):
        f = self.residual(x)
        self.nfev += 1
        t = Iterate()
        t.x, t.f = x, f
        t.cost = np.inf
        if not np.all(np.isfinite(f)):
            if self.iterate is None:
                raise ValueError("least_squares: the residuals are not finite at x0")
            t.jac = None
            return t
        t.jac = self.jacobian(x, f)
        self.njev += 1
        t.f_tilde, t.weights, t.cost = robust(self.loss, self.f_scale, f)
        t.jac_tilde = _scaled_rows(t.jac, t.weights)
        t.g = np.asarray(t.jac_tilde.T @ t.f_tilde).ravel()
        if not np.all(np.isfinite(t.g)):
            t.cost = np.inf
        return t

    def residual(self, x):
        f = np.atleast_1d(np.asarray(self.fun(x)))
        if f.ndim != 1:
            raise ValueError(f"least_squares: fun must return at most 1-d array_like; "
                             f"it returned an array of shape {f.shape}")
        if f.size != self.m:
            raise ValueError(f"least_squares: fun returned {f.size} residuals at one point and "
                             f"{self.m} at another")
        if np.iscomplexobj(f):
            raise ValueError("least_squares: fun returned complex residuals")
        return f.astype(float)

    def jacobian(self, x, f):
        J = self.jac(x, f)
        if _is_linear_operator(J):
            self.jac_kind = "operator"
            self.operator = J
            if not self.trust_region:  # the line-search method needs the matrix
                J = dense_of(J)
        elif _is_sparse(J):
            self.jac_kind = J.format
        else:
            self.jac_kind = "dense"
            J = np.atleast_2d(np.asarray(J, dtype=float))
        if J.shape != (self.m, self.n):
            raise ValueError(f"least_squares: the Jacobian has shape {J.shape}; it must be "
                             f"({self.m}, {self.n}), a row for each residual and a column for "
                             f"each variable")
        return J

    def test_gradient(self, t):
        if self.gtol is not None and self.optimality(t) < self.gtol:
            return 1
        return None

    def test_step(self, k, t):
        s = t.x - k.x
        actual = k.cost - t.cost if np.isfinite(t.cost) else -np.inf
        Js = np.asarray(k.jac_tilde @ s).ravel()
        predicted = -(k.g @ s + 0.5 * Js @ Js)
        ratio = actual / predicted if predicted > 0 else 0.0
        ftol = self.ftol is not None and actual < self.ftol * k.cost and ratio > 0.25
        xtol = (self.xtol is not None and
                np.linalg.norm(s) < self.xtol * (self.xtol + np.linalg.norm(t.x)))
        if ftol and xtol:
            return 4
        if ftol:
            return 2
        if xtol:
            return 3
        return None

    def optimality(self, t):
        return float(np.max(np.abs(cl_scaling(t.x, t.g, self.lb, self.ub) * t.g), initial=0.0))

    def method_values(self, t):
        if t.jac is None:  # a point without a value: the method rejects it
            f = np.full(max(self.m, self.n), np.nan)
            if _is_sparse(self.iterate.jac_tilde) or self.jac_kind == "operator":
                import scipy.sparse as sp
                return f, sp.csc_matrix((f.size, self.n))
            return f, np.zeros((f.size, self.n))
        f, J = t.f_tilde, t.jac_tilde
        rows = max(self.m, self.n)  # zero residuals appended: the method needs m >= n
        if isinstance(J, _Operator):
            f = np.concatenate((f, np.zeros(rows - self.m)))
            return f, self.named(t, _Operator(J.J, J.w, self.scale, rows))
        J = J @ _diag(self.scale, J) if _is_sparse(J) else J * self.scale
        if self.m < self.n:
            f, J = _padded(f, J, self.n)
        return f, J

    def named(self, t, operator):
        """The Jacobian information of t's J̃ for the method: a rows-by-n sparse matrix whose
        one entry numbers the operator, kept while the method may ask for its products."""
        import scipy.sparse as sp

        number = self.next_id
        self.next_id += 1
        self.operators = {k: v for k, v in self.operators.items()
                          if k == getattr(self.iterate, "number", None)}
        self.operators[number] = operator
        t.number = number
        return sp.csc_matrix(([float(number)], ([0], [0])), shape=operator.shape)

    def products(self, info, Y, flag):
        """J̃'·(J̃·Y) (flag 0) or J̃'·Y (flag -1) of the point `info` numbers."""
        operator = self.operators[int(info.data[0])]
        if flag == 0:
            return operator.rmatmat(operator.matmat(Y))
        if flag < 0:
            return operator.rmatmat(Y)
        return operator.matmat(Y)


class IterationTable:
    """verbose=2: one row per iteration of the trust-region method, with SciPy's columns: the
    cost at the iterate, its reduction and the step's norm since the previous row (blank on the
    first row, zero after a rejected trial), and the first-order optimality."""

    _WIDTH = 15
    _HEADER = ("Iteration", "Total nfev", "Cost", "Cost reduction", "Step norm", "Optimality")

    def __init__(self):
        print("".join(f"{h:^{self._WIDTH}}" for h in self._HEADER))

    def row(self, iteration, nfev, iterate, previous, optimality):
        w = self._WIDTH
        if iteration == 0:
            reduction = step = ""
        else:
            reduction = f"{previous.cost - iterate.cost:^{w}.2e}"
            step = f"{np.linalg.norm(iterate.x - previous.x):^{w}.2e}"
        print(f"{iteration:^{w}}{nfev:^{w}}{iterate.cost:^{w}.4e}{reduction:^{w}}{step:^{w}}"
              f"{optimality:^{w}.2e}")


def robust(loss, f_scale, f):
    if loss == "linear":
        return f, np.ones_like(f), 0.5 * float(f @ f)
    if callable(loss):
        return _callable_loss(loss, f_scale, f)
    from . import _resmin

    f_tilde, weights, cost = _resmin.robust_residual(loss, f_scale, f)
    return np.asarray(f_tilde), np.asarray(weights), cost


def _callable_loss(loss, f_scale, f):
    """A user's ρ(z) -> rows ρ, ρ', ρ'' in the same square-root form."""
    z = (f / f_scale) ** 2
    rho = np.asarray(loss(z))
    if rho.shape != (3, f.size):
        raise ValueError(f"least_squares: a callable loss must return an array of shape "
                         f"(3, {f.size}), rho and its first two derivatives")
    value, slope = rho[0], rho[1]
    t = np.abs(f) / f_scale
    root = np.sqrt(np.maximum(value, 0))
    f_tilde = np.copysign(f_scale * root, f)
    with np.errstate(divide="ignore", invalid="ignore"):
        weights = np.where(t == 0, slope, slope * t / root)
    return f_tilde, weights, 0.5 * f_scale ** 2 * float(np.sum(value))


def _diag(values, like):
    import scipy.sparse as sp

    return sp.diags(values, format=like.format if like.format in ("csr", "csc") else "csr")


def _scaled_rows(J, w):
    if _is_linear_operator(J):
        return _Operator(J, None if np.all(w == 1) else w)
    if np.all(w == 1):
        return J
    if _is_sparse(J):
        return _diag(w, J.tocsr()) @ J
    return J * w[:, None]


def _padded(f, J, n):
    extra = n - f.size
    f = np.concatenate((f, np.zeros(extra)))
    if _is_sparse(J):
        import scipy.sparse as sp

        return f, sp.vstack((J, sp.csr_matrix((extra, n)))).tocsc()
    return f, np.vstack((J, np.zeros((extra, n))))
