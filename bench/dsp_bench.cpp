// Throughput of the DSP nodes, each on its own behind a source that only copies, and of whole
// channel chains. Every benchmark reports the time per output frame ("per_frame").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/dsp/dsp.h"

using namespace kv3;

namespace {

constexpr int32_t MIX_RATE = 44100;
constexpr int32_t TICK_FRAMES = 882;    // one tick at 44100 Hz and tempo 125
constexpr uint32_t STEP = 98765;       // about 1.507 input frames per output frame
constexpr int32_t PAN = -100;          // 8 frames of delay on the right at 44100 Hz
// Must stay even: the stereo source reads this ring as interleaved pairs, and an odd length would
// swap left and right after each wrap.
constexpr int32_t SAMPLE_FRAMES = 20000;
constexpr int32_t LOOP_START = 5000;

// Pseudo-random samples from a fixed seed, so every run measures the same input. The state wraps
// modulo 2^32 by unsigned arithmetic, and the upper 16 bits are taken because the low bits of such
// a generator repeat after short periods.
std::vector<int16_t> noise(int32_t frames) {
  std::vector<int16_t> data;
  uint32_t state = 12345;
  for (int32_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    data.push_back(static_cast<int16_t>(state >> 16));
  }
  return data;
}

// A source node that copies from a ring of ready-made noise: mono samples or stereo frames.
struct CopySource {
  // Has to be the first member, since copy_source_process casts the DspNode pointer back to the
  // whole struct.
  DspNode node;
  const int16_t* samples;  // SAMPLE_FRAMES mono samples, or SAMPLE_FRAMES / 2 stereo frames
  int32_t position;        // next sample to copy
  int32_t stereo;          // nonzero: serve Frame16
};

// Fills the request in runs that end at the ring's end. With 882 mono frames per call, the
// position is 19404 after 22 calls, so the 23rd copies 596 samples, wraps to 0 and copies the
// other 286.
int32_t copy_source_process(DspNode* node, void* buffer, int32_t frames) {
  auto* source = reinterpret_cast<CopySource*>(node);
  auto* out = static_cast<int16_t*>(buffer);
  int32_t samples_left = source->stereo != 0 ? 2 * frames : frames;
  while (samples_left > 0) {
    int32_t n = SAMPLE_FRAMES - source->position;
    if (n > samples_left) n = samples_left;
    std::memcpy(out, source->samples + source->position, static_cast<std::size_t>(n) * sizeof(int16_t));
    // Going back to 0 exactly at the end keeps the position below SAMPLE_FRAMES, so the next run
    // has at least one sample and the loop always advances.
    source->position = source->position + n == SAMPLE_FRAMES ? 0 : source->position + n;
    out += n;
    samples_left -= n;
  }
  return 1;
}

// The source borrows the samples, so the vector must outlive it and hold at least SAMPLE_FRAMES
// values. Link the node into a list only once the returned struct is in its final variable,
// because the list is given the node's address.
CopySource make_copy_source(const std::vector<int16_t>& samples, bool stereo) {
  CopySource source{};
  source.node.process = copy_source_process;
  // Nothing to release: the node is part of a local struct in the benchmark, not a heap
  // allocation.
  source.node.dispose = [](DspNode*) {};
  source.node.set_attrs = [](DspNode*, const DspTag*) {};
  source.node.get_attr = [](DspNode*, uint32_t, int32_t*) -> int32_t { return 0; };
  source.node.reset = [](DspNode*) {};
  source.samples = samples.data();
  source.stereo = stereo ? 1 : 0;
  return source;
}

// The tags go to the list as a whole, not to one chosen node; DSPTAG_DONE ends the array.
void send(DspList* list, uint32_t tag, int32_t param) {
  const DspTag tags[] = {{tag, param}, {DSPTAG_DONE, 0}};
  dsp_list_set_attrs(list, tags);
}

// Pulls `frames` per iteration from `node` and reports the time per output frame.
template <typename Item>
void pull_frames(benchmark::State& state, DspNode* node) {
  // Item must match what the last node writes: int16_t for mono output, Frame16 once a panoramizer
  // or echo is in the chain.
  const auto frames = static_cast<int32_t>(state.range(0));
  std::vector<Item> buffer(static_cast<std::size_t>(frames));
  for (auto _ : state) {
    benchmark::DoNotOptimize(node->process(node, buffer.data(), frames));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  // The rate flag multiplies by the iteration count and divides by the time; the invert flag turns
  // that into seconds per frame. 1000 iterations of 882 frames in 882 microseconds give 1 ns.
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SampledInstrForwardLoop(benchmark::State& state) {
  const std::vector<int16_t> sample = noise(SAMPLE_FRAMES);
  DspList list;
  dsp_list_init(&list);
  // The loop covers frames 5000 to 19999, 15000 in all, so the node can be pulled for as many
  // iterations as the library chooses.
  dsp_list_add_tail(&list, dsp_sampled_instr_new(sample.data(), LOOP_START, SAMPLE_FRAMES - LOOP_START,
                                                 SAMPLE_FRAMES, 1));
  pull_frames<int16_t>(state, dsp_list_last(&list));
  dsp_list_dispose_all(&list);
}
BENCHMARK(BM_SampledInstrForwardLoop)->Arg(TICK_FRAMES)->Arg(1008);

void BM_SampledInstrBackwardsPingPong(benchmark::State& state) {
  const std::vector<int16_t> sample = noise(SAMPLE_FRAMES);
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, dsp_sampled_instr_new(sample.data(), LOOP_START, SAMPLE_FRAMES - LOOP_START,
                                                 SAMPLE_FRAMES, 2));
  send(&list, DSPTAG_BACKWARDS, 1);
  pull_frames<int16_t>(state, dsp_list_last(&list));
  dsp_list_dispose_all(&list);
}
BENCHMARK(BM_SampledInstrBackwardsPingPong)->Arg(TICK_FRAMES);

void BM_Resampler(benchmark::State& state) {
  const std::vector<int16_t> input = noise(SAMPLE_FRAMES);
  CopySource source = make_copy_source(input, false);
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, &source.node);
  dsp_list_add_tail(&list, dsp_resampler20_new());
  send(&list, DSPTAG_STEP, static_cast<int32_t>(state.range(1)));
  pull_frames<int16_t>(state, dsp_list_last(&list));
  dsp_list_dispose_all(&list);
}
// Steps are 16.16 fixed point: 0x10000 takes one input frame per output frame, STEP about 1.5, and
// 0x4000 a quarter, so four output frames span one input frame.
BENCHMARK(BM_Resampler)->Args({TICK_FRAMES, 0x10000})->Args({TICK_FRAMES, STEP})->Args({TICK_FRAMES, 0x4000});

void BM_Panoramizer(benchmark::State& state) {
  const std::vector<int16_t> input = noise(SAMPLE_FRAMES);
  int16_t table[128];
  generate_panoramizer_phase_table(table, MIX_RATE);
  CopySource source = make_copy_source(input, false);
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, &source.node);
  dsp_list_add_tail(&list, dsp_panoramizer_new(table));
  send(&list, DSPTAG_PAN, PAN);
  pull_frames<Frame16>(state, dsp_list_last(&list));
  dsp_list_dispose_all(&list);
}
BENCHMARK(BM_Panoramizer)->Arg(TICK_FRAMES)->Arg(4096);

