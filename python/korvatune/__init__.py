"""Korvatune tracker modules in Python.

Load a ``.kvt`` module, read everything it holds as plain Python objects, and render its songs
into NumPy arrays of interleaved stereo frames, bit for bit as the ``korvatune`` command does::

    import korvatune
    module = korvatune.Module.load("song.kvt")
    frames = module.render(song=0)          # int16 array of shape (n, 2) at 44100 Hz

Mixing releases the GIL, so threads render different players in parallel.
"""

from __future__ import annotations

import dataclasses
import os
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _korvatune
from ._errors import Error, LoadError

__all__ = [
    "Cell", "ChannelState", "Echo", "Envelope", "Error", "Instrument", "LoadError", "Module",
    "Pattern", "Player", "Position", "Sample", "Song", "SongLength", "song_length",
    "library_version",
]

__version__: str = _korvatune.version()

RATE_MIN: int = _korvatune.RATE_MIN
RATE_MAX: int = _korvatune.RATE_MAX
RATE_DEFAULT: int = _korvatune.RATE_DEFAULT
GAIN_STEP_DEFAULT: int = _korvatune.GAIN_STEP_DEFAULT
REQUEST_FRAMES_DEFAULT: int = _korvatune.REQUEST_FRAMES_DEFAULT
LOOPS_FOREVER: int = _korvatune.LOOPS_FOREVER
SEPARATION_DEFAULT: int = _korvatune.SEPARATION_DEFAULT
NONE: int = _korvatune.NONE  # "none" in envelope and point index fields as stored

PathLike = Union[str, "os.PathLike[str]"]


def library_version() -> str:
    """The version of libkorvatune this package runs on, "MAJOR.MINOR.PATCH"."""
    return _korvatune.version()


@dataclasses.dataclass(frozen=True)
class SongLength:
    """How a song ends when mixed at ``rate`` Hz.

    ``end`` is ``"stop"`` (the song stops at ``frames``), ``"loop"`` (it reaches its loop point
    at ``frames`` and repeats from ``loop_frame``, the row ``loop_row`` of order ``loop_order``)
    or ``"unknown"`` (neither within four hours; ``frames`` is then that limit).
    """

    end: str
    frames: int
    rate: int
    loop_frame: Optional[int] = None
    loop_order: Optional[int] = None
    loop_row: Optional[int] = None

    @property
    def seconds(self) -> float:
        """``frames`` in seconds."""
        return self.frames / self.rate


@dataclasses.dataclass(frozen=True)
class Song:
    """One song of a module: its name and its order list of pattern indices."""

    index: int
    name: str
    orders: Tuple[int, ...]


@dataclasses.dataclass(frozen=True)
class Instrument:
    """A sampled instrument as stored: volume 0..64, panning -128..128 (0 is the centre)."""

    index: int
    name: str
    volume: int
    panning: int
    type: int
    volume_envelope: Optional[int]   # index into Module.volume_envelopes, or None
    panning_envelope: Optional[int]  # index into Module.panning_envelopes, or None
    base_rate: int                   # Hz at which the sample sounds at C of octave 4
    sample: int                      # index into Module.samples
    loop_start: int                  # first frame of the loop
    loop_length: int                 # frames in the loop
    loop_type: int                   # 0 none, 1 forward, 2 or 3 ping-pong
    flags: int


@dataclasses.dataclass(frozen=True)
class Sample:
    """A sample: ``frames`` mono 16-bit frames."""

    index: int
    frames: int


@dataclasses.dataclass(frozen=True)
class Envelope:
    """A volume or panning envelope; ``points`` are (ticks from the start, value) pairs.

    Point indices (``loop_start`` ... ``sustain_b``) are None where the file stores none;
    ``instrument`` is the 1-based owner as stored, or None.
    """

    kind: str  # "volume" or "panning"
    index: int
    instrument: Optional[int]
    on: bool
    loop_start: Optional[int]
    loop_end: Optional[int]
    sustain_a: Optional[int]
    sustain_b: Optional[int]
    points: Tuple[Tuple[int, int], ...]


@dataclasses.dataclass(frozen=True)
class Echo:
    """The echo settings every channel starts with (each 0..255; delay in units of 2 ms)."""

    delay: int
    feedback: int
    mix: int
    cross: int


@dataclasses.dataclass(frozen=True)
class Cell:
    """One pattern cell. ``octave`` 0 means no note; ``instrument`` is 1-based, 0 for none."""

    note: int
    octave: int
    instrument: int
    effect1: int
    param1: int
    effect2: int
    param2: int


CELL_FIELDS: Tuple[str, ...] = tuple(field.name for field in dataclasses.fields(Cell))


