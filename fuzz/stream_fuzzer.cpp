// Fuzz target for the whole plugin path: the input is a small request plan followed by a
// module file, which is served as a memory file through the substitute host and played the
// way a host plays it (OpenStream, requests, a rewind that must repeat itself, CloseStream).
//
// Input layout:
//   byte 0      options: bit 0 host 6 with an open attribute string (else host 5, plain
//               opens); bits 1-2 requests before the rewind minus one (1..4); bit 3 an
//               early SeekStream(0) before anything is played, which must change nothing
//   bytes 1-8   eight request codes (stream_request_frames below)
//   bytes 9-    the module file
// Inputs of fewer than 9 bytes are served whole as the module with a default plan.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/substitute_host.h"
#include "plugin/orvanta.h"

namespace {

constexpr const char* kInputPath = "stream-input.kvt";
constexpr std::size_t kPlanBytes = 9;
constexpr int kRequests = 8;
// Frames a whole input may ask for, the repeat after the rewind included: about 4.5 s of
// audio, enough to cross many rows and a few 44100-frame chunks while a normal module stays
// well under a second per input even with the sanitizers.
constexpr uint32_t kFrameBudget = 196608;
constexpr uint8_t kDefaultPlan[kPlanBytes] = {0x02, 0x20, 0x62, 0x80, 0x45, 0xC3, 0x23, 0xE1, 0x01};

void require(bool holds) {
  if (!holds) std::abort();
}

// A request size from one code: the top three bits pick a size class, the low five bits
// move within it.
uint32_t stream_request_frames(uint8_t code) {
  const uint32_t low = code & 31u;
  switch (code >> 5) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2 + low;                // small: 2..33
    case 3: return 4096;
    case 4: return 44100 - 16 + low;       // around the engine's 44100-frame chunk
    case 5: return 65536 - low;            // the largest: 65505..65536
    case 6: return 882 - 16 + low;         // about one tick at tempo 125
    default: return (low + 1) * 2047;      // medium: 2047..65504
  }
}

// Asks the stream for `frames` frames into a buffer of exactly that size, so a write past
// the request is a bad access. The stream is 4 hours long: every request is served whole.
std::vector<uint8_t> request(void* stream, uint32_t frames) {
  std::vector<uint8_t> buffer(std::size_t{frames} * 4);
  SampleRequest r{};
  r.buffer = buffer.data();
  r.wanted = frames;
  r.delivered = 0xDEADBEEF;
  r.end = 0xDEADBEEF;
  require(StreamSamples(stream, &r) == 0);
  require(r.delivered == frames && r.end == 0);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool host_ready = [] {
    PluginInfo info{};
    info.host_version = 6;
    InitPlugin(&info, host_service_table(6));
    return true;
  }();
  (void)host_ready;

  const uint8_t* plan = kDefaultPlan;
  const uint8_t* module = data;
  std::size_t module_size = size;
  if (size >= kPlanBytes) {
    plan = data;
    module = data + kPlanBytes;
    module_size = size - kPlanBytes;
  }
  const uint8_t options = plan[0];
  const int before_rewind = 1 + ((options >> 1) & 3);
  uint32_t frames[kRequests];
  uint32_t budget = kFrameBudget;
  for (int i = 0; i < kRequests; ++i) {
    // The requests before the rewind are played twice.
    const uint32_t plays = i < before_rewind ? 2 : 1;
    frames[i] = std::min(stream_request_frames(plan[1 + i]), budget / plays);
    budget -= frames[i] * plays;
  }

  host_service_table((options & 1) != 0 ? 6 : 5);
  host_add_memory_file(kInputPath, module, module_size);
  const int handles_before = host_record().open_handles;

  StreamFormat format{};
  format.flags = 0x80;
  format.open_attr = (options & 1) != 0 ? "fuzz" : nullptr;
  void* stream = OpenStream(kInputPath, &format);
  require(host_record().open_handles == handles_before);
  if (stream == nullptr) {
    host_remove_memory_files();
    return 0;
  }
  require(format.length == 635040000 && format.channels == 2 && format.bits == 16);
  require(format.frequency == 44100 && format.flags == 0x83 && format.reserved20 == 0);
  if ((options & 8) != 0) SeekStream(stream, 0);

  // What the host heard before the rewind, request by request.
  std::vector<std::vector<uint8_t>> heard;
  for (int i = 0; i < before_rewind; ++i) heard.push_back(request(stream, frames[i]));

  // A rewind restarts the song with a fresh engine: the same requests give the same bytes.
  SeekStream(stream, 0);
  require(host_record().open_handles == handles_before);
  for (int i = 0; i < before_rewind; ++i) {
    const std::vector<uint8_t> again = request(stream, frames[i]);
    require(again.size() == heard[i].size() &&
            (again.empty() || std::memcmp(again.data(), heard[i].data(), again.size()) == 0));
  }
  // Any other position is ignored; the stream plays on.
  SeekStream(stream, 44100);
  for (int i = before_rewind; i < kRequests; ++i) request(stream, frames[i]);

  CloseStream(stream);
  require(host_record().open_handles == handles_before);
  host_remove_memory_files();
  return 0;
}
