// Speed of the hot loops in each form (plain, SSE2, AVX2), and of whole renders in each form
// as the channel count grows from 2 to 254, with and without an echo on every channel: the
// cost per channel-frame stays flat when the mixing is linear in channels.
//   ns_per_frame          kernels: CPU time per frame processed
//   ns_per_channel_frame  renders: CPU time per output frame and module channel
//   times_real_time       renders: seconds of audio per second of CPU time
// Form argument: 0 plain, 1 sse2, 2 avx2 (skipped where the processor lacks it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "bench/bench_modules.h"
#include "engine/dsp/kernels.h"
#include "engine/loader.h"
#include "engine/player.h"
#include "module_factory/stress_modules.h"

using namespace writer;

namespace {

// Times the mixing kernels one by one on fixed noise, then whole engine renders, with one kernel
// form per case. Each benchmark looks up its form from argument 0 and leaves early when there is
// none; otherwise it builds its buffers, reads the thread's CPU clock, runs the timed loop and
// turns the clock difference into counters. The render cases write a module in memory, load it
// through a reader callback and hand the chosen form to the engine. The functions at the end
// supply the arguments, whose order must match the state.range indexes.
constexpr uint32_t MIX_RATE_HZ = 44100;
constexpr uint32_t REQUEST_FRAMES = 4096;
constexpr uint32_t RENDER_SECONDS = 10;
constexpr int32_t KERNEL_FRAMES = 1008;  // one refill's worth of resampler output

// Any index other than 0 and 1 selects AVX2. The result can be null, which form_or_skip turns into
// a skipped case.
const KV3Kernels* form_of(int64_t index) {
  switch (index) {
    case 0:
      return kv3::kernels_plain();
    case 1:
      return kv3::kernels_sse2();
    default:
      return kv3::kernels_avx2();
  }
}

// On null the case is already marked as skipped, but this call cannot leave the benchmark itself,
// so the caller must return before it uses the form.
const KV3Kernels* form_or_skip(benchmark::State& state) {
  const KV3Kernels* form = form_of(state.range(0));
  if (form == nullptr) state.SkipWithError("this processor lacks the form");
  return form;
}

// Counts the CPU time of the calling thread only: time spent waiting does not show in the
// counters.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The fixed seed gives each form the same input, so their timings can be compared. A remainder of
// 0 to 65535 less 32768 covers the whole int16_t range.
std::vector<int16_t> noise(std::size_t count) {
  std::mt19937 rng(7);
  std::vector<int16_t> values(count);
  for (auto& value : values) value = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
  return values;
}

// Call it after the timed loop, when state.iterations() is final, with cpu_start read just before
// the loop so that setup is not counted. For example, 1000 iterations of 1024 frames in 0.001024 s
// give 1 ns per frame.
void set_frame_rate(benchmark::State& state, double cpu_start, int64_t frames_per_iteration) {
  const double frames =
      static_cast<double>(frames_per_iteration) * static_cast<double>(state.iterations());
  state.counters["ns_per_frame"] = (thread_cpu_seconds() - cpu_start) * 1e9 / frames;
}

// Interpolation over one refill at a step (16.16) given by the second argument.
void BM_Interpolate(benchmark::State& state) {
  const KV3Kernels* form = form_or_skip(state);
  if (form == nullptr) return;
  const std::vector<int16_t> window = noise(1016);
  std::vector<int16_t> out(KERNEL_FRAMES);
  const auto step = static_cast<uint32_t>(state.range(1));
  // Rounds 1008 / step up, the number of outputs whose positions, counted from 0, stay below 1008.
  // Step 0x30000 (3.0) gives 336 and 0x1C000 (1.75) gives 576, while 0x3000 (0.1875) gives 5376,
  // which the next line cuts to the 1008 frames that out holds.
  const uint32_t count = ((1008u << 16) - 1) / step + 1;
  const int32_t frames = count < static_cast<uint32_t>(KERNEL_FRAMES) ? static_cast<int32_t>(count)
                                                                     : KERNEL_FRAMES;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    form->interpolate(window.data(), 0x1234, step, out.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
  set_frame_rate(state, cpu_start, frames);
}

void BM_Accumulate(benchmark::State& state) {
  const KV3Kernels* form = form_or_skip(state);
  if (form == nullptr) return;
  const std::vector<int16_t> samples = noise(2 * 1024);
  std::vector<Frame16> frames(1024);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = Frame16{samples[2 * i], samples[2 * i + 1]};
  std::vector<Frame32> accum(1024);
  FrameExtremes seen{};
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    form->accumulate(accum.data(), frames.data(), 1024, 0x2D41, 0x1000, &seen);
    benchmark::DoNotOptimize(accum.data());
  }
  set_frame_rate(state, cpu_start, 1024);
}

void BM_AccumulateSides(benchmark::State& state) {
  const KV3Kernels* form = form_or_skip(state);
  if (form == nullptr) return;
  const std::vector<int16_t> samples = noise(1100);
  std::vector<Frame32> accum(1024);
  FrameExtremes seen{};
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    // Both sides come from the one noise buffer, 14 samples apart, so they differ. 1024 samples
    // from offset 64 end at 1088, inside the 1100.
    form->accumulate_sides(accum.data(), samples.data() + 64, samples.data() + 50, 1024, 0x2D41,
                           0x1000, &seen);
    benchmark::DoNotOptimize(accum.data());
  }
  set_frame_rate(state, cpu_start, 1024);
}

