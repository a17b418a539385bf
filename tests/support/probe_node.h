// The tests' one stand-in node. Configured by its fields, it serves scripted frames or a
// constant frame, returns a chosen result, and records what is done to it: pulls, tags, resets,
// queries and disposal, into its own fields or into a shared journal.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/alloc.h"
#include "engine/dsp/dsp.h"
#include "engine/player.h"

// A spread of values over the whole 16-bit range, so that interpolation and weights are
// exercised at full scale; frame i of every scripted input.
inline int16_t noise_sample(int64_t i) {
  return static_cast<int16_t>(static_cast<uint32_t>(static_cast<uint64_t>(i) * 2654435761u) >> 16);
}

// What a scripted probe serves, and what it saw.
struct SourceLog {
  std::function<int16_t(int64_t)> left = noise_sample;  // frame i (the mono sample, or left)
  std::function<int16_t(int64_t)> right = [](int64_t i) { return noise_sample(i + 7777); };
  int64_t end = std::numeric_limits<int64_t>::max();  // frames of sound; then silence, result 0
  int64_t served = 0;                                  // frames served so far
  std::vector<int32_t> pulls;                          // frame count of every process call
  int32_t resets = 0;                                  // reset calls
  int32_t attr_calls = 0;                              // set_attrs calls
};

struct ProbeNode {
  DspNode node;                        // header; first member, so a DspNode* is a ProbeNode*
  // What process does.
  SourceLog* log;                      // serves the log's frames and returns 1 until its end; or null
  bool stereo;                         // the log's frames as Frame16, else as int16_t mono
  bool writes_frame;                   // without a log: writes `frame` into every Frame16 asked for
  Frame16 frame;                       // the constant frame
  int32_t result;                      // process result without a log
  // What the probe records.
  std::vector<int32_t>* requests;      // frame count of every process call, or null
  const KV3Engine* engine;             // with call_ends: the engine whose tick_left is watched
  std::vector<uint64_t>* call_ends;    // frames rendered when a pull stopped inside a tick
  uint64_t rendered;                   // frames pulled so far (counted with call_ends)
  int32_t step;                        // last DSPTAG_STEP, -1 before any
  int32_t pan;                         // last DSPTAG_PAN, -999 before any
  int32_t position;                    // last DSPTAG_POSITION, -1 before any
  int32_t backwards;                   // last DSPTAG_BACKWARDS, -1 before any
  int32_t step_count;                  // DSPTAG_STEP tags received
  int32_t resets;                      // reset calls
  int32_t* disposed;                   // incremented by dispose, or null
  bool owned;                          // dispose releases the node with kv3::free
  std::vector<std::string>* journal;   // "<name> tags N", "<name> asked", "<name> disposed ...", or null
  char name;                           // the probe's name in the journal
  uint32_t answers_tag;                // tag that get_attr answers with `name`, 0 none
  const DspList* list;                 // list checked at dispose time, or null
};

inline ProbeNode* as_probe(DspNode* node) { return reinterpret_cast<ProbeNode*>(node); }

inline void probe_journal(ProbeNode* probe, const std::string& what) {
  if (probe->journal != nullptr) probe->journal->push_back(std::string(1, probe->name) + what);
}

inline int32_t probe_process(DspNode* node, void* buffer, int32_t frames) {
  ProbeNode* probe = as_probe(node);
  if (probe->requests != nullptr) probe->requests->push_back(frames);
  int32_t result = probe->result;
  if (SourceLog* log = probe->log) {
    log->pulls.push_back(frames);
    for (int32_t i = 0; i < frames; ++i) {
      const int64_t frame = log->served + i;
      const bool sounding = frame < log->end;
      const int16_t left = sounding ? log->left(frame) : 0;
      const int16_t right = sounding ? log->right(frame) : 0;
      if (probe->stereo) {
        static_cast<Frame16*>(buffer)[i] = Frame16{left, right};
      } else {
        static_cast<int16_t*>(buffer)[i] = left;
      }
    }
    log->served += frames;
    result = log->served <= log->end ? 1 : 0;
  } else if (probe->writes_frame) {
    for (int32_t i = 0; i < frames; ++i) static_cast<Frame16*>(buffer)[i] = probe->frame;
  }
  if (probe->call_ends != nullptr) {
    // While the channels render, tick_left still holds the frames left in the tick.
    probe->rendered += static_cast<uint64_t>(frames);
    if (frames < probe->engine->tick_left) probe->call_ends->push_back(probe->rendered);
  }
  return result;
}

inline void probe_dispose(DspNode* node) {
  ProbeNode* probe = as_probe(node);
  if (probe->journal != nullptr) {
    // Disposal happens after the node was taken off the front of its list.
    const DspList* list = probe->list;
    const bool unlinked = list == nullptr || (list->head.succ != node && node->succ->pred == &list->head);
    probe_journal(probe, unlinked ? " disposed unlinked" : " disposed linked");
  }
  if (probe->disposed != nullptr) ++*probe->disposed;
  if (probe->owned) kv3::free(probe);
}

inline void probe_set_attrs(DspNode* node, const DspTag* tags) {
  ProbeNode* probe = as_probe(node);
  if (probe->log != nullptr) ++probe->log->attr_calls;
  probe_journal(probe, " tags " + std::to_string(tags[0].tag));
  for (; tags->tag != DSPTAG_DONE; ++tags) {
    if (tags->tag == DSPTAG_STEP) {
      probe->step = tags->param;
      ++probe->step_count;
    }
    if (tags->tag == DSPTAG_PAN) probe->pan = tags->param;
    if (tags->tag == DSPTAG_POSITION) probe->position = tags->param;
    if (tags->tag == DSPTAG_BACKWARDS) probe->backwards = tags->param;
  }
}

inline int32_t probe_get_attr(DspNode* node, uint32_t tag, int32_t* out) {
  ProbeNode* probe = as_probe(node);
  probe_journal(probe, " asked");
  if (probe->answers_tag == 0 || probe->answers_tag != tag) return 0;
  *out = probe->name;
  return 1;
}

inline void probe_reset(DspNode* node) {
  ProbeNode* probe = as_probe(node);
  ++probe->resets;
  if (probe->log != nullptr) ++probe->log->resets;
}

// A silent probe that returns 1 from process and has seen nothing yet.
inline ProbeNode probe_node() {
  ProbeNode probe{};
  probe.node.process = probe_process;
  probe.node.dispose = probe_dispose;
  probe.node.set_attrs = probe_set_attrs;
  probe.node.get_attr = probe_get_attr;
  probe.node.reset = probe_reset;
  probe.result = 1;
  probe.step = -1;
  probe.pan = -999;
  probe.position = -1;
  probe.backwards = -1;
  return probe;
}

// A probe on the engine's allocator that its list disposes of, like a real node.
inline ProbeNode* new_probe_node() {
  auto* probe = kv3::alloc_array<ProbeNode>(1);
  if (probe == nullptr) return nullptr;
  *probe = probe_node();
  probe->owned = true;
  return probe;
}

// A probe serving the frames of `log`, mono or stereo.
inline ProbeNode scripted_probe(SourceLog* log, bool stereo) {
  ProbeNode probe = probe_node();
  probe.log = log;
  probe.stereo = stereo;
  return probe;
}
