/* Internal to the thread layer: a thread's record of one storage key, and
 * the destructor passes every platform runs over a thread's records when
 * it ends. Called only by the ending thread, on its own records. */
#ifndef TOVREL2_PLATFORM_TCT_TSS_NODE_H
#define TOVREL2_PLATFORM_TCT_TSS_NODE_H

#include <stddef.h>

#include "platform/thread/tct.h"

#define TSS_PASSES 4

typedef struct TssNode {
  void* value;
  tct_tss_t key;
  struct TssNode* next;
} TssNode;

/* Up to TSS_PASSES passes in first-set order: each clears a value before
 * calling its destructor, so a destructor that sets values again gets
 * another pass. Keys at or beyond `keys` have no destructor. */
static inline void tct__tss_destructor_passes(TssNode* head, const tct_tss_dtor_t* destructors,
                                              size_t keys) {
  for (int pass = 0; pass < TSS_PASSES; ++pass) {
    int ran = 0;
    for (TssNode* node = head; node != NULL; node = node->next) {
      if (node->value == NULL) continue;
      void* value = node->value;
      node->value = NULL;
      tct_tss_dtor_t dtor = (size_t)node->key < keys ? destructors[node->key] : NULL;
      if (dtor != NULL) {
        dtor(value);
        ran = 1;
      }
    }
    if (!ran) break;
  }
}

#endif
