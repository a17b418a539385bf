// Node lists: sentinels, appending, unlinking, disposal and the tag broadcast and query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dsp/dsp.h"
#include "tests/engine/dsp/test_nodes.h"
#include "tests/support/alloc_testing.h"

namespace {

// A probe that writes what is done to it into a shared journal.
ProbeNode make_journal_node(std::vector<std::string>* entries, char name, int32_t answers_tag = 0) {
  // The node is returned by value, so it must reach its final place before it is linked: a list
  // stores its address. The journal is only pointed to and has to outlive the node.
  ProbeNode n = probe_node();
  n.journal = entries;
  n.name = name;
  n.answers_tag = static_cast<uint32_t>(answers_tag);
  return n;
}

// First and last of an empty list return the opposite sentinel, not null. The outer links of both
// sentinels stay null, and that is what ends a walk in either direction.
void expect_empty(DspList* list) {
  EXPECT_EQ(dsp_list_first(list), &list->tail);
  EXPECT_EQ(dsp_list_last(list), &list->head);
  EXPECT_EQ(list->head.pred, nullptr);
  EXPECT_EQ(list->tail.succ, nullptr);
  EXPECT_TRUE(dsp_list_empty(list));
}

std::vector<char> walk(DspList* list) {
  std::vector<char> names;
  // Stops at the tail sentinel, the one element with a null succ, so an empty list gives no names.
  // The sentinel is not a probe and must not be read as one.
  for (DspNode* node = dsp_list_first(list); node->succ != nullptr; node = node->succ) {
    names.push_back(as_probe(node)->name);
  }
  return names;
}

// A real node's pred is real exactly when pred->pred is not null.
std::vector<char> walk_backwards(DspList* list) {
  std::vector<char> names;
  // Follows the pred links only, which the forward walk never touches, so a half-repaired link
  // shows up in one of the two walks.
  for (DspNode* node = dsp_list_last(list); node->pred != nullptr; node = node->pred) {
    names.push_back(as_probe(node)->name);
  }
  return names;
}

TEST(DspList, InitMakesBothSentinelsPointAtEachOther) {
  DspList list;
  // The sentinels are members of the list and point at each other by address, so a list must stay
  // where it is once initialised.
  dsp_list_init(&list);
  expect_empty(&list);
}

TEST(DspList, AddTailLinksNodesBetweenTheSentinels) {
  std::vector<std::string> entries;
  ProbeNode a = make_journal_node(&entries, 'a');
  ProbeNode b = make_journal_node(&entries, 'b');
  ProbeNode c = make_journal_node(&entries, 'c');
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, &a.node);
  dsp_list_add_tail(&list, &b.node);
  dsp_list_add_tail(&list, &c.node);

  EXPECT_EQ(walk(&list), (std::vector<char>{'a', 'b', 'c'}));
  EXPECT_FALSE(dsp_list_empty(&list));
  EXPECT_EQ(dsp_list_first(&list), &a.node);
  EXPECT_EQ(dsp_list_last(&list), &c.node);
  // The first node's predecessor is the head sentinel, recognised by its null pred.
  EXPECT_EQ(a.node.pred, &list.head);
  EXPECT_EQ(a.node.pred->pred, nullptr);
  // The predecessor of b is a, whose own pred is the head sentinel and therefore not null. This is
  // the counterpart of the check on a.
  EXPECT_NE(b.node.pred->pred, nullptr);
  // The last node's successor is the tail sentinel, recognised by its null succ.
  EXPECT_EQ(c.node.succ, &list.tail);
  EXPECT_EQ(c.node.succ->succ, nullptr);
}

TEST(DspList, RemovingTheOnlyNodeLeavesTheListAsInitialised) {
  std::vector<std::string> entries;
  ProbeNode a = make_journal_node(&entries, 'a');
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, &a.node);
  // Only the node is passed, not its list. Its neighbours are found through its own links, and the
  // sentinels guarantee that both exist even for a sole node.
  dsp_list_remove(&a.node);
  expect_empty(&list);
}

TEST(DspList, RemoveUnlinksFirstMiddleAndLastAlike) {
  struct Case {
    int removed;
    // The two remaining names in forward order. The backward walk must give them reversed: with
    // node 1 removed, a and c forward, c and a backward.
    std::vector<char> left;
  };
  for (const Case& c : {Case{0, {'b', 'c'}}, Case{1, {'a', 'c'}}, Case{2, {'a', 'b'}}}) {
    std::vector<std::string> entries;
    // Built anew for each case, because a removal changes the links of the neighbours.
    ProbeNode nodes[3] = {make_journal_node(&entries, 'a'), make_journal_node(&entries, 'b'),
                            make_journal_node(&entries, 'c')};
    DspList list;
    dsp_list_init(&list);
    // Taken by reference, since a copy would put the address of a loop variable into the list.
    for (ProbeNode& n : nodes) dsp_list_add_tail(&list, &n.node);
    dsp_list_remove(&nodes[c.removed].node);
    EXPECT_EQ(walk(&list), c.left) << "removed " << c.removed;
    EXPECT_EQ(walk_backwards(&list), (std::vector<char>{c.left[1], c.left[0]}));
  }
}

