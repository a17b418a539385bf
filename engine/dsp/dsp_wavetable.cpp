// Sampled-instrument node (placeholder until the node is written).
#include "engine/dsp/dsp.h"

DspNode* dsp_sampled_instr_new(const int16_t* /*data*/, int32_t /*loop_start*/,
                               int32_t /*loop_length*/, int32_t /*length*/, int32_t /*loop_type*/) {
  return nullptr;
}
