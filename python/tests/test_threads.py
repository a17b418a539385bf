"""Players on many threads render what one thread renders, and mixing releases the GIL."""

import concurrent.futures
import threading
import time

import numpy as np

import korvatune
from conftest import DEMO, golden_cases

PATHS = [DEMO] + sorted({case[0] for case in golden_cases()})[:15]


def render(path, frames=300_000):
    return korvatune.Module.load(path).player(loops=None).render(frames)


def test_many_threads_render_what_one_thread_renders():
    alone = [render(path) for path in PATHS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(render, PATHS * 2))
    for i, frames in enumerate(together):
        assert np.array_equal(frames, alone[i % len(PATHS)]), PATHS[i % len(PATHS)]


def test_threads_share_one_module():
    module = korvatune.Module.load(DEMO)
    expected = module.player(song=1, loops=None).render(500_000)
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda _: module.player(song=1, loops=None).render(500_000), range(8)))
    assert all(np.array_equal(r, expected) for r in results)


def test_another_thread_runs_while_a_render_mixes():
    player = korvatune.Module.load(DEMO).player(loops=None)
    span = {}

    def long_render():
        span["start"] = time.monotonic()
        player.render(44100 * 600)  # one call: ten minutes of audio
        span["end"] = time.monotonic()

    worker = threading.Thread(target=long_render)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.monotonic())
    worker.join()
    # With the GIL held for the whole call, this thread could not run between its start and end.
    during = [t for t in ticks if span["start"] < t < span["end"]]
    assert len(during) > 100