TEST(DspList, DisposeAllTakesNodesOffTheFrontBeforeDisposingThem) {
  std::vector<std::string> entries;
  ProbeNode a = make_journal_node(&entries, 'a');
  ProbeNode b = make_journal_node(&entries, 'b');
  DspList list;
  dsp_list_init(&list);
  // Each probe is told which list it stands in, and the expected entries then report it as
  // unlinked by the time it is disposed.
  a.list = &list;
  b.list = &list;
  dsp_list_add_tail(&list, &a.node);
  dsp_list_add_tail(&list, &b.node);
  // Disposing may free a node, so its succ link cannot be read afterwards. Unlinking first means
  // that the next node is always found at the front of the list.
  dsp_list_dispose_all(&list);
  EXPECT_EQ(entries, (std::vector<std::string>{"a disposed unlinked", "b disposed unlinked"}));
  expect_empty(&list);
}

TEST(DspList, DisposeAllReleasesRealNodes) {
  kv3::alloc_reset_counters();
  DspList chain;
  dsp_list_init(&chain);
  DspList effects;
  dsp_list_init(&effects);
  const int16_t data[4] = {1, 2, 3, 4};
  const int16_t table[128] = {};
  dsp_list_add_tail(&chain, dsp_sampled_instr_new(data, 0, 0, 4, 0));
  dsp_list_add_tail(&chain, dsp_resampler20_new());
  dsp_list_add_tail(&chain, dsp_panoramizer_new(table));
  dsp_list_add_tail(&effects, dsp_fetchinstr_new(&chain));
  dsp_list_add_tail(&effects, dsp_echo_new(44100, 1));
  EXPECT_EQ(kv3::alloc_live_blocks(), 7);
  dsp_list_dispose_all(&effects);
  dsp_list_dispose_all(&chain);
  EXPECT_EQ(kv3::alloc_live_blocks(), 0);
  expect_empty(&chain);
  expect_empty(&effects);
}

TEST(DspList, SetAttrsReachesEveryNodeFirstToLast) {
  std::vector<std::string> entries;
  ProbeNode a = make_journal_node(&entries, 'a');
  ProbeNode b = make_journal_node(&entries, 'b');
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, &a.node);
  dsp_list_add_tail(&list, &b.node);
  // A tag list carries no length. DSPTAG_DONE ends it and must come last.
  const DspTag tags[] = {{DSPTAG_PAN, 5}, {DSPTAG_DONE, 0}};
  dsp_list_set_attrs(&list, tags);
  EXPECT_EQ(entries, (std::vector<std::string>{"a tags 10", "b tags 10"}));

  DspList empty;
  dsp_list_init(&empty);
  dsp_list_set_attrs(&empty, tags);  // nothing to reach
}

TEST(DspList, GetAttrStopsAtTheFirstNodeThatAnswers) {
  std::vector<std::string> entries;
  ProbeNode a = make_journal_node(&entries, 'a');
  // Both b and c could answer, so the result shows which one was asked first. The probe answers
  // with its name, which identifies it in the output value.
  ProbeNode b = make_journal_node(&entries, 'b', DSPTAG_ECHOKIND);
  ProbeNode c = make_journal_node(&entries, 'c', DSPTAG_ECHOKIND);
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, &a.node);
  dsp_list_add_tail(&list, &b.node);
  dsp_list_add_tail(&list, &c.node);
  int32_t out = -1;
  EXPECT_EQ(dsp_list_get_attr(&list, DSPTAG_ECHOKIND, &out), 1);
  EXPECT_EQ(out, 'b');
  // The missing entry for c proves that the query ended at b. The output value alone would not
  // show whether c was asked.
  EXPECT_EQ(entries, (std::vector<std::string>{"a asked", "b asked"}));
}

TEST(DspList, GetAttrWithoutAnswerReturnsZeroAndLeavesOutAlone) {
  std::vector<std::string> entries;
  // The probe does answer a tag, just not the one asked for, so the test covers a mismatch and not
  // merely a silent node.
  ProbeNode a = make_journal_node(&entries, 'a', DSPTAG_ECHOKIND);
  DspList list;
  dsp_list_init(&list);
  dsp_list_add_tail(&list, &a.node);
  int32_t out = -1;
  EXPECT_EQ(dsp_list_get_attr(&list, DSPTAG_POSITION, &out), 0);
  EXPECT_EQ(out, -1);

  DspList empty;
  dsp_list_init(&empty);
  EXPECT_EQ(dsp_list_get_attr(&empty, DSPTAG_ECHOKIND, &out), 0);
  EXPECT_EQ(out, -1);
}

TEST(DspList, EchoKindOfAnEffectChainFollowsItsEchoNode) {
  // Declared before the effects, so it is destroyed after them and outlives the fetch node that
  // was given its address.
  TestList instruments;
  TestList effects;
  effects.add(dsp_fetchinstr_new(&instruments.list));
  int32_t kind = -1;
  // A chain with only a fetch node has no answer to give, so a caller can tell from the 0 that no
  // echo is present.
  EXPECT_EQ(dsp_list_get_attr(&effects.list, DSPTAG_ECHOKIND, &kind), 0);
  EXPECT_EQ(kind, -1);

  DspNode* echo = effects.add(dsp_echo_new(44100, 2));
  EXPECT_EQ(dsp_list_get_attr(&effects.list, DSPTAG_ECHOKIND, &kind), 1);
  EXPECT_EQ(kind, 2);

  // Removing only unlinks, so the node still has to be disposed by hand. The order matters:
  // disposing it while linked would leave the list pointing at a released node.
  dsp_list_remove(echo);
  echo->dispose(echo);
  // Set back from the 2 of the earlier query, as otherwise an untouched value could not be told
  // from a stale answer.
  kind = -1;
  EXPECT_EQ(dsp_list_get_attr(&effects.list, DSPTAG_ECHOKIND, &kind), 0);
  EXPECT_EQ(kind, -1);
}

}  // namespace
