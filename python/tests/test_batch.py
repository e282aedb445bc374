"""resmin.solve_batch on all cores, and resmin.dask.solve_batch over a local Dask cluster."""
import numpy as np
import pytest

import resmin

MODEL = "P1 - x(1)*exp(-x(2)*P2)"
T = np.linspace(0, 4, 20)


def decays(count, seed=7):
    rng = np.random.default_rng(seed)
    return [(a * np.exp(-b * T) + rng.normal(0, 0.01, T.size), T)
            for a, b in zip(rng.uniform(1, 3, count), rng.uniform(0.5, 2, count))]


def python_model(x, y, t):
    return y - x[0] * np.exp(-x[1] * t)


def same(a, b):
    return (np.array_equal(a.x, b.x) and a.resnorm == b.resnorm and a.exitflag == b.exitflag
            and a.output == b.output)


def test_a_batch_gives_bit_for_bit_the_results_of_single_solves_in_input_order():
    data = decays(40)
    batch = resmin.solve_batch(MODEL, [1, 1], data=data, jobs=4)
    single = [resmin.solve(MODEL, [1, 1], None, None, *d) for d in data]
    assert all(same(a, b) for a, b in zip(batch, single))
    callables = resmin.solve_batch(python_model, [1, 1], data=data[:10], jobs=3)
    assert all(r.error is None and r.exitflag == 1 for r in callables)
    np.testing.assert_allclose([r.x for r in callables], [r.x for r in single[:10]], rtol=1e-8)


def test_a_failing_fit_keeps_its_message_and_the_others_go_on():
    data = decays(3)
    starts = [[1, 1], [np.nan, 1], [1, 1]]
    results = resmin.solve_batch(MODEL, starts, data=data, lb=[0, 0], ub=[10, 10])
    assert [r.error is None for r in results] == [True, False, True]
    assert "Inf or NaN" in results[1].error and results[1].x is None
    crossed = resmin.solve_batch(MODEL, [1, 1], data=data[:1], lb=[2, 0], ub=[1, 1])
    assert crossed[0].error.startswith("the bounds are inconsistent")


def test_start_points_and_data_sets_must_pair_up():
    with pytest.raises(ValueError, match="2 start points for 3 data sets"):
        resmin.solve_batch(MODEL, [[1, 1], [1, 2]], data=decays(3))


@pytest.mark.parametrize("text", [True, False], ids=["text", "callable"])
def test_results_beyond_the_budget_are_refused_before_any_fit_starts(text):
    calls = []

    def counted(x, y, t):
        calls.append(1)
        return python_model(x, y, t)

    fun, data = (MODEL if text else counted), decays(1) * 2000
    with pytest.raises(resmin.Error) as refused:
        resmin.solve_batch(fun, [1, 1], data=data, memory_limit="1M")
    message = str(refused.value)
    assert message.startswith("out of memory: keeping the results of a batch of 2000 fits needs ")
    for part in ("more than the session's memory budget of 1 MB allows", "memory_limit= (Python)"):
        assert part in message
    assert calls == []
    results = resmin.solve_batch(fun, [1, 1], data=data, memory_limit="256M", jobs=4)
    assert len(results) == 2000 and all(r.error is None and r.exitflag == 1 for r in results)
    assert text or len(calls) >= 2000


def test_dask_spreads_the_batch_over_a_cluster_and_keeps_the_order():
    distributed = pytest.importorskip("distributed")
    import resmin.dask

    data = decays(30, seed=3)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        spread = resmin.dask.solve_batch(MODEL, [1, 1], data=data, client=client, partitions=5)
    local = resmin.solve_batch(MODEL, [1, 1], data=data)
    assert len(spread) == 30 and all(same(a, b) for a, b in zip(spread, local))


@pytest.mark.parametrize("partitions", [-3, 0, 2.5, "4"])
def test_dask_refuses_a_partition_count_that_is_not_a_positive_whole_number(partitions):
    import resmin.dask

    with pytest.raises(ValueError, match="partitions must be a positive whole number"):
        resmin.dask.solve_batch(MODEL, [1, 1], data=decays(3), client=object(),
                                partitions=partitions)


@pytest.fixture
def cluster_of_two():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        yield client


def test_dask_finishes_the_batch_when_a_worker_dies_in_the_middle(cluster_of_two):
    import os
    import signal
    import threading
    import time

    import resmin.dask

    client = cluster_of_two
    pids = client.run(os.getpid)
    victim = next(iter(pids.values()))

    def slow_offset(x, y):  # each fit's answer is its own index: x = y
        time.sleep(0.005)
        return x - y

    count = 40
    killer = threading.Timer(0.4, os.kill, (victim, signal.SIGKILL))
    killer.start()
    try:
        results = resmin.dask.solve_batch(slow_offset, [0.0],
                                          data=[(np.array([float(k)]),) for k in range(count)],
                                          client=client, partitions=10)
    finally:
        killer.cancel()
    assert victim not in client.run(os.getpid).values()  # the worker was ended and replaced
    assert [r.error for r in results] == [None] * count
    np.testing.assert_allclose([r.x[0] for r in results], np.arange(count), atol=1e-8)


def test_dask_names_a_worker_that_cannot_import_the_module(cluster_of_two):
    import resmin.dask

    client = cluster_of_two
    worker = sorted(client.scheduler_info()["workers"])[0]

    def without_resmin():
        import sys
        sys.modules["resmin"] = None  # "import resmin" now fails on this worker

    client.run(without_resmin, workers=[worker])
    with pytest.raises(RuntimeError, match=f"cannot be imported on worker {worker}"):
        resmin.dask.solve_batch(MODEL, [1, 1], data=decays(4), client=client)


def test_ctrl_c_while_dask_works_cancels_the_tasks_and_raises(cluster_of_two):
    import signal
    import time

    import resmin.dask

    client = cluster_of_two

    def slow_offset(x, y):
        time.sleep(0.01)
        return x - y

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, 0.5)
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt) as caught:
            resmin.dask.solve_batch(slow_offset, [0.0],
                                    data=[(np.array([float(k)]),) for k in range(200)],
                                    client=client, partitions=20)
        stopped_after = time.monotonic() - started
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert stopped_after < 2  # the batch itself takes about 4 s
    reached = caught.value.result
    assert len(reached) == 200
    for k, r in enumerate(reached):  # finished fits in place, the others marked
        assert r.error == "interrupted" or abs(r.x[0] - k) < 1e-6
    again = resmin.dask.solve_batch(MODEL, [1, 1], data=decays(4), client=client)
    assert [r.error for r in again] == [None] * 4
