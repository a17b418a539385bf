// How close the engine comes to the arithmetic it cannot avoid. The floor loops do only that
// arithmetic, for N looped channels at 44100 Hz in ticks of 882 frames: per channel and frame
// the interpolation between two 16-bit frames at a 16.16 cursor, two 14-bit gains and 32-bit
// accumulation (and, with the echo, the echo's stereo feedback ring: 8 products for the frame
// written, 4 for the output); per output frame the master gain and the clip. The loop end is
// met once per run, never tested per frame. Each work comes in a scalar form and an AVX2 form
// (gathered frame pairs, 8 frames per step) that give the same output, checked before timing.
// A new note every 1 to 4 rows restarts a channel at a new step (0.05 to 1.4); the panoramizer's
// side delay and the sequencer are left out.
//   ns_per_channel_frame  CPU time per output frame and channel
//   floor_ns              the faster floor form, per channel-frame
//   times_floor           the engine's cost per channel-frame over the floor's, rendering the
//                         looped benchmark module with as many channels (with an echo on
//                         every channel for the echo work)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "bench/bench_modules.h"
#include "engine/loader.h"
#include "engine/player.h"
#include "module_factory/stress_modules.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

constexpr uint32_t RATE_HZ = 44100;
constexpr int32_t TICK_FRAMES = 882;
constexpr int32_t TICKS_PER_ROW = 6;
constexpr int32_t RING_FRAMES = 22738;
constexpr int32_t ECHO_DELAY_FRAMES = 5645;
constexpr int32_t SAMPLES = 16;
constexpr int32_t PAD_FRAMES = 16;           // read past the guard frame by the near loads, not used
constexpr uint32_t NEAR_STEP = 2u << 16;     // below it, 8 frames' pairs lie within 16 frames

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Channel {
  const int16_t* data;  // loop_end + 1 frames: the guard frame at loop_end repeats loop_start
  uint32_t loop_start;  // first loop frame
  uint32_t loop_end;    // loop end, exclusive
  uint32_t position;    // cursor, 16.16
  uint32_t step;        // 16.16
  int32_t left_gain;    // 14-bit
  int32_t right_gain;   // 14-bit
  int32_t rows_to_note; // rows until the next note
  std::vector<Frame16> ring;  // echo ring, RING_FRAMES frames
  int32_t write_at;     // ring frame written next
  int32_t last;         // the previous output frame's interpolated sample (the right input)
};

// Echo weights of the construction: in and feedback, same side and cross, dry and wet.
constexpr int32_t IN_SAME = 128;
constexpr int32_t IN_CROSS = 32640;
constexpr int32_t FEEDBACK_SAME = 128;
constexpr int32_t FEEDBACK_CROSS = 32640;
constexpr int32_t DRY = 128;
constexpr int32_t WET = 128;

struct FloorSong {
  std::vector<std::vector<int16_t>> samples;
  std::mt19937 random{12345};

  FloorSong() {
    for (int32_t s = 0; s < SAMPLES; ++s) {
      const int32_t length = pick(5000, 40000);
      const int32_t period = pick(24, 160);
      std::vector<int16_t> data(static_cast<std::size_t>(length) + 1 + PAD_FRAMES);
      for (int32_t k = 0; k < length; ++k) {
        const double tone = 20000.0 * std::sin(2 * M_PI * k / period);
        data[static_cast<std::size_t>(k)] = static_cast<int16_t>(static_cast<int32_t>(tone) + pick(-1000, 1000));
      }
      data[static_cast<std::size_t>(length)] = data[static_cast<std::size_t>(length / 2)];
      samples.push_back(std::move(data));
    }
  }

  int32_t pick(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(random() % static_cast<uint32_t>(high - low + 1));
  }

  uint32_t pick_step() {
    const double base = 8363.0 * std::pow(2.0, pick(0, 12) / 12.0);
    const double step = base / RATE_HZ * std::pow(2.0, (pick(2, 5) - 4) + pick(0, 11) / 12.0);
    return static_cast<uint32_t>(step * 65536.0);
  }

