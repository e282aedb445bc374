"""Batches of fits over a Dask cluster.

One partition of the problems becomes one task: a worker runs resmin.solve_batch on it (on all
of its cores), and the results come back in the order of the problems. A text residual is the
natural choice here: it is a string, so it travels to the workers as it is, and the solver
evaluates it with no Python in the loop.

    from dask.distributed import Client
    import resmin.dask
    client = Client("tcp://scheduler.example.org:8786")   # a real cluster's scheduler
    results = resmin.dask.solve_batch("P1 - x(1)*exp(-x(2)*P2)", starts, data=tables,
                                      client=client)

Every worker needs resmin installed; a worker without it is named in the error. A worker that
dies in the middle of a batch loses only its running tasks, which the scheduler runs again on
the others: every result still comes back once, in order.
"""

import numpy as np

from . import Result, _real
from . import solve_batch as _local_batch

# The probe runs on every worker before a batch. It is made from source so that it travels to
# the workers by value: a function of this module would need resmin on the worker to arrive.
_PROBE_SOURCE = '''
def probe():
    try:
        import resmin._resmin
    except Exception as e:
        return f"{type(e).__name__}: {e}"
    return None
'''


def _probe():
    namespace = {"__name__": None}
    exec(_PROBE_SOURCE, namespace)
    return namespace["probe"]


def _check_workers(client):
    missing = {worker: why for worker, why in client.run(_probe()).items() if why is not None}
    if missing:
        named = "; ".join(f"{worker} ({why})" for worker, why in sorted(missing.items()))
        raise RuntimeError(f"resmin.dask: resmin cannot be imported on worker {named}; "
                           "install it on every worker of the cluster")


def _solve_partition(fun, starts, lb, ub, data, jobs, options):
    return _local_batch(fun, starts, lb, ub, data=data, jobs=jobs, **options)


def _partitions(count, parts):
    bounds = np.linspace(0, count, parts + 1).round().astype(int)
    return [(a, b) for a, b in zip(bounds[:-1], bounds[1:]) if b > a]


def _whole_positive(value, name):
    if value is not None and (isinstance(value, bool)
                              or not isinstance(value, (int, np.integer)) or value < 1):
        raise ValueError(f"resmin.dask.solve_batch: {name} must be a positive whole number, "
                         f"not {value!r}")


def solve_batch(fun, x0, lb=None, ub=None, *, data=None, client=None, partitions=None,
                jobs=None, **options):
    """resmin.solve_batch with the problems spread over a Dask cluster.

    The arguments are those of resmin.solve_batch, and
    client      a dask.distributed.Client (default: the current one, dask's get_client())
    partitions  how many tasks the problems are split into (default: two per worker)
    jobs        threads per task on its worker (default: all of the worker's cores)
    Returns the list of results in the order of the problems. Ctrl-C cancels the tasks not
    finished and raises KeyboardInterrupt, whose `result` lists the results of the finished
    partitions and, for the problems of the others, a Result with error "interrupted".
    """
    from dask.distributed import get_client

    _whole_positive(partitions, "partitions")
    _whole_positive(jobs, "jobs")
    client = client or get_client()
    starts = np.atleast_2d(_real(x0, "x0"))
    count = len(data) if data is not None else starts.shape[0]
    if count == 0:
        return []
    if starts.shape[0] == 1 and count > 1:
        starts = np.repeat(starts, count, axis=0)
    if starts.shape[0] != count:
        raise ValueError(f"solve_batch: {starts.shape[0]} start points for {count} data sets")
    _check_workers(client)
    parts = partitions or max(1, 2 * len(client.scheduler_info()["workers"]))
    spans = _partitions(count, parts)
    futures = [
        client.submit(_solve_partition, fun, starts[a:b], lb, ub,
                      None if data is None else list(data[a:b]), jobs, options, pure=False)
        for a, b in spans
    ]
    try:
        chunks = client.gather(futures)
    except KeyboardInterrupt as stop:
        client.cancel([f for f in futures if not f.done()])
        stop.result = _reached(futures, spans)
        raise
    return [result for chunk in chunks for result in chunk]


def _reached(futures, spans):
    """What an interrupted batch had: the results of the partitions that finished, and a
    Result with error "interrupted" for each problem of the others."""
    reached = []
    for future, (a, b) in zip(futures, spans):
        if future.status == "finished":
            reached.extend(future.result())
        else:
            reached.extend(Result({"error": "interrupted"}) for _ in range(b - a))
    return reached
