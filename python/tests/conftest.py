"""Shared fixtures: the command to compare with, the golden renders and the demo module.

KORVATUNE_BIN names the korvatune command of the same build; KORVATUNE_GOLDEN the folder of
golden renders (default: ../shared/golden beside the source tree).
"""

import json
import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DEMO = SOURCE / "examples" / "demo.kvt"


def golden_dir():
    return pathlib.Path(os.environ.get("KORVATUNE_GOLDEN", SOURCE.parent / "shared" / "golden"))


def golden_cases():
    """(module path, frames, request, sha256) for every golden render case."""
    table = golden_dir() / "expected.tsv"
    if not table.exists():
        return []
    cases = []
    for line in table.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        module, frames, request, sha = line.split("\t")
        cases.append((golden_dir() / "modules" / module, int(frames), int(request), sha))
    return cases


@pytest.fixture(scope="session")
def command():
    path = os.environ.get("KORVATUNE_BIN")
    if not path:
        pytest.skip("KORVATUNE_BIN names no korvatune command to compare with")
    return path


@pytest.fixture(scope="session")
def info_json(command):
    """The command's `info --json` object for a module file."""
    cache = {}

    def run(path):
        if path not in cache:
            out = subprocess.run([command, "info", "--json", str(path)], check=True,
                                 capture_output=True, text=True).stdout
            cache[path] = json.loads(out.splitlines()[0])
        return cache[path]

    return run


@pytest.fixture(scope="session")
def native_render(command, tmp_path_factory):
    """Raw little-endian s16 frames of `korvatune render` with the given options."""

    def run(path, *options):
        out = tmp_path_factory.mktemp("render") / "out.raw"
        subprocess.run([command, "render", str(path), "-o", str(out), "--quiet", *options], check=True)
        return out.read_bytes()

    return run