void BM_Convert(benchmark::State& state) {
  const KV3Kernels* form = form_or_skip(state);
  if (form == nullptr) return;
  const std::vector<int16_t> samples = noise(2 * 1024);
  std::vector<Frame32> accum(1024);
  // Samples times 5 reach -163840, well past the limit of 58254 that the call below passes
  // (0x7fffffff / 0x9000, the largest value whose product with 0x9000 still fits in 32 bits). The
  // input therefore has values on both sides of that limit.
  for (std::size_t i = 0; i < accum.size(); ++i) accum[i] = Frame32{samples[2 * i] * 5, samples[2 * i + 1] * 5};
  std::vector<Frame16> out(1024);
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    form->convert(out.data(), accum.data(), 1024, 0x9000, 0x7fffffff / 0x9000);
    benchmark::DoNotOptimize(out.data());
  }
  set_frame_rate(state, cpu_start, 1024);
}

// The echo with the accumulation, second argument 1: weights within 16 bits (the node's
// construction values), 0: weights split into bytes (feedback 200, mix 100, cross 30).
void BM_EchoAccumulate(benchmark::State& state) {
  const KV3Kernels* form = form_or_skip(state);
  if (form == nullptr) return;
  // In the first set the largest weight is 32640, within int16_t. In the second, -226 * 200 is
  // -45200, which does not fit; its 156, 56 and 226 are 256 less the mix, feedback and cross
  // values.
  const EchoWeights weights = state.range(1) != 0
                                  ? EchoWeights{128, 128, 32640, 32640, 128, 128}
                                  : EchoWeights{100, 156, 30 * 200, 56 * 30, -226 * 200, 226 * 56};
  const std::vector<int16_t> samples = noise(4 * 1024);
  std::vector<Frame16> in(1024);
  std::vector<Frame16> ring(2048);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = Frame16{samples[2 * i], samples[2 * i + 1]};
  for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = Frame16{samples[i], samples[i + 7]};
  std::vector<Frame32> accum(1024);
  FrameExtremes seen{};
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    form->echo_accumulate(&weights, in.data(), ring.data(), ring.data() + 1024, accum.data(), 1024,
                          0x2D41, 0x1000, &seen);
    benchmark::DoNotOptimize(accum.data());
  }
  set_frame_rate(state, cpu_start, 1024);
}

KV3Module* looped_module_loaded(uint16_t num_channels, bool echoes) {
  return bench::load_bytes(write_module(looped_module(num_channels, echoes)), "looped.kvt");
}

// Arguments: form, channels, echo on every channel (0 or 1).
void BM_RenderChannels(benchmark::State& state) {
  const KV3Kernels* form = form_or_skip(state);
  if (form == nullptr) return;
  KV3Module* module = looped_module_loaded(static_cast<uint16_t>(state.range(1)), state.range(2) != 0);
  if (module == nullptr) {
    state.SkipWithError("module did not load");
    return;
  }
  std::vector<Frame16> out(REQUEST_FRAMES);
  uint64_t frames = 0;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    KV3Engine* engine = KV3_NewEngineWith(module, MIX_RATE_HZ, REQUEST_FRAMES, nullptr, form);
    for (uint32_t rendered = 0; rendered < RENDER_SECONDS * MIX_RATE_HZ;) {
      rendered += KV3_Mix(engine, REQUEST_FRAMES, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    KV3_DisposeEngine(engine);
    frames += RENDER_SECONDS * MIX_RATE_HZ;
  }
  const double cpu_seconds = thread_cpu_seconds() - cpu_start;
  state.counters["times_real_time"] = static_cast<double>(frames) / MIX_RATE_HZ / cpu_seconds;
  state.counters["ns_per_channel_frame"] =
      cpu_seconds * 1e9 / (static_cast<double>(frames) * static_cast<double>(module->num_channels));
  KV3_Unload(module);
}

void forms(benchmark::internal::Benchmark* b) {
  b->ArgName("form");
  for (int64_t form = 0; form <= 2; ++form) b->Arg(form);
}

// The steps are 0.1875, 0.75, 1, 1.75 and 3 in 16.16, so they cover reading slower than, at and
// faster than the source rate.
void forms_and_steps(benchmark::internal::Benchmark* b) {
  b->ArgNames({"form", "step"});
  for (int64_t form = 0; form <= 2; ++form) {
    for (const int64_t step : {0x3000, 0xC000, 0x10000, 0x1C000, 0x30000}) b->Args({form, step});
  }
}

void forms_and_weights(benchmark::internal::Benchmark* b) {
  b->ArgNames({"form", "weights16"});
  for (int64_t form = 0; form <= 2; ++form) {
    for (const int64_t fit : {1, 0}) b->Args({form, fit});
  }
}

// Gives 3 * 2 * 5 = 30 cases; Args lists channels before echo, as BM_RenderChannels reads them,
// although the loops nest the other way.
void forms_and_channels(benchmark::internal::Benchmark* b) {
  b->ArgNames({"form", "channels", "echo"});
  for (int64_t form = 0; form <= 2; ++form) {
    for (const int64_t echo : {0, 1}) {
      for (const int64_t channels : {2, 8, 32, 128, 254}) b->Args({form, channels, echo});
    }
  }
}

}  // namespace

BENCHMARK(BM_Interpolate)->Apply(forms_and_steps);
BENCHMARK(BM_Accumulate)->Apply(forms);
BENCHMARK(BM_AccumulateSides)->Apply(forms);
BENCHMARK(BM_Convert)->Apply(forms);
BENCHMARK(BM_EchoAccumulate)->Apply(forms_and_weights);
BENCHMARK(BM_RenderChannels)->Apply(forms_and_channels)->Unit(benchmark::kMillisecond);
