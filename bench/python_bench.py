"""What rendering costs from Python over the C library: the same song, frames and request size,
rendered by bench/library_render.c and by the korvatune package, each run in a fresh process
that times its render loop alone, alternated, on the core the caller pins (taskset). Prints the
medians and their ratio.

    PKG_CONFIG_PATH=build/python/prefix/lib/pkgconfig \\
      taskset -c 3 build/python/venv/bin/python bench/python_bench.py [--runs 9] [--seconds 600]

(make check-python makes that prefix and virtual environment.)
"""

import argparse
import pathlib
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

import korvatune

HERE = pathlib.Path(__file__).resolve().parent
DEMO = HERE.parent / "examples" / "demo.kvt"


def build_c_side(folder):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "korvatune"], check=True,
                           capture_output=True, text=True).stdout
    libdir = subprocess.run(["pkg-config", "--variable=libdir", "korvatune"], check=True,
                            capture_output=True, text=True).stdout.strip()
    program = folder / "library_render"
    subprocess.run(["cc", "-O2", str(HERE / "library_render.c"), "-o", str(program),
                    *shlex.split(flags), f"-Wl,-rpath,{libdir}"], check=True)
    return program


def python_side(path, song, frames, request):
    player = korvatune.Module.load(path).player(song=song, loops=None, request_frames=request)
    start = time.process_time()
    for _ in range(0, frames, request):
        player.render(request)
    return time.process_time() - start


def run(command):
    return float(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", default=str(DEMO))
    parser.add_argument("--song", type=int, default=1)
    parser.add_argument("--seconds", type=int, default=600, help="audio rendered per run")
    parser.add_argument("--request", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--python-side", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    frames = args.seconds * 44100
    if args.python_side:
        print(f"{python_side(args.module, args.song, frames, args.request):.6f}")
        return
    same = [args.module, str(args.song), str(frames), str(args.request)]
    with tempfile.TemporaryDirectory() as folder:
        program = build_c_side(pathlib.Path(folder))
        c_times, py_times = [], []
        for _ in range(args.runs):
            c_times.append(run([str(program), *same]))
            py_times.append(run([sys.executable, __file__, "--python-side", "--module", args.module,
                                 "--song", str(args.song), "--seconds", str(args.seconds),
                                 "--request", str(args.request)]))
    c, py = statistics.median(c_times), statistics.median(py_times)
    print(f"{args.seconds} s of {pathlib.Path(args.module).name} song {args.song}, "
          f"{args.request}-frame calls, median of {args.runs}:")
    print(f"  C library {c * 1000:.1f} ms, Python {py * 1000:.1f} ms, Python / C = {py / c:.4f}")


if __name__ == "__main__":
    main()