  std::vector<Channel> channels(int32_t count, uint32_t seed) {
    random.seed(seed);
    std::vector<Channel> out(static_cast<std::size_t>(count));
    for (Channel& c : out) {
      const std::vector<int16_t>& data = samples[static_cast<std::size_t>(pick(0, SAMPLES - 1))];
      c.data = data.data();
      c.loop_end = static_cast<uint32_t>(data.size() - 1 - PAD_FRAMES);
      c.loop_start = c.loop_end / 2;
      c.step = pick_step();
      c.position = 0;
      const int32_t pan = pick(-128, 128);
      const int32_t gain = 0x4000 * pick(40, 64) / 64;
      c.left_gain = pan > 0 ? (gain * (0x4000 - pan * 128)) >> 14 : gain;
      c.right_gain = pan < 0 ? (gain * (0x4000 + pan * 128)) >> 14 : gain;
      c.rows_to_note = pick(0, 3);
      c.ring.assign(RING_FRAMES, Frame16{0, 0});
      c.write_at = 0;
      c.last = 0;
    }
    return out;
  }
};

// Output frames before the cursor reaches the loop end; at least 1.
int32_t frames_to_end(const Channel& c) {
  const uint64_t end = uint64_t{c.loop_end} << 16;
  return static_cast<int32_t>((end - c.position + c.step - 1) / c.step);
}

void wrap(Channel* c) {
  if (uint64_t{c->position} >= uint64_t{c->loop_end} << 16) c->position -= (c->loop_end - c->loop_start) << 16;
}

int32_t interpolate(const int16_t* data, uint32_t position) {
  const uint32_t k = position >> 16;
  const auto fraction = static_cast<int32_t>(position & 0xFFFF);
  const int32_t a = data[k];
  const int32_t b = data[k + 1];
  return a + static_cast<int32_t>((static_cast<int64_t>(b - a) * fraction) >> 16);
}

// ---- scalar forms ----

void plain_scalar(Channel* c, int32_t* acc, int32_t frames) {
  while (frames > 0) {
    const int32_t run = std::min(frames, frames_to_end(*c));
    for (int32_t j = 0; j < run; ++j) {
      const int32_t s = interpolate(c->data, c->position);
      acc[2 * j] += (s * c->left_gain) >> 14;
      acc[2 * j + 1] += (s * c->right_gain) >> 14;
      c->position += c->step;
    }
    acc += 2 * run;
    frames -= run;
    wrap(c);
  }
}

// The echo of one run from the mono frames in[1 .. run] (in[0] is the frame before).
void echo_scalar_pass(Channel* c, const int32_t* in, Frame16* write, const Frame16* read,
                      int32_t* acc, int32_t run) {
  for (int32_t j = 0; j < run; ++j) {
    const int32_t in_left = in[j + 1];
    const int32_t in_right = in[j];
    const int32_t delayed_left = read[j].left;
    const int32_t delayed_right = read[j].right;
    write[j].left = static_cast<int16_t>((in_left * IN_SAME + in_right * IN_CROSS + delayed_left * FEEDBACK_SAME +
                                          delayed_right * FEEDBACK_CROSS) >> 16);
    write[j].right = static_cast<int16_t>((in_right * IN_SAME + in_left * IN_CROSS + delayed_right * FEEDBACK_SAME +
                                           delayed_left * FEEDBACK_CROSS) >> 16);
    const auto out_left = static_cast<int16_t>((in_left * DRY + delayed_left * WET) >> 8);
    const auto out_right = static_cast<int16_t>((in_right * DRY + delayed_right * WET) >> 8);
    acc[2 * j] += (out_left * c->left_gain) >> 14;
    acc[2 * j + 1] += (out_right * c->right_gain) >> 14;
  }
}

