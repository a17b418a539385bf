// Helpers of the node tests: a list that disposes of its nodes, and pulls into vectors. The
// source node that serves known frames is the scripted probe of tests/support/probe_node.h.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <vector>

#include "engine/dsp/dsp.h"
#include "tests/support/probe_node.h"

inline bool operator==(Frame16 a, Frame16 b) { return a.left == b.left && a.right == b.right; }

inline void PrintTo(Frame16 frame, std::ostream* os) {
  *os << "(" << frame.left << ", " << frame.right << ")";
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
