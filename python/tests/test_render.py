"""Renders from Python equal the golden checksums and the command's renders, bit for bit."""

import hashlib

import numpy as np
import pytest

import korvatune
from conftest import DEMO, golden_cases

CASES = golden_cases()


def raw(frames):
    return np.ascontiguousarray(frames, dtype="<i2").tobytes()


@pytest.mark.skipif(not CASES, reason="no golden renders beside the source tree")
@pytest.mark.parametrize("path,frames,request_frames,sha", CASES,
                         ids=[f"{c[0].stem}.{c[2]}" for c in CASES])
def test_golden_render(path, frames, request_frames, sha):
    module = korvatune.Module.load(path)
    player = module.player(loops=None, request_frames=request_frames)
    out = player.render(frames)
    assert out.shape == (frames, 2) and out.dtype == np.int16
    assert hashlib.sha256(raw(out)).hexdigest() == sha


@pytest.mark.parametrize("song", [0, 1])
def test_whole_song_equals_the_command(native_render, song):
    module = korvatune.Module.load(DEMO)
    whole = module.render(song=song, loops=1, fade=2.5)
    assert raw(whole) == native_render(DEMO, "--song", str(song), "--loops", "1", "--fade", "2.5",
                                       "--request", "4096")


def test_float_is_the_s16_render_over_32768():
    module = korvatune.Module.load(DEMO)
    ints = module.player(loops=None).render(100000)
    floats = module.player(loops=None, dtype=np.float32).render(100000)
    assert floats.dtype == np.float32
    np.testing.assert_array_equal(floats, ints.astype(np.float32) / np.float32(32768))


def test_blocks_and_render_into_deliver_the_same_frames():
    module = korvatune.Module.load(DEMO)
    whole = module.player(song=0).render(3_000_000)
    assert len(whole) < 3_000_000  # the song ends, tail included
    assert np.array_equal(np.concatenate(list(module.player(song=0).blocks(1000))), whole)
    assert np.array_equal(np.concatenate(list(module.player(song=0))), whole)
    player = module.player(song=0)
    out = np.zeros((4000, 2), dtype=np.int16)
    assert player.render_into(out) == 4000
    assert np.array_equal(out, whole[:4000])
    assert len(player.render(0)) == 0


def test_render_of_a_song_played_for_ever_is_refused():
    with pytest.raises(ValueError):
        korvatune.Module.load(DEMO).render(song=1, loops=None)


def test_seeks_deliver_the_frames_played_without_them():
    module = korvatune.Module.load(DEMO)
    straight = module.player(song=1, loops=2).render(4_000_000)
    player = module.player(song=1, loops=2)
    rng = np.random.default_rng(7)
    for frame in [0, 1, 4095, 4096, 1_693_439, 1_693_440, *rng.integers(0, len(straight), 12)]:
        player.seek(int(frame))
        got = player.render(5000)
        assert np.array_equal(got, straight[frame:frame + 5000]), frame
        assert player.frame == min(frame + 5000, len(straight))
    player.seek(1.5)  # seconds
    assert np.array_equal(player.render(10), straight[66150:66160])


def test_seeks_after_preparing_them_deliver_the_frames_played_without_them():
    module = korvatune.Module.load(DEMO)
    straight = module.player(song=1, loops=1).render(3_000_000)
    player = module.player(song=1, loops=1)
    player.render(1000)
    player.prepare_seeks(60.0)
    assert np.array_equal(player.render(5000), straight[1000:6000])
    for frame in [2_500_000, 44_100 * 59, 300_000, 44_100 * 30 + 7]:
        player.seek(frame)
        assert np.array_equal(player.render(5000), straight[frame:frame + 5000]), frame


def test_position_follows_the_frames_delivered():
    player = korvatune.Module.load(DEMO).player()
    start = player.position
    assert (start.frame, start.order, start.row) == (0, 0, 0)
    player.render(44100 * 4)
    position = player.position
    assert position.frame == 44100 * 4
    assert position.row > 0 or position.order > 0
    assert not position.ended


def test_rows_played_tells_a_slow_poller_how_many_rows_went_by():
    module = korvatune.Module.load(DEMO)
    # Polled every 100 frames (rows last thousands), each row is seen: the count follows them.
    player = module.player(loops=None)
    assert player.position.rows_played == 0
    counts, rows, last = [], 0, None
    for _ in range(3000):
        player.render(100)
        position = player.position
        heard = (position.order, position.row)
        rows += heard != last
        last = heard
        assert position.rows_played == rows
        counts.append(rows)
    # Polled once a second, the difference is the rows in between, those it never saw included.
    slow = module.player(loops=None)
    before = 0
    for second in range(1, 7):
        slow.render(44100)
        now = slow.position.rows_played
        assert now - before == counts[second * 441 - 1] - (counts[(second - 1) * 441 - 1] if second > 1 else 0)
        before = now
    # A seek gives the count of the frame sought, as if played there.
    slow.seek(149_999)
    slow.render(1)
    assert slow.position.rows_played == counts[1499]


def test_a_muted_channel_plays_on_silently_and_resumes_in_place():
    module = korvatune.Module.load(DEMO)
    straight = module.player(song=1, loops=None).render(400_000)
    player = module.player(song=1, loops=None)
    first = player.render(200_000)
    player.mute(4)
    assert player.muted(4) and not player.muted(3)
    player.render(100_000)
    player.unmute(4)
    rest = player.render(100_000)
    # Mutes apply from the next mix call; 100 000 frames after unmuting the sound is back in place.
    assert np.array_equal(first, straight[:200_000])
    assert np.array_equal(rest[8192:], straight[300_000 + 8192:])
    player.solo(None)
    assert not any(player.muted(c) for c in range(8))


def test_separation_zero_is_mono_and_hundred_is_the_mix_as_it_is():
    module = korvatune.Module.load(DEMO)
    straight = module.player(loops=None).render(200_000)
    assert np.array_equal(module.player(loops=None, separation=100).render(200_000), straight)
    mono = module.player(loops=None, separation=0).render(200_000)
    assert np.array_equal(mono[:, 0], mono[:, 1])
    wide = module.player(loops=None, separation=200).render(200_000)
    assert not np.array_equal(wide, straight)


def test_a_channels_peak_is_that_of_its_solo_over_the_last_mix_call():
    module = korvatune.Module.load(DEMO)
    player = module.player(song=1, loops=None)
    player.render(4096 * 40)
    for channel in range(module.num_channels):
        solo = module.player(song=1, loops=None)
        solo.solo(channel)
        last_call = solo.render(4096 * 40)[-4096:].astype(np.int32)
        state = player.channel(channel)
        assert state.peak == min(int(np.abs(last_call).max()), 32767), channel
        assert not state.muted
    assert any(player.channel(c).peak > 0 for c in range(module.num_channels))