// Runs end at the loop end and where the write or the read position meets the ring's end.
template <typename Interpolate, typename Pass>
void echo_runs(Channel* c, int32_t* acc, int32_t frames, Interpolate interpolate_run, Pass pass) {
  int32_t mono[TICK_FRAMES + 1];
  while (frames > 0) {
    int32_t read_at = c->write_at - ECHO_DELAY_FRAMES;
    if (read_at < 0) read_at += RING_FRAMES;
    int32_t run = std::min(frames, frames_to_end(*c));
    run = std::min(run, RING_FRAMES - c->write_at);
    run = std::min(run, RING_FRAMES - read_at);
    mono[0] = c->last;
    interpolate_run(c, mono + 1, run);
    c->last = mono[run];
    pass(c, mono, c->ring.data() + c->write_at, c->ring.data() + read_at, acc, run);
    acc += 2 * run;
    frames -= run;
    c->write_at += run;
    if (c->write_at == RING_FRAMES) c->write_at = 0;
    wrap(c);
  }
}

void interpolate_scalar(Channel* c, int32_t* out, int32_t run) {
  for (int32_t j = 0; j < run; ++j) {
    out[j] = interpolate(c->data, c->position);
    c->position += c->step;
  }
}

void echo_scalar(Channel* c, int32_t* acc, int32_t frames) {
  echo_runs(c, acc, frames, interpolate_scalar, echo_scalar_pass);
}

// ---- AVX2 forms ----

// Eight interpolated frames at cursors `position` + 0..7 steps: one gather takes each pair of
// neighbouring frames as a 32-bit word. (b - a) x fraction needs 33 bits, so it is formed as
// 2 (b - a)(fraction >> 1) + (b - a)(fraction & 1), whose shift by 16 is that of
// (b - a)(fraction >> 1) + ((b - a)(fraction & 1) >> 1) by 15.
__attribute__((target("avx2"))) __m256i interpolate8(const int16_t* data, __m256i positions) {
  const __m256i index = _mm256_srli_epi32(positions, 16);
  const __m256i fraction = _mm256_and_si256(positions, _mm256_set1_epi32(0xFFFF));
  const __m256i pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(data), index, 2);
  const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
  const __m256i b = _mm256_srai_epi32(pairs, 16);
  const __m256i difference = _mm256_sub_epi32(b, a);
  const __m256i odd = _mm256_sub_epi32(_mm256_setzero_si256(),
                                       _mm256_and_si256(fraction, _mm256_set1_epi32(1)));
  const __m256i half = _mm256_mullo_epi32(difference, _mm256_srli_epi32(fraction, 1));
  const __m256i rest = _mm256_srai_epi32(_mm256_and_si256(difference, odd), 1);
  return _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_add_epi32(half, rest), 15));
}

// The same from a step below two frames, so that the eight pairs lie within 16 frames from
// the first: two loads of those frames as 32-bit pairs (from an even and from an odd frame)
// and a permute of each take the place of the gather.
__attribute__((target("avx2"))) __m256i interpolate8_near(const int16_t* data, __m256i positions) {
  const auto first = static_cast<uint32_t>(_mm256_cvtsi256_si32(positions)) >> 16;
  const __m256i offset = _mm256_sub_epi32(_mm256_srli_epi32(positions, 16), _mm256_set1_epi32(static_cast<int32_t>(first)));
  const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + first));
  const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + first + 1));
  const __m256i word = _mm256_srli_epi32(offset, 1);
  const __m256i take_odd = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(offset, _mm256_set1_epi32(1)));
  const __m256i pairs = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(even, word),
                                           _mm256_permutevar8x32_epi32(odd, word), take_odd);
  const __m256i fraction = _mm256_and_si256(positions, _mm256_set1_epi32(0xFFFF));
  const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
  const __m256i b = _mm256_srai_epi32(pairs, 16);
  const __m256i difference = _mm256_sub_epi32(b, a);
  const __m256i odd_fraction = _mm256_sub_epi32(_mm256_setzero_si256(),
                                                _mm256_and_si256(fraction, _mm256_set1_epi32(1)));
  const __m256i half = _mm256_mullo_epi32(difference, _mm256_srli_epi32(fraction, 1));
  const __m256i rest = _mm256_srai_epi32(_mm256_and_si256(difference, odd_fraction), 1);
  return _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_add_epi32(half, rest), 15));
}

// Eight frames by whichever of the two fits the step.
__attribute__((target("avx2"))) __m256i interpolate8_at(const int16_t* data, __m256i positions, bool near) {
  return near ? interpolate8_near(data, positions) : interpolate8(data, positions);
}

