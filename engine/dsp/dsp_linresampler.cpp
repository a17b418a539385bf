// Linear resampler node (placeholder until the node is written).
#include "engine/dsp/dsp.h"

DspNode* dsp_resampler20_new() { return nullptr; }
