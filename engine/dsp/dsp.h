// The DSP node protocol. Sound is pulled: the mixer asks the last node of a channel's effect
// chain for frames, and every node fills its request by asking the node before it in its
// list (the sampled instrument reads sample data; the fetch-instrument node asks the last node
// of the instrument chain). Control is pushed: the engine broadcasts DspTag lists to a whole
// chain and each node takes the tags it knows. Nodes are created at note starts and by echo
// commands; nothing allocates inside process. Every node begins with a DspNode header whose
// five operations are called in this order of slots and only through them.
#pragma once

#include <cstdint>

// One output frame (and one frame of the engine's scratch buffer): left then right.
struct Frame16 {
  int16_t left;
  int16_t right;
};

// One accumulator frame of the mixer.
struct Frame32 {
  int32_t left;
  int32_t right;
};

// Node type ids.
constexpr uint32_t DSPTYPE_SAMPLED_INSTR = 1;
constexpr uint32_t DSPTYPE_RESAMPLER = 2;
constexpr uint32_t DSPTYPE_PANORAMIZER = 3;
constexpr uint32_t DSPTYPE_ECHO = 4;
constexpr uint32_t DSPTYPE_FETCHINSTR = 5;

// Attribute tags.
constexpr uint32_t DSPTAG_DONE = 0;           // ends every list; its param is not read
constexpr uint32_t DSPTAG_STEP = 1;           // resampler step, unsigned 16.16
constexpr uint32_t DSPTAG_POSITION = 2;       // play position in frames (from the end backwards)
constexpr uint32_t DSPTAG_LOOPTYPE = 3;       // 0 none, 1 forward, other ping-pong
constexpr uint32_t DSPTAG_LOOPSTART = 4;      // first loop frame
constexpr uint32_t DSPTAG_LOOPEND = 5;        // last loop frame, inclusive
constexpr uint32_t DSPTAG_BACKWARDS = 6;      // nonzero: play backwards
constexpr uint32_t DSPTAG_LOOPCLAMP = 7;      // nonzero: move the position into the loop
constexpr uint32_t DSPTAG_PAN = 10;           // -128 (left) .. 128 (right)
constexpr uint32_t DSPTAG_ECHODELAY = 11;     // 0..255, units of 2 ms
constexpr uint32_t DSPTAG_ECHOFEEDBACK = 12;  // 0..255
constexpr uint32_t DSPTAG_ECHOMIX = 13;       // 0..255
constexpr uint32_t DSPTAG_ECHOCROSS = 14;     // 0..255
constexpr uint32_t DSPTAG_ECHOKIND = 15;      // query only: echo kind 1 or 2

struct DspTag {
  uint32_t tag;   // which attribute; DSPTAG_DONE ends the list
  int32_t param;  // its value
};

struct DspNode {
  DspNode* succ;  // next node; the list's tail sentinel after the last node
  DspNode* pred;  // previous node; the list's head sentinel before the first node
  // Writes exactly `frames` items (int16_t mono or Frame16 stereo, by kind) into `buffer`;
  // returns 1 while the sound feeding this node goes on, 0 once it has ended.
  int32_t (*process)(DspNode* node, void* buffer, int32_t frames);
  // Releases the node's buffers, then the node. Does not unlink it.
  void (*dispose)(DspNode* node);
  // Applies the tags the node takes, in list order, up to DSPTAG_DONE.
  void (*set_attrs)(DspNode* node, const DspTag* tags);
  // 1 and *out set when the node answers `tag`; 0 and *out untouched otherwise.
  int32_t (*get_attr)(DspNode* node, uint32_t tag, int32_t* out);
  // Forgets the sound history of the chain up to this node (note start).
  void (*reset)(DspNode* node);
  uint32_t node_type;  // DSPTYPE_*
};

// A doubly linked list of nodes with two sentinel nodes inside the header:
// a node is real exactly when its succ is not null; a walk starts at dsp_list_first;
// a node's predecessor is real exactly when pred->pred is not null.
// The header must not move once initialised (the nodes point into it).
struct DspList {
  DspNode head;  // head sentinel: head.succ is the first node; head.pred is always null
  DspNode tail;  // tail sentinel: tail.succ is always null; tail.pred is the last node
};

// The first node, or the tail sentinel when the list is empty.
inline DspNode* dsp_list_first(DspList* list) { return list->head.succ; }
// The last node, or the head sentinel when the list is empty.
inline DspNode* dsp_list_last(DspList* list) { return list->tail.pred; }
inline bool dsp_list_empty(const DspList* list) { return list->head.succ->succ == nullptr; }

// Makes the list empty.
void dsp_list_init(DspList* list);
// Appends an unlinked node at the end.
void dsp_list_add_tail(DspList* list, DspNode* node);
// Unlinks a node from whatever list it is in (first and last alike).
void dsp_list_remove(DspNode* node);
// Takes the nodes off the front one by one and disposes of each.
void dsp_list_dispose_all(DspList* list);
// Sends the same tag list to every real node, first to last.
void dsp_list_set_attrs(DspList* list, const DspTag* tags);
// Asks every node first to last; the first that answers decides. 1 with *out set, or 0.
int32_t dsp_list_get_attr(DspList* list, uint32_t tag, int32_t* out);

// Constructors: a new unlinked node (succ and pred null), or null when memory is exhausted.

// Pulls the last node of `instr_chain` (not owned); answers and takes no tags.
DspNode* dsp_fetchinstr_new(DspList* instr_chain);

// Plays `length` frames of `data` (owned by the module) with loop type 0 none, 1 forward,
// other ping-pong over frames loop_start .. loop_start + loop_length - 1.
DspNode* dsp_sampled_instr_new(const int16_t* data, int32_t loop_start, int32_t loop_length,
                               int32_t length, int32_t loop_type);

struct KV3Kernels;

// Linear interpolation at a 16.16 step (DSPTAG_STEP), mono to mono, with the fastest kernels
// of this processor, or with `kernels` (a constant table, see kernels.h).
DspNode* dsp_resampler20_new();
DspNode* dsp_resampler20_new_with(const KV3Kernels* kernels);

// Mono to Frame16 with a pan-dependent delay of one side from `phase_table` (128 entries,
// owned by the engine).
DspNode* dsp_panoramizer_new(const int16_t* phase_table);

namespace kv3 {
// Fills the 128-entry panoramizer delay table for a mixing rate in Hz.
void generate_panoramizer_phase_table(int16_t* table, uint32_t mix_rate);
}  // namespace kv3

// Stereo feedback echo of kind 1 (shared parameters) or 2 (the channel's own), with the
// fastest kernels of this processor, or with `kernels`.
DspNode* dsp_echo_new(uint32_t mix_rate, int32_t kind);
DspNode* dsp_echo_new_with(uint32_t mix_rate, int32_t kind, const KV3Kernels* kernels);
