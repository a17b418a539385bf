// The header of a WAV file of 16-bit stereo PCM: the 44 bytes that go before the frames.
export function wavHeader(frames, rate) {
  const dataBytes = frames * 4;
  const header = new DataView(new ArrayBuffer(44));
  const text = (offset, word) => [...word].forEach((c, i) => header.setUint8(offset + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  header.setUint32(4, 36 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  header.setUint32(16, 16, true);        // size of the fmt chunk
  header.setUint16(20, 1, true);         // PCM
  header.setUint16(22, 2, true);         // channels
  header.setUint32(24, rate, true);
  header.setUint32(28, rate * 4, true);  // bytes per second
  header.setUint16(32, 4, true);         // bytes per frame
  header.setUint16(34, 16, true);        // bits per sample
  text(36, 'data');
  header.setUint32(40, dataBytes, true);
  return header.buffer;
}

// The most a saved file holds: a song with no end found would otherwise go on for 4 hours.
export const WAV_MAX_SECONDS = 30 * 60;