// Adds eight left and eight right values to eight interleaved accumulator frames.
__attribute__((target("avx2"))) void accumulate8(int32_t* acc, __m256i left, __m256i right) {
  const __m256i low = _mm256_unpacklo_epi32(left, right);
  const __m256i high = _mm256_unpackhi_epi32(left, right);
  auto* first = reinterpret_cast<__m256i*>(acc);
  auto* second = reinterpret_cast<__m256i*>(acc + 8);
  _mm256_storeu_si256(first, _mm256_add_epi32(_mm256_loadu_si256(first), _mm256_permute2x128_si256(low, high, 0x20)));
  _mm256_storeu_si256(second, _mm256_add_epi32(_mm256_loadu_si256(second), _mm256_permute2x128_si256(low, high, 0x31)));
}

__attribute__((target("avx2"))) void plain_avx2(Channel* c, int32_t* acc, int32_t frames) {
  const __m256i left_gain = _mm256_set1_epi32(c->left_gain);
  const __m256i right_gain = _mm256_set1_epi32(c->right_gain);
  const bool near = c->step < NEAR_STEP;
  while (frames > 0) {
    const int32_t run = std::min(frames, frames_to_end(*c));
    const __m256i eight_steps = _mm256_set1_epi32(static_cast<int32_t>(c->step * 8));
    __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(c->position)),
                                         _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(c->step)),
                                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    int32_t j = 0;
    for (; j + 8 <= run; j += 8) {
      const __m256i s = interpolate8_at(c->data, positions, near);
      accumulate8(acc + 2 * j, _mm256_srai_epi32(_mm256_mullo_epi32(s, left_gain), 14),
                  _mm256_srai_epi32(_mm256_mullo_epi32(s, right_gain), 14));
      positions = _mm256_add_epi32(positions, eight_steps);
    }
    c->position += static_cast<uint32_t>(j) * c->step;
    for (; j < run; ++j) {
      const int32_t s = interpolate(c->data, c->position);
      acc[2 * j] += (s * c->left_gain) >> 14;
      acc[2 * j + 1] += (s * c->right_gain) >> 14;
      c->position += c->step;
    }
    acc += 2 * run;
    frames -= run;
    wrap(c);
  }
}

__attribute__((target("avx2"))) void interpolate_avx2(Channel* c, int32_t* out, int32_t run) {
  const bool near = c->step < NEAR_STEP;
  const __m256i eight_steps = _mm256_set1_epi32(static_cast<int32_t>(c->step * 8));
  __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(c->position)),
                                       _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(c->step)),
                                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  int32_t j = 0;
  for (; j + 8 <= run; j += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), interpolate8_at(c->data, positions, near));
    positions = _mm256_add_epi32(positions, eight_steps);
  }
  c->position += static_cast<uint32_t>(j) * c->step;
  for (; j < run; ++j) {
    out[j] = interpolate(c->data, c->position);
    c->position += c->step;
  }
}

// The low 16 bits of each lane, sign-extended: a store to int16_t.
__attribute__((target("avx2"))) __m256i to_int16(__m256i v) {
  return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
}

