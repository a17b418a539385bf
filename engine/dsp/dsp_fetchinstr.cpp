// Fetch-instrument node: the first node of every effect chain; it pulls the last node of the
// channel's instrument chain, which it does not own.
#include "engine/alloc.h"
#include "engine/dsp/dsp.h"

namespace {

struct FetchInstrNode {
  DspNode node;     // common header, first
  DspList* source;  // the channel's instrument chain; not owned
};

FetchInstrNode* as_fetch(DspNode* node) { return reinterpret_cast<FetchInstrNode*>(node); }

int32_t fetchinstr_process(DspNode* node, void* buffer, int32_t frames) {
  DspNode* last = dsp_list_last(as_fetch(node)->source);
  return last->process(last, buffer, frames);
}

void fetchinstr_dispose(DspNode* node) { kv3::free(node); }

void fetchinstr_set_attrs(DspNode* /*node*/, const DspTag* /*tags*/) {}

int32_t fetchinstr_get_attr(DspNode* /*node*/, uint32_t /*tag*/, int32_t* /*out*/) { return 0; }

void fetchinstr_reset(DspNode* node) {
  DspNode* last = dsp_list_last(as_fetch(node)->source);
  last->reset(last);
}

}  // namespace

DspNode* dsp_fetchinstr_new(DspList* instr_chain) {
  auto* fetch = kv3::alloc_array<FetchInstrNode>(1);
  if (fetch == nullptr) return nullptr;
  fetch->node.process = fetchinstr_process;
  fetch->node.dispose = fetchinstr_dispose;
  fetch->node.set_attrs = fetchinstr_set_attrs;
  fetch->node.get_attr = fetchinstr_get_attr;
  fetch->node.reset = fetchinstr_reset;
  fetch->node.node_type = DSPTYPE_FETCHINSTR;
  fetch->source = instr_chain;
  return &fetch->node;
}
