// What plays when a song ends: every song of every file in the list, in the list's order or
// shuffled, once each, and again from the start with repeat.
export class Playlist {
  constructor(random = Math.random) {
    this.random = random;    // () -> [0, 1), for the shuffle
    this.played = new Set(); // "file:song" of the entries played in this round
  }

  // Notes that `entry` ({file, song}) is playing.
  playing(entry) { this.played.add(`${entry.file}:${entry.song}`); }

  // Starts a new round (the list changed, or the listener picked a song).
  restart() { this.played.clear(); }

  // The entry after `current`, with `songCounts[file]` songs in each file, or null at the
  // end of the list without repeat.
  next(current, songCounts, { repeat, shuffle }) {
    const entries = [];
    songCounts.forEach((count, file) => {
      for (let song = 0; song < count; song += 1) entries.push({ file, song });
    });
    if (entries.length === 0) return null;
    if (shuffle) {
      let left = entries.filter((entry) => !this.played.has(`${entry.file}:${entry.song}`));
      if (left.length === 0) {
        if (!repeat) return null;
        this.played.clear();
        left = entries.length > 1
          ? entries.filter((entry) => entry.file !== current.file || entry.song !== current.song) : entries;
      }
      return left[Math.floor(this.random() * left.length)];
    }
    const at = entries.findIndex((entry) => entry.file === current.file && entry.song === current.song);
    if (at + 1 < entries.length) return entries[at + 1];
    return repeat ? entries[0] : null;
  }
}
