"""Every way a load fails reaches Python as LoadError, with the library's code and words."""

import re
import struct
import subprocess

import pytest

import korvatune
from conftest import DEMO


def chunks(data):
    """The header and the (id, body) chunks of a module file."""
    header, rest, found = data[:8], data[8:], []
    while rest:
        ident, length = rest[:4], struct.unpack(">i", rest[4:8])[0]
        found.append((ident, rest[8:8 + length]))
        rest = rest[8 + length:]
    return header, found


def join(header, found):
    return header + b"".join(i + struct.pack(">i", len(b)) + b for i, b in found)


def odd_channels(data):
    header, found = chunks(data)
    return join(header, [(i, b[:8] + struct.pack(">H", 3) + b[10:] if i == b"INFO" else b)
                         for i, b in found])


def song_first(data):
    header, found = chunks(data)
    songs = [c for c in found if c[0] == b"SONG"]
    return join(header, songs + [c for c in found if c[0] != b"SONG"])


DEMO_BYTES = DEMO.read_bytes()
BROKEN = {  # name: (bytes, the loader's code)
    "empty": (b"", 5),
    "wrong_magic": (b"KVT1" + DEMO_BYTES[4:], 3),
    "version_4": (DEMO_BYTES[:4] + b"\x04" + DEMO_BYTES[5:], 4),
    "cut_short": (DEMO_BYTES[:len(DEMO_BYTES) // 2], 5),
    "odd_channel_count": (odd_channels(DEMO_BYTES), 3),
    "song_before_info": (song_first(DEMO_BYTES), 6),
}


def command_code(command, path):
    result = subprocess.run([command, "info", str(path)], capture_output=True, text=True)
    assert result.returncode != 0
    return int(re.search(r"loader error (\d+)", result.stderr).group(1))


@pytest.mark.parametrize("name", sorted(BROKEN))
def test_broken_file_raises_the_loaders_code_and_text(name, tmp_path, command):
    data, code = BROKEN[name]
    path = tmp_path / f"{name}.kvt"
    path.write_bytes(data)
    with pytest.raises(korvatune.LoadError) as raised:
        korvatune.Module.load(path)
    error = raised.value
    assert error.code == code == command_code(command, path)
    assert error.text == korvatune._korvatune.error_text(code)
    assert str(path) in str(error) and error.text in str(error)
    with pytest.raises(korvatune.LoadError) as from_bytes:
        korvatune.Module.from_bytes(data)
    assert from_bytes.value.code == code


def test_a_missing_file_cannot_be_opened(tmp_path, command):
    path = tmp_path / "missing.kvt"
    with pytest.raises(korvatune.LoadError) as raised:
        korvatune.Module.load(path)
    assert raised.value.code == 1 == command_code(command, path)
    assert isinstance(raised.value, korvatune.Error)


def test_bad_arguments_raise_error_with_the_librarys_code():
    module = korvatune.Module.load(DEMO)
    with pytest.raises(korvatune.Error) as raised:
        module.player(song=2)
    assert raised.value.code == 9 and not isinstance(raised.value, korvatune.LoadError)
    with pytest.raises(korvatune.Error) as raised:
        module.player(rate=7999)
    assert raised.value.code == 8
    with pytest.raises(korvatune.Error):
        module.patterns[0].cell(0, module.num_channels)
    with pytest.raises(ValueError):
        module.player(dtype="int32")
