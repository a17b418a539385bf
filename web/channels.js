// The pattern view's channel headers: one button per channel that mutes or unmutes it (with
// Shift, Alt, Ctrl or Cmd held, or Shift+Enter, solos it; soloing the only channel heard
// unmutes all), with its state in the header and a level meter of the library's measured
// peak of the channel.

const METER_RANGE_DB = 48;   // the meter spans this much below full scale
const METER_FALL = 0.85;     // the share of the last shown level kept per animation frame
const FULL_SCALE = 32767;

// 0..1 on the meter for a peak 0..32767, in decibels.
export function meterLevel(peak) {
  if (!(peak > 0)) return 0;
  return Math.max(0, 1 + (20 * Math.log10(peak / FULL_SCALE)) / METER_RANGE_DB);
}

export class ChannelHeads {
  // Fills `row` (the head's <tr>) for `count` channels; `setMuted(mutes)` receives the new
  // mutes (an array of booleans) and `solo(channel)` (-1 for none) a solo.
  constructor(row, count, { setMuted, solo }) {
    this.muted = new Array(count).fill(false);
    this.shown = new Array(count).fill(0);   // meter values shown, 0..1
    this.setMuted = setMuted;
    this.solo = solo;
    this.buttons = [];
    this.bars = [];
    row.replaceChildren(document.createElement('th'));
    for (let channel = 0; channel < count; channel += 1) {
      const cell = document.createElement('th');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'channel';
      button.title = 'Mute or unmute (Shift: solo)';
      const meter = document.createElement('span');
      meter.className = 'meter';
      const bar = document.createElement('span');
      meter.append(bar);
      const label = document.createElement('span');
      label.className = 'channel-label';
      button.append(meter, label);
      button.addEventListener('click', (event) => {
        if (event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) this.toggleSolo(channel);
        else this.toggleMute(channel);
      });
      // Shift+Enter and Shift+Space solo from the keyboard.
      button.addEventListener('keydown', (event) => {
        if ((event.key === 'Enter' || event.key === ' ') && event.shiftKey) {
          event.preventDefault();
          this.toggleSolo(channel);
        }
      });
      cell.append(button);
      row.append(cell);
      this.buttons.push(button);
      this.bars.push(bar);
    }
    this.show();
  }

  // The channel heard alone, or -1.
  soloed() {
    const heard = this.muted.flatMap((muted, channel) => (muted ? [] : [channel]));
    return heard.length === 1 && this.muted.length > 1 ? heard[0] : -1;
  }

  toggleMute(channel) {
    this.muted[channel] = !this.muted[channel];
    this.setMuted(channel, this.muted[channel]);
    this.show();
  }

  toggleSolo(channel) {
    const unsolo = this.soloed() === channel;
    this.muted = this.muted.map((_, other) => !unsolo && other !== channel);
    this.solo(unsolo ? -1 : channel);
    this.show();
  }

  show() {
    const soloed = this.soloed();
    this.buttons.forEach((button, channel) => {
      const muted = this.muted[channel];
      const state = channel === soloed ? 'solo' : muted ? 'muted' : '';
      button.classList.toggle('muted', muted);
      button.classList.toggle('solo', channel === soloed);
      button.setAttribute('aria-pressed', String(muted));
      button.setAttribute('aria-label', `Mute channel ${channel + 1}${state ? ` (${state})` : ''}`);
      button.lastChild.textContent = `${channel + 1}${state === 'solo' ? ' S' : state === 'muted' ? ' M' : ''}`;
    });
  }

  // Shows the peaks of the last mix call (falling back slowly), or nothing when `peaks` is
  // empty.
  showPeaks(peaks) {
    this.bars.forEach((bar, channel) => {
      const target = channel < peaks.length ? meterLevel(peaks[channel]) : 0;
      const shown = Math.max(target, this.shown[channel] * METER_FALL);
      this.shown[channel] = shown < 0.005 ? 0 : shown;
      bar.style.width = `${Math.round(this.shown[channel] * 100)}%`;
    });
  }
}