class Pattern:
    """A pattern of ``rows`` rows by the module's channels, read on demand."""

    def __init__(self, handle: Any, index: int, rows: int, channels: int) -> None:
        self._handle = handle
        self.index = index
        self.rows = rows
        self.channels = channels

    def cell(self, row: int, channel: int) -> Cell:
        """The cell at ``row`` and ``channel``."""
        return Cell(*self._handle.cell(self.index, row, channel))

    def cells(self) -> np.ndarray:
        """Every cell as an int32 array of shape (rows, channels, 7), fields as in CELL_FIELDS."""
        return self._handle.cells(self.index)

    def __repr__(self) -> str:
        return f"Pattern(index={self.index}, rows={self.rows})"


@dataclasses.dataclass(frozen=True)
class Position:
    """Where the frame delivered last lies in the song (before any frame: the song's start)."""

    frame: int       # the next frame to deliver, counted from the song's start
    order: int
    pattern: int
    row: int
    tick: int
    speed: int       # ticks per row
    tempo: int       # beats per minute
    loops_done: int  # passes of the loop completed
    stopped: bool    # the song has stopped (a tail may still sound)
    ended: bool      # the output has ended
    rows_played: int  # rows started from the song's start up to this one, counted from 1 (0
                      # before the first frame): a poller sees from it how many rows went by


@dataclasses.dataclass(frozen=True)
class ChannelState:
    """A channel at the end of the last mix call."""

    sounding: bool
    instrument: int  # 1-based, 0 for none
    note: int
    octave: int
    volume: int      # 0..64
    level: int       # 0..16384: the louder of the channel's two gains
    peak: int        # 0..32767: the channel's own output peak over the last mix call
    muted: bool


def _index_or_none(value: int) -> Optional[int]:
    return None if value == NONE else value


def _dtype_is_float(dtype: Any) -> bool:
    kind = np.dtype(dtype)
    if kind == np.int16:
        return False
    if kind == np.float32:
        return True
    raise ValueError(f"dtype must be int16 or float32, not {kind}")


def _loops_value(loops: Optional[int]) -> int:
    return LOOPS_FOREVER if loops is None else int(loops)