// Every product of the echo is a 16-bit value by a 16-bit weight, and they come in sums of
// two, so each sum is one multiply-add of 16-bit pairs: the input pair (left, right) by
// (same, cross) and by (cross, same), the ring frame, already such a pair, likewise, and the
// dry and wet outputs from (input, delayed) pairs.
__attribute__((target("avx2"))) void echo_avx2_pass(Channel* c, const int32_t* in, Frame16* write,
                                                    const Frame16* read, int32_t* acc, int32_t run) {
  const __m256i in_weights = _mm256_set1_epi32(IN_SAME | IN_CROSS << 16);
  const __m256i in_weights_swapped = _mm256_set1_epi32(IN_CROSS | IN_SAME << 16);
  const __m256i feedback_weights = _mm256_set1_epi32(FEEDBACK_SAME | FEEDBACK_CROSS << 16);
  const __m256i feedback_weights_swapped = _mm256_set1_epi32(FEEDBACK_CROSS | FEEDBACK_SAME << 16);
  const __m256i mix_weights = _mm256_set1_epi32(DRY | WET << 16);
  const __m256i low_halves = _mm256_set1_epi32(0xFFFF);
  const __m256i left_gain = _mm256_set1_epi32(c->left_gain);
  const __m256i right_gain = _mm256_set1_epi32(c->right_gain);
  int32_t j = 0;
  for (; j + 8 <= run; j += 8) {
    const __m256i in_left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j + 1));
    const __m256i in_right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
    const __m256i in_pair = _mm256_or_si256(_mm256_and_si256(in_left, low_halves), _mm256_slli_epi32(in_right, 16));
    // A ring frame is a 32-bit word: left in the low half, right in the high half.
    const __m256i delayed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read + j));
    const __m256i new_left = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(in_pair, in_weights), _mm256_madd_epi16(delayed, feedback_weights)), 16);
    const __m256i new_right = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(in_pair, in_weights_swapped),
                         _mm256_madd_epi16(delayed, feedback_weights_swapped)),
        16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(write + j),
                        _mm256_or_si256(_mm256_and_si256(new_left, low_halves), _mm256_slli_epi32(new_right, 16)));
    const __m256i left_pair = _mm256_blend_epi16(in_pair, _mm256_slli_epi32(delayed, 16), 0xAA);
    const __m256i right_pair = _mm256_blend_epi16(_mm256_srli_epi32(in_pair, 16), delayed, 0xAA);
    const __m256i out_left = to_int16(_mm256_srai_epi32(_mm256_madd_epi16(left_pair, mix_weights), 8));
    const __m256i out_right = to_int16(_mm256_srai_epi32(_mm256_madd_epi16(right_pair, mix_weights), 8));
    accumulate8(acc + 2 * j, _mm256_srai_epi32(_mm256_mullo_epi32(out_left, left_gain), 14),
                _mm256_srai_epi32(_mm256_mullo_epi32(out_right, right_gain), 14));
  }
  echo_scalar_pass(c, in + j, write + j, read + j, acc + 2 * j, run - j);
}

__attribute__((target("avx2"))) void echo_avx2(Channel* c, int32_t* acc, int32_t frames) {
  echo_runs(c, acc, frames, interpolate_avx2, echo_avx2_pass);
}

using ChannelWork = void (*)(Channel*, int32_t*, int32_t);

// Renders `frames` frames of `count` channels into `out`; returns the CPU seconds taken.
double render_floor(FloorSong* song, ChannelWork work, int32_t count, uint32_t frames, std::vector<Frame16>* out) {
  std::vector<Channel> channels = song->channels(count, 777u + static_cast<uint32_t>(count));
  std::vector<int32_t> acc(2 * TICK_FRAMES);
  // Master gain for 1 / channels, and the level from which the output clips.
  const auto gain = static_cast<int32_t>((int64_t{65536} * 65536 / count) >> 16);
  const int32_t clip = 0x7fffffff / gain;
  out->resize(frames);
  int32_t tick = 0;
  const double start = thread_cpu_seconds();
  for (uint32_t done = 0; done < frames;) {
    const auto n = static_cast<int32_t>(std::min<uint32_t>(TICK_FRAMES, frames - done));
    if (tick == 0) {
      for (Channel& c : channels) {
        if (c.rows_to_note-- == 0) {
          c.step = song->pick_step();
          c.position = 0;
          c.rows_to_note = song->pick(0, 3);
        }
      }
    }
    std::memset(acc.data(), 0, sizeof(int32_t) * 2 * static_cast<std::size_t>(n));
    for (Channel& c : channels) work(&c, acc.data(), n);
    Frame16* frame = out->data() + done;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t left = acc[2 * static_cast<std::size_t>(j)];
      const int32_t right = acc[2 * static_cast<std::size_t>(j) + 1];
      frame[j].left = static_cast<int16_t>(left > clip ? 32767 : left < -clip ? -32767 : (left * gain) >> 16);
      frame[j].right = static_cast<int16_t>(right > clip ? 32767 : right < -clip ? -32767 : (right * gain) >> 16);
    }
    done += static_cast<uint32_t>(n);
    if (++tick == TICKS_PER_ROW) tick = 0;
  }
  return thread_cpu_seconds() - start;
}

