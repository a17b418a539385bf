// Echo node (placeholder until the node is written).
#include "engine/dsp/dsp.h"

DspNode* dsp_echo_new(uint32_t /*mix_rate*/, int32_t /*kind*/) { return nullptr; }
