// Panoramizer node (placeholder until the node is written).
#include "engine/dsp/dsp.h"

DspNode* dsp_panoramizer_new(const int16_t* /*phase_table*/) { return nullptr; }

void generate_panoramizer_phase_table(int16_t* table, uint32_t /*mix_rate*/) {
  for (int i = 0; i < 128; ++i) table[i] = 0;
}
