// Helpers of the node tests: a source node that serves known frames and records how it is
// pulled, a list that disposes of its nodes, and pulls into vectors.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <vector>

#include "engine/dsp/dsp.h"

inline bool operator==(Frame16 a, Frame16 b) { return a.left == b.left && a.right == b.right; }

inline void PrintTo(Frame16 frame, std::ostream* os) {
  *os << "(" << frame.left << ", " << frame.right << ")";
}

// A spread of values over the whole 16-bit range, so that interpolation and weights are
// exercised at full scale; frame i of every test input.
inline int16_t noise_sample(int64_t i) {
  return static_cast<int16_t>(static_cast<uint32_t>(static_cast<uint64_t>(i) * 2654435761u) >> 16);
}

// What a test source serves, and what it saw.
struct SourceLog {
  std::function<int16_t(int64_t)> left = noise_sample;  // frame i (the mono sample, or left)
  std::function<int16_t(int64_t)> right = [](int64_t i) { return noise_sample(i + 7777); };
  int64_t end = std::numeric_limits<int64_t>::max();  // frames of sound; then silence, result 0
  int64_t served = 0;                                  // frames served so far
  std::vector<int32_t> pulls;                          // frame count of every process call
  int32_t resets = 0;                                  // reset calls
  int32_t attr_calls = 0;                              // set_attrs calls
};

// A node that serves frames from a SourceLog; mono (int16_t) or stereo (Frame16). Its dispose
// does nothing, so it can sit in a TestList next to real nodes.
struct TestSource {
  DspNode node;
  SourceLog* log;
  bool stereo;
};

inline TestSource* as_test_source(DspNode* node) { return reinterpret_cast<TestSource*>(node); }

inline int32_t test_source_process(DspNode* node, void* buffer, int32_t frames) {
  TestSource* source = as_test_source(node);
  SourceLog* log = source->log;
  log->pulls.push_back(frames);
  for (int32_t i = 0; i < frames; ++i) {
    const int64_t frame = log->served + i;
    const bool sounding = frame < log->end;
    const int16_t left = sounding ? log->left(frame) : 0;
    const int16_t right = sounding ? log->right(frame) : 0;
    if (source->stereo) {
      static_cast<Frame16*>(buffer)[i] = Frame16{left, right};
    } else {
      static_cast<int16_t*>(buffer)[i] = left;
    }
  }
  log->served += frames;
  return log->served <= log->end ? 1 : 0;
}

inline TestSource make_test_source(SourceLog* log, bool stereo) {
  TestSource source{};
  source.node.process = test_source_process;
  source.node.dispose = [](DspNode*) {};
  source.node.set_attrs = [](DspNode* node, const DspTag*) { ++as_test_source(node)->log->attr_calls; };
  source.node.get_attr = [](DspNode*, uint32_t, int32_t*) -> int32_t { return 0; };
  source.node.reset = [](DspNode* node) { ++as_test_source(node)->log->resets; };
  source.log = log;
  source.stereo = stereo;
  return source;
}

// A list that disposes of its nodes at the end of the test.
struct TestList {
  DspList list;
  TestList() { dsp_list_init(&list); }
  ~TestList() { dsp_list_dispose_all(&list); }
  TestList(const TestList&) = delete;
  TestList& operator=(const TestList&) = delete;
  DspNode* add(DspNode* node) {
    dsp_list_add_tail(&list, node);
    return node;
  }
};

inline std::vector<int16_t> pull_mono(DspNode* node, int32_t frames, int32_t* result = nullptr) {
  std::vector<int16_t> out(static_cast<std::size_t>(frames));
  const int32_t r = node->process(node, out.data(), frames);
  if (result != nullptr) *result = r;
  return out;
}

inline std::vector<Frame16> pull_stereo(DspNode* node, int32_t frames, int32_t* result = nullptr) {
  std::vector<Frame16> out(static_cast<std::size_t>(frames));
  const int32_t r = node->process(node, out.data(), frames);
  if (result != nullptr) *result = r;
  return out;
}

// Pulls `total` frames in calls of the given sizes, repeated in turn.
template <typename Item>
std::vector<Item> pull_in_pieces(DspNode* node, int32_t total, const std::vector<int32_t>& sizes) {
  std::vector<Item> out(static_cast<std::size_t>(total));
  int32_t done = 0;
  for (std::size_t i = 0; done < total; ++i) {
    int32_t n = sizes[i % sizes.size()];
    if (n > total - done) n = total - done;
    node->process(node, out.data() + done, n);
    done += n;
  }
  return out;
}

inline void send_tags(DspNode* node, std::vector<DspTag> tags) {
  tags.push_back(DspTag{DSPTAG_DONE, 0});
  node->set_attrs(node, tags.data());
}
