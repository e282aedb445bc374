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
"""

import numpy as np

from . import solve_batch as _local_batch


def _solve_partition(fun, starts, lb, ub, data, jobs, options):
    return _local_batch(fun, starts, lb, ub, data=data, jobs=jobs, **options)


def _partitions(count, parts):
    bounds = np.linspace(0, count, parts + 1).round().astype(int)
    return [(a, b) for a, b in zip(bounds[:-1], bounds[1:]) if b > a]


def solve_batch(fun, x0, lb=None, ub=None, *, data=None, client=None, partitions=None,
                jobs=None, **options):
    """resmin.solve_batch with the problems spread over a Dask cluster.

    The arguments are those of resmin.solve_batch, and
    client      a dask.distributed.Client (default: the current one, dask's get_client())
    partitions  how many tasks the problems are split into (default: two per worker)
    jobs        threads per task on its worker (default: all of the worker's cores)
    Returns the list of results in the order of the problems.
    """
    from dask.distributed import get_client

    client = client or get_client()
    starts = np.atleast_2d(np.asarray(x0, dtype=float))
    count = len(data) if data is not None else starts.shape[0]
    if starts.shape[0] == 1 and count > 1:
        starts = np.repeat(starts, count, axis=0)
    if starts.shape[0] != count:
        raise ValueError(f"solve_batch: {starts.shape[0]} start points for {count} data sets")
    parts = partitions or max(1, 2 * len(client.scheduler_info()["workers"]))
    futures = [
        client.submit(_solve_partition, fun, starts[a:b], lb, ub,
                      None if data is None else list(data[a:b]), jobs, options, pure=False)
        for a, b in _partitions(count, parts)
    ]
    return [result for chunk in client.gather(futures) for result in chunk]