class Module:
    """A loaded module, read-only: any number of players, on any threads, may share it."""

    def __init__(self, handle: Any) -> None:
        """Use Module.load or Module.from_bytes."""
        self._handle = handle
        info = handle.info()
        self.title: Optional[str] = info["title"]
        self.version: int = info["version"]
        self.revision: int = info["revision"]
        self.num_channels: int = info["num_channels"]
        self._counts = info
        self._songs: Optional[List[Song]] = None
        self._patterns: Optional[List[Pattern]] = None
        self._instruments: Optional[List[Instrument]] = None

    @classmethod
    def load(cls, path: PathLike) -> "Module":
        """Loads the module file at ``path``; raises LoadError naming the path and the cause."""
        return cls(_korvatune.ModuleHandle.load_file(os.fsdecode(path)))

    @classmethod
    def from_bytes(cls, data: Union[bytes, bytearray, memoryview]) -> "Module":
        """Loads a module from its file's bytes (copied); raises LoadError."""
        return cls(_korvatune.ModuleHandle.load_bytes(data))

    @property
    def songs(self) -> List[Song]:
        """The module's songs, numbered from 0."""
        if self._songs is None:
            self._songs = [Song(i, s["name"], tuple(s["orders"]))
                           for i, s in ((i, self._handle.song(i)) for i in range(self._counts["num_songs"]))]
        return self._songs

    @property
    def patterns(self) -> List[Pattern]:
        """The module's patterns; their cells are read when asked for."""
        if self._patterns is None:
            self._patterns = [Pattern(self._handle, i, self._handle.pattern_rows(i), self.num_channels)
                              for i in range(self._counts["num_patterns"])]
        return self._patterns

    @property
    def instruments(self) -> List[Instrument]:
        """The module's instruments, numbered from 0 (cells name them from 1)."""
        if self._instruments is None:
            result = []
            for i in range(self._counts["num_instruments"]):
                fields = self._handle.instrument(i)
                fields["volume_envelope"] = _index_or_none(fields["volume_envelope"])
                fields["panning_envelope"] = _index_or_none(fields["panning_envelope"])
                result.append(Instrument(index=i, **fields))
            self._instruments = result
        return self._instruments

    @property
    def samples(self) -> List[Sample]:
        """The module's samples with their lengths in frames."""
        return [Sample(i, self._handle.sample_length(i)) for i in range(self._counts["num_samples"])]

    def _envelopes(self, kind: str, code: int, count: int) -> List[Envelope]:
        result = []
        for i in range(count):
            e = self._handle.envelope(code, i)
            result.append(Envelope(kind, i, _index_or_none(e["instrument"]), e["on"],
                                   _index_or_none(e["loop_start"]), _index_or_none(e["loop_end"]),
                                   _index_or_none(e["sustain_a"]), _index_or_none(e["sustain_b"]),
                                   tuple(tuple(p) for p in e["points"])))
        return result

    @property
    def volume_envelopes(self) -> List[Envelope]:
        """The volume envelopes (values 0..64)."""
        return self._envelopes("volume", 0, self._counts["num_volume_envelopes"])

    @property
    def panning_envelopes(self) -> List[Envelope]:
        """The panning envelopes (values -128..128)."""
        return self._envelopes("panning", 1, self._counts["num_panning_envelopes"])

    @property
    def echo(self) -> Echo:
        """The echo settings every channel starts with."""
        return Echo(**self._handle.echo())

    @property
    def channel_echo(self) -> Tuple[int, ...]:
        """Each channel's echo flag word (bit 0: the channel starts with an echo)."""
        return tuple(self._handle.channel_echo(c) for c in range(self.num_channels))

    def song_length(self, song: int = 0, rate: int = RATE_DEFAULT) -> SongLength:
        """How ``song`` ends when mixed at ``rate`` Hz, found by running its scheduler alone."""
        return SongLength(rate=rate, **self._handle.song_length(song, rate))

    def player(self, song: int = 0, rate: int = RATE_DEFAULT, loops: Optional[int] = 0,
               fade: float = 3.0, *, gain_step: int = GAIN_STEP_DEFAULT,
               request_frames: int = REQUEST_FRAMES_DEFAULT, separation: int = SEPARATION_DEFAULT,
               mute: Tuple[int, ...] = (), dtype: Any = np.int16) -> "Player":
        """A player of ``song`` at ``rate`` Hz.

        ``loops`` extra passes of a looping song are played before it fades out over ``fade``
        seconds; None (or -1) plays for ever. The output depends only on the module and these
        settings: the library mixes requests of ``request_frames`` frames whatever sizes
        ``render`` asks for. ``dtype`` is numpy.int16 or numpy.float32 (each value v / 32768).
        """
        return Player(self, song, rate, loops, fade, gain_step, request_frames, separation, mute, dtype)

    def render(self, song: int = 0, rate: int = RATE_DEFAULT, loops: int = 0, fade: float = 3.0,
               **settings: Any) -> np.ndarray:
        """The whole of ``song`` as one (frames, 2) array, ended by the library's end rules: a
        stopping song with its tail, a looping one after ``loops`` extra passes and the fade."""
        if loops is None or loops < 0:
            raise ValueError("a song played for ever has no whole to render: give loops >= 0")
        player = self.player(song, rate, loops, fade, **settings)
        return player.render_all()

    def to_dict(self) -> Dict[str, Any]:
        """The module's metadata as plain JSON-ready values (no pattern cells)."""
        return {
            "title": self.title,
            "version": self.version,
            "revision": self.revision,
            "num_channels": self.num_channels,
            "songs": [dataclasses.asdict(s) for s in self.songs],
            "patterns": [{"index": p.index, "rows": p.rows} for p in self.patterns],
            "instruments": [dataclasses.asdict(i) for i in self.instruments],
            "samples": [dataclasses.asdict(s) for s in self.samples],
            "volume_envelopes": [dataclasses.asdict(e) for e in self.volume_envelopes],
            "panning_envelopes": [dataclasses.asdict(e) for e in self.panning_envelopes],
            "echo": dataclasses.asdict(self.echo),
            "channel_echo": list(self.channel_echo),
        }

    def __repr__(self) -> str:
        return f"Module(title={self.title!r}, songs={self._counts['num_songs']}, channels={self.num_channels})"


