"""Metadata read from Python equals what `korvatune info --json` prints."""

import json

import pytest

import korvatune
from conftest import DEMO, golden_cases

MODULES = [DEMO] + sorted({case[0] for case in golden_cases()})[:12]


def none_as_stored(value):
    return korvatune.NONE if value is None else value


@pytest.mark.parametrize("path", MODULES, ids=[p.stem for p in MODULES])
def test_metadata_equals_info_json(path, info_json):
    info = info_json(path)
    module = korvatune.Module.load(path)
    assert module.title == info["name"]
    assert (module.version, module.revision, module.num_channels) == \
        (info["version"], info["revision"], info["num_channels"])
    assert len(module.songs) == info["num_songs"]
    assert len(module.patterns) == info["num_patterns"]
    for song, expected in zip(module.songs, info["songs"]):
        assert song.name == expected["name"]
        assert list(song.orders) == expected["orders"]
        length = module.song_length(song.index)
        assert length.end == expected["end"]
        assert length.frames == expected["length_frames"]
        assert (length.loop_frame, length.loop_order, length.loop_row) == \
            (expected["loop_frame"], expected["loop_order"], expected["loop_row"])
    assert [p.rows for p in module.patterns] == [p["num_rows"] for p in info["patterns"]]
    assert [s.frames for s in module.samples] == [s["length"] for s in info["samples"]]
    for instrument, expected in zip(module.instruments, info["instruments"], strict=True):
        assert instrument.name == expected["name"]
        assert instrument.sample == expected["sample_index"]
        assert none_as_stored(instrument.volume_envelope) == expected["volume_envelope"]
        assert none_as_stored(instrument.panning_envelope) == expected["panning_envelope"]
        for field in ("volume", "panning", "type", "base_rate", "loop_start", "loop_length", "flags"):
            assert getattr(instrument, field) == expected[field], field
    for kind in ("volume", "panning"):
        envelopes = getattr(module, f"{kind}_envelopes")
        for envelope, expected in zip(envelopes, info[f"{kind}_envelopes"], strict=True):
            assert none_as_stored(envelope.instrument) == expected["instrument"]
            assert envelope.on == bool(expected["on"])
            for field in ("loop_start", "loop_end", "sustain_a", "sustain_b"):
                assert none_as_stored(getattr(envelope, field)) == expected[field], field
            assert [list(p) for p in envelope.points] == \
                [[p["position"], p["value"]] for p in expected["points"]]
    assert module.echo == korvatune.Echo(info["echo_delay"], info["echo_feedback"],
                                         info["echo_mix"], info["echo_cross"])
    assert list(module.channel_echo) == info["channel_echo"]


def test_cells_read_one_by_one_and_as_an_array_agree():
    module = korvatune.Module.load(DEMO)
    pattern = module.patterns[2]
    cells = pattern.cells()
    assert cells.shape == (pattern.rows, module.num_channels, 7)
    for row in (0, 1, pattern.rows - 1):
        for channel in range(module.num_channels):
            assert tuple(cells[row, channel]) == tuple(vars(pattern.cell(row, channel)).values())
    # The demo's pattern 2, row 1, channel 2 (counted from 0) carries two effects.
    cell = pattern.cell(1, 2)
    assert (cell.effect1, cell.param1, cell.effect2, cell.param2) == (0x0C, 0x07, 0x0E, 0xD2)


def test_song_length_of_a_path(info_json):
    info = info_json(DEMO)
    for song in (0, 1):
        assert korvatune.song_length(DEMO, song).frames == info["songs"][song]["length_frames"]
    assert korvatune.song_length(DEMO, 0, rate=48000).rate == 48000


def test_catalogue_entry_is_json():
    entry = korvatune.Module.load(DEMO).to_dict()
    assert json.loads(json.dumps(entry))["songs"][1]["name"] == "Night Shift (all night)"
