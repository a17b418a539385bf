// Fuzz target for the loader: the input is read from memory and loaded; a module that loads
// must hold every invariant the engine relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/loader.h"
#include "engine/pattern_rows.h"
#include "engine/module.h"

namespace {

// A cursor over the input: data moves forward as left shrinks, so their sum stays at the end of
// the input.
struct InputBytes {
  const uint8_t* data;  // the fuzzer's input
  std::size_t left;     // bytes not yet read
};

// Serves the loader's reads from the cursor. A request past the end is cut short, and 0 is
// returned once nothing is left; a negative count is taken as 0.
int32_t read_input(void* context, void* buffer, int32_t count) {
  auto* input = static_cast<InputBytes*>(context);
  const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::size_t got = wanted < input->left ? wanted : input->left;
  // An empty input may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (got != 0) std::memcpy(buffer, input->data, got);
  input->data += got;
  input->left -= got;
  return static_cast<int32_t>(got);
}

// Aborts so that the fuzzer records a broken invariant as a crash; unlike assert, it also works in
// builds with NDEBUG.
void require(bool holds) {
  if (!holds) std::abort();
}

// The bound is inclusive here and exclusive in entry_or_none: with a bound of 5, index 5 passes
// here but not there.
bool index_or_none(uint16_t index, uint16_t last) { return index == KV3_NONE || index <= last; }

bool entry_or_none(uint16_t index, uint16_t count) { return index == KV3_NONE || index < count; }

// Example: envelopes 0 and 2 both name instrument 1, which links to 2. Both pass, since 2 >= 0 and
// 2 >= 2; a link to 0 would fail for envelope 2.
bool linked_at_or_after(uint16_t link, int envelope) { return link != KV3_NONE && link >= envelope; }

void check_envelope(const KV3Envelope& e, uint16_t num_instruments) {
  require(e.last_point <= 31);
  // A loop has both ends or neither. It must span at least two points, while the two sustain
  // points below may coincide.
  require((e.loop_start == KV3_NONE) == (e.loop_end == KV3_NONE));
  if (e.loop_start != KV3_NONE) require(e.loop_start < e.loop_end && e.loop_end <= e.last_point);
  require(index_or_none(e.sustain_a, e.last_point) && index_or_none(e.sustain_b, e.last_point));
  if (e.sustain_a != KV3_NONE && e.sustain_b != KV3_NONE) require(e.sustain_a <= e.sustain_b);
  require(e.instrument == KV3_NONE || (e.instrument >= 1 && e.instrument <= num_instruments));
  // Points after the last one must be zero: with last_point 3, the check starts at point 4.
  for (int i = e.last_point + 1; i < KV3_ENVELOPE_POINTS; ++i) {
    require(e.points[i].position == 0 && e.points[i].value == 0);
  }
}

// Walks everything the module holds, so that a wrong size shows up as a bad access.
void check_module(const KV3Module& m) {
  require(m.version == 2 || m.version == 3);
  require(m.num_instruments >= 1 && m.num_instruments <= 255 && m.num_samples >= 1 && m.num_samples <= 255);
  require(m.num_songs >= 1 && m.num_songs <= 255 && m.num_patterns >= 1);
  require(m.num_channels >= 2 && m.num_channels <= 254 && m.num_channels % 2 == 0);
  unsigned sum = 0;
  for (int i = 0; i < m.num_samples; ++i) {
    const KV3Sample* s = m.samples[i];
    require(s != nullptr && s->length >= 0 && (s->length == 0) == (s->data == nullptr));
    for (int32_t f = 0; f < s->length; ++f) sum += static_cast<uint16_t>(s->data[f]);
  }
  for (int i = 0; i < m.num_instruments; ++i) {
    const KV3Instrument* in = m.instruments[i];
    require(in != nullptr && in->name != nullptr && in->type == 1 && in->sample_index < m.num_samples);
    require(in->base_rate >= 2000 && in->base_rate <= 192000);
    const int32_t length = m.samples[in->sample_index]->length;
    if ((in->flags & 3) == 0) {
      require(in->loop_start == 0 && in->loop_length == 0);
    } else {
      require(length > 0 && in->loop_length >= 1 &&
              uint64_t{in->loop_start} + in->loop_length <= static_cast<uint64_t>(length));
    }
    require(entry_or_none(in->volume_envelope, m.num_volume_envelopes));
    require(entry_or_none(in->panning_envelope, m.num_panning_envelopes));
    if (in->volume_envelope != KV3_NONE) require(m.volume_envelopes[in->volume_envelope].instrument == i + 1);
    if (in->panning_envelope != KV3_NONE) require(m.panning_envelopes[in->panning_envelope].instrument == i + 1);
  }
  for (int i = 0; i < m.num_songs; ++i) {
    const KV3Song* s = m.songs[i];
    require(s != nullptr && s->name != nullptr && s->num_orders >= 1);
    for (int k = 0; k < s->num_orders; ++k) require(s->orders[k] < m.num_patterns);
  }
  for (int i = 0; i < m.num_patterns; ++i) {
    const KV3Pattern* p = m.patterns[i];
    require(p != nullptr && p->num_rows >= 1);
    // Stored rows lie inside the pattern; each row's entries are non-empty, in rising channel
    // order, below the channel count, and the row starts never fall.
    require(p->stored_rows <= p->num_rows);
    require((p->stored_rows == 0) == (p->row_starts == nullptr));
    for (uint32_t r = 0; r < p->stored_rows; ++r) {
      require(p->row_starts[r] <= p->row_starts[r + 1]);
      const KV3RowCells row = kv3::pattern_row(p, r);
      int previous = -1;
      for (const KV3CellEntry* e = row.begin; e != row.end; ++e) {
        require(e->channel < m.num_channels && e->channel > previous && e->cell.reserved == 0);
        const KV3Cell& c = e->cell;
        require((c.note | c.octave | c.instrument | c.effect1 | c.param1 | c.effect2 | c.param2) != 0);
        previous = e->channel;
        sum += c.note;
      }
    }
  }
  for (int j = 0; j < m.num_volume_envelopes; ++j) {
    const KV3Envelope& e = m.volume_envelopes[j];
    check_envelope(e, m.num_instruments);
    // An attached envelope is its instrument's, or a later one of the same kind is.
    if (e.instrument != KV3_NONE) require(linked_at_or_after(m.instruments[e.instrument - 1]->volume_envelope, j));
  }
  for (int j = 0; j < m.num_panning_envelopes; ++j) {
    const KV3Envelope& e = m.panning_envelopes[j];
    check_envelope(e, m.num_instruments);
    if (e.instrument != KV3_NONE) require(linked_at_or_after(m.instruments[e.instrument - 1]->panning_envelope, j));
  }
  for (int c = 0; c < m.num_channels; ++c) require((m.channel_echo[c] & ~1u) == 0);
  if (m.name != nullptr) sum += static_cast<unsigned char>(m.name[0]);
  volatile unsigned sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  InputBytes input{data, size};
  const KV3Reader reader{&input, read_input};
  int32_t error = 0;
  KV3Module* module = KV3_LoadFrom(&reader, &error);
  if (module != nullptr) {
    check_module(*module);
  } else {
    // A refused load must also set an error within the known range; the initial 0 does not stand
    // for a reason.
    require(error >= KV3_ERROR_MEMORY && error <= KV3_ERROR_TOO_LARGE);
  }
  KV3_Unload(module);
  return 0;
}
