// Node lists with head and tail sentinels inside the header, and the tag broadcast over them.
#include "engine/dsp/dsp.h"

// Links nodes between two sentinels, so adding and removing need no empty-list case, and walks
// stop at the tail, whose succ stays null. The sentinels point at each other, so an initialised
// list must not be copied or moved.
void dsp_list_init(DspList* list) {
  list->head = DspNode{};
  list->tail = DspNode{};
  list->head.succ = &list->tail;
  list->tail.pred = &list->head;
}

void dsp_list_add_tail(DspList* list, DspNode* node) {
  DspNode* old_last = list->tail.pred;
  node->succ = &list->tail;
  node->pred = old_last;
  old_last->succ = node;
  list->tail.pred = node;
}

// The node keeps its old links and is not disposed.
void dsp_list_remove(DspNode* node) {
  node->succ->pred = node->pred;
  node->pred->succ = node->succ;
}

void dsp_list_dispose_all(DspList* list) {
  while (list->head.succ->succ != nullptr) {
    DspNode* node = list->head.succ;
    // Unlinked before dispose, which may free the node and its succ.
    list->head.succ = node->succ;
    node->succ->pred = &list->head;
    node->dispose(node);
  }
}

void dsp_list_set_attrs(DspList* list, const DspTag* tags) {
  for (DspNode* node = list->head.succ; node->succ != nullptr; node = node->succ) {
    node->set_attrs(node, tags);
  }
}

int32_t dsp_list_get_attr(DspList* list, uint32_t tag, int32_t* out) {
  for (DspNode* node = list->head.succ; node->succ != nullptr; node = node->succ) {
    // The first node to answer hides later ones.
    if (node->get_attr(node, tag, out) != 0) return 1;
  }
  return 0;
}
