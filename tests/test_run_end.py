"""The end of a run: full `create` runs, several at once, each end with status
0 right after their done line, none killed or left hanging, also when the
checkers' threads are still winding down as the process ends
(`--dns-wait-after 0`). The short form of bench/exit_stress_bench.py, which
runs hundreds of them pinned to two CPUs."""

import concurrent.futures

from conftest import clean_environment
from plugins.wait import create_to_the_end

RUNS, AT_ONCE = 64, 8


def test_parallel_creates_end_with_their_status(exe, published_sim, tmp_path):
    setup = published_sim()
    env = clean_environment({"HOME": str(tmp_path / "home"), **setup.env})
    with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
        ended = list(pool.map(
            lambda i: create_to_the_end(exe, f"end{i}.example.test", env, tmp_path),
            range(RUNS)))
    bad = [(outcome, err) for outcome, _, err in ended if outcome != "ok"]
    assert not bad, f"{len(bad)} of {RUNS} runs ended badly; the first, {bad[0][0]}:\n{bad[0][1]}"