class Player:
    """Plays one song of a module into NumPy arrays. One thread at a time per player."""

    def __init__(self, module: Module, song: int, rate: int, loops: Optional[int], fade: float,
                 gain_step: int, request_frames: int, separation: int, mute: Tuple[int, ...],
                 dtype: Any) -> None:
        self._float = _dtype_is_float(dtype)
        self.module = module
        self.song = song
        self.rate = rate
        self.request_frames = request_frames
        self._handle = _korvatune.PlayerHandle(module._handle, song, rate, gain_step, request_frames,
                                               _loops_value(loops), _fade_ms(fade), separation)
        for channel in mute:
            self.mute(channel)

    @property
    def dtype(self) -> np.dtype:
        """numpy.int16 or numpy.float32."""
        return np.dtype(np.float32 if self._float else np.int16)

    def render(self, frames: int) -> np.ndarray:
        """The next ``frames`` frames as a (n, 2) array; n < frames only at the song's end."""
        return self._handle.render(int(frames), self._float)

    def render_into(self, out: np.ndarray) -> int:
        """Renders into ``out`` (C-contiguous, shape (n, 2), int16 or float32); returns frames."""
        return self._handle.render_into(out)

    def render_all(self) -> np.ndarray:
        """Every frame from here to the end as one array (refused when the player never ends)."""
        blocks = list(self.blocks(max(self.request_frames, 1 << 16)))
        if not blocks:
            return np.zeros((0, 2), dtype=self.dtype)
        return np.concatenate(blocks)

    def blocks(self, frames: int = REQUEST_FRAMES_DEFAULT) -> Iterator[np.ndarray]:
        """Yields arrays of ``frames`` frames (the last may be shorter) until the song ends."""
        if frames <= 0:
            raise ValueError("frames must be positive")
        while True:
            block = self.render(frames)
            if len(block):
                yield block
            if len(block) < frames:
                return

    def __iter__(self) -> Iterator[np.ndarray]:
        return self.blocks(self.request_frames)

    def seek(self, where: Union[int, float]) -> None:
        """Moves to a frame (an int) or a time in seconds (a float) from the song's start; the
        frames that follow are exactly those played without the seek."""
        frame = where if isinstance(where, (int, np.integer)) else round(float(where) * self.rate)
        if frame < 0:
            raise ValueError("cannot seek before the song's start")
        self._handle.seek(int(frame))

    def prepare_seeks(self, until: Union[int, float]) -> None:
        """Takes the checkpoints up to a frame (an int) or a time in seconds (a float), or the
        song's end, ahead of playing, and stays where it is: later seeks up to there are quick.
        It renders the song up to there, so it takes as long as that does."""
        frame = until if isinstance(until, (int, np.integer)) else round(float(until) * self.rate)
        if frame < 0:
            raise ValueError("cannot prepare before the song's start")
        self._handle.prepare_seeks(int(frame))

    @property
    def position(self) -> Position:
        """The position of the frame delivered last."""
        return Position(**self._handle.position())

    @property
    def frame(self) -> int:
        """The next frame to deliver, counted from the song's start."""
        return self._handle.position()["frame"]

    @property
    def end_frame(self) -> Optional[int]:
        """The frame at which the output ends with the current settings, or None when it is not
        known yet (a tail still to be rendered, or a player that never ends)."""
        end = self._handle.end_frame()
        return None if end < 0 else end

    def channel(self, channel: int) -> ChannelState:
        """The state of ``channel`` at the end of the last mix call."""
        return ChannelState(**self._handle.channel(channel))

    def mute(self, channel: int, muted: bool = True) -> None:
        """Mutes (or unmutes) ``channel`` from the next mix call; it plays on silently."""
        self._handle.set_channel_muted(channel, bool(muted))

    def unmute(self, channel: int) -> None:
        """Unmutes ``channel``: it resumes where it has played on to."""
        self._handle.set_channel_muted(channel, False)

    def muted(self, channel: int) -> bool:
        """Whether ``channel`` is muted."""
        return self._handle.channel_muted(channel)

    def solo(self, channel: Optional[int]) -> None:
        """Mutes every channel but ``channel``; None unmutes all."""
        self._handle.solo_channel(-1 if channel is None else channel)

    def set_separation(self, percent: int) -> None:
        """Stereo separation in percent, 0 (mono) to 200; 100 leaves the mix as it is."""
        self._handle.set_separation(percent)

    def set_gain_step(self, step: int) -> None:
        """Master gain in steps of about 1 dB (16 is the default), from the next mix call."""
        self._handle.set_gain_step(step)

    def set_loops(self, loops: Optional[int]) -> None:
        """Extra passes of a looping song; None or -1 for ever. Lowered past the loop point,
        the pass playing is finished and then faded."""
        self._handle.set_loops(_loops_value(loops))

    def set_fade(self, seconds: float) -> None:
        """Seconds over which a looping song fades out after its last pass."""
        self._handle.set_fade(_fade_ms(seconds))


def _fade_ms(seconds: float) -> int:
    if seconds < 0:
        raise ValueError("fade must not be negative")
    return int(round(seconds * 1000))


def song_length(path: PathLike, song: int = 0, rate: int = RATE_DEFAULT) -> SongLength:
    """How ``song`` of the module file at ``path`` ends when mixed at ``rate`` Hz."""
    return Module.load(path).song_length(song, rate)
