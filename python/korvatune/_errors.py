"""The package's exceptions; the compiled module raises these with the library's code and text."""

from __future__ import annotations


class Error(Exception):
    """A libkorvatune call failed: ``code`` is the library's error code, ``text`` its words."""

    def __init__(self, code: int, text: str, source: str = "") -> None:
        self.code = code
        self.text = text
        self.source = source
        super().__init__(f"{source}: {text} (error {code})" if source else f"{text} (error {code})")


class LoadError(Error):
    """A module could not be loaded. ``source`` is the path, or ``"<bytes>"`` for memory.

    Codes 1-6 are the loader's: 1 cannot open the file, 2 out of memory, 3 corrupt or
    inconsistent data, 4 format version other than 2 or 3, 5 read error or file cut short,
    6 a chunk before the INFO chunk; 7 is more data than the player accepts.
    """

    def __init__(self, code: int, text: str, source: str = "") -> None:
        super().__init__(code, text, source)
        self.path = source
        self.args = (f"{source}: {text} (loader error {code})",)

    def __str__(self) -> str:
        return self.args[0]