bool same_frames(const std::vector<Frame16>& a, const std::vector<Frame16>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Frame16)) == 0;
}

// Audio per run: 10 seconds, 2 on 254 channels.
uint32_t frames_per_run(int32_t channels) { return (channels > 64 ? 2 : 10) * RATE_HZ; }

// Args: form (0 scalar, 1 AVX2), channels, echo (0 or 1).
void BM_Floor(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0;
  const auto channels = static_cast<int32_t>(state.range(1));
  const bool echo = state.range(2) != 0;
  if (avx2 && !__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  FloorSong song;
  const uint32_t frames = frames_per_run(channels);
  std::vector<Frame16> out;
  std::vector<Frame16> reference;
  render_floor(&song, echo ? echo_scalar : plain_scalar, channels, frames, &reference);
  const ChannelWork work = echo ? (avx2 ? echo_avx2 : echo_scalar) : (avx2 ? plain_avx2 : plain_scalar);
  render_floor(&song, work, channels, frames, &out);
  if (!same_frames(out, reference)) {
    state.SkipWithError("the AVX2 form differs from the scalar form");
    return;
  }
  double seconds = 0;
  uint64_t rendered = 0;
  for (auto _ : state) {
    seconds += render_floor(&song, work, channels, frames, &out);
    rendered += frames;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_channel_frame"] = seconds * 1e9 / (static_cast<double>(rendered) * channels);
}

// The engine on the looped benchmark module against the faster floor form, both timed here.
// Args: channels, echo on every channel (0 or 1).
void BM_EngineAgainstFloor(benchmark::State& state) {
  const auto channels = static_cast<int32_t>(state.range(0));
  const bool echo = state.range(1) != 0;
  const uint32_t frames = frames_per_run(channels);
  FloorSong song;
  std::vector<Frame16> floor_out;
  const bool avx2 = __builtin_cpu_supports("avx2");
  const ChannelWork work = echo ? (avx2 ? echo_avx2 : echo_scalar) : (avx2 ? plain_avx2 : plain_scalar);
  KV3Module* module = bench::load_bytes(
      writer::write_module(writer::looped_module(static_cast<uint16_t>(channels), echo)), "looped.kvt");
  if (module == nullptr) {
    state.SkipWithError("module did not load");
    return;
  }
  std::vector<Frame16> out(4096);
  double floor_seconds = 0;
  double engine_seconds = 0;
  uint64_t rendered = 0;
  for (auto _ : state) {
    floor_seconds += render_floor(&song, work, channels, frames, &floor_out);
    KV3Engine* engine = KV3_NewEngine(module, RATE_HZ, 4096);
    const double start = thread_cpu_seconds();
    for (uint32_t done = 0; done < frames;) {
      const uint32_t ask = std::min<uint32_t>(4096, frames - done);
      done += KV3_Mix(engine, ask, out.data());
    }
    engine_seconds += thread_cpu_seconds() - start;
    benchmark::DoNotOptimize(out.data());
    KV3_DisposeEngine(engine);
    rendered += frames;
  }
  KV3_Unload(module);
  const double channel_frames = static_cast<double>(rendered) * channels;
  state.counters["floor_ns"] = floor_seconds * 1e9 / channel_frames;
  state.counters["ns_per_channel_frame"] = engine_seconds * 1e9 / channel_frames;
  state.counters["times_floor"] = engine_seconds / floor_seconds;
}

void floor_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"avx2", "channels", "echo"});
  for (int64_t echo : {0, 1}) {
    for (int64_t channels : {8, 32, 254}) {
      for (int64_t avx2 : {0, 1}) b->Args({avx2, channels, echo});
    }
  }
}

}  // namespace

BENCHMARK(BM_Floor)->Apply(floor_cases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineAgainstFloor)
    ->ArgNames({"channels", "echo"})
    ->ArgsProduct({{8, 32, 254}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

#endif  // the floor loops are written for x86 (AVX2)