void BM_Echo(benchmark::State& state) {
  const std::vector<int16_t> input = noise(SAMPLE_FRAMES);
  // The echo works on stereo frames, so here the noise ring is served as Frame16 pairs.
  CopySource source = make_copy_source(input, true);
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, &source.node);
  dsp_list_add_tail(&list, dsp_echo_new(MIX_RATE, 1));
  const DspTag tags[] = {{DSPTAG_ECHOFEEDBACK, 128}, {DSPTAG_ECHOMIX, 128}, {DSPTAG_ECHOCROSS, 255},
                         {DSPTAG_ECHODELAY, static_cast<int32_t>(state.range(1))}, {DSPTAG_DONE, 0}};
  dsp_list_set_attrs(&list, tags);
  pull_frames<Frame16>(state, dsp_list_last(&list));
  dsp_list_dispose_all(&list);
}
BENCHMARK(BM_Echo)->Args({TICK_FRAMES, 64})->Args({TICK_FRAMES, 4});

// One channel as the engine builds it: sampled instrument with a forward loop, resampler at a
// non-trivial step, panoramizer; then the fetch-instrument node, with or without an echo.
void BM_Chain(benchmark::State& state) {
  const bool with_echo = state.range(1) != 0;
  const std::vector<int16_t> sample = noise(SAMPLE_FRAMES);
  int16_t table[128];
  generate_panoramizer_phase_table(table, MIX_RATE);
  DspList instruments;
  dsp_list_init(&instruments);
  dsp_list_add_tail(&instruments, dsp_sampled_instr_new(sample.data(), LOOP_START,
                                                        SAMPLE_FRAMES - LOOP_START, SAMPLE_FRAMES, 1));
  dsp_list_add_tail(&instruments, dsp_resampler20_new());
  dsp_list_add_tail(&instruments, dsp_panoramizer_new(table));
  send(&instruments, DSPTAG_STEP, static_cast<int32_t>(STEP));
  send(&instruments, DSPTAG_PAN, PAN);
  DspList effects;
  dsp_list_init(&effects);
  // Joins the two lists: pulling the last effects node draws its audio through the instruments
  // list.
  dsp_list_add_tail(&effects, dsp_fetchinstr_new(&instruments));
  if (with_echo) dsp_list_add_tail(&effects, dsp_echo_new(MIX_RATE, 1));
  pull_frames<Frame16>(state, dsp_list_last(&effects));
  // Effects go first because their fetch node refers to the instruments list.
  dsp_list_dispose_all(&effects);
  dsp_list_dispose_all(&instruments);
}
BENCHMARK(BM_Chain)->ArgNames({"frames", "echo"})->Args({TICK_FRAMES, 0})->Args({TICK_FRAMES, 1});

}  // namespace
