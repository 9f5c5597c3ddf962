/* Thread-specific storage of the thread layer on Win32 TLS indexes.
 *
 * A key's slot holds the thread's TssNode, never the value. Each thread
 * keeps its nodes in first-set order, so destructors run in that order,
 * at most four passes. The image's TLS callback runs the passes for
 * every thread that ends, those the layer did not make included, also
 * when the library was loaded at run time. When the image unloads, its
 * indexes go back to the system, cleared in every thread. */
#include <stdlib.h>

#include "platform/thread/tct_tss_exit.h"
#include "platform/thread/tct_tss_node.h"
#include "platform/thread/tct_win32.h"

#define TSS_KEYS 1088 /* TLS_MINIMUM_AVAILABLE and the 1024 expansion slots */

/* A thread's list: tss_head and tss_tail, held in one TLS slot of the
 * layer's own rather than compiler thread-locals, which the compiler's
 * emulation may already have torn down when the TLS callback runs. */
typedef struct {
  TssNode* tss_head;
  TssNode* tss_tail;
} TssList;

/* Written by create and delete without a lock, as keys are made and
 * dropped before and after threads use them. */
static tct_tss_dtor_t tss_destructors[TSS_KEYS];
/* The indexes made and not deleted, which the image gives back when it
 * unloads. Written as tss_destructors is. */
static unsigned char tss_made[TSS_KEYS];

/* Allocated when the image attaches, before any thread can use it. */
static DWORD list_slot = TLS_OUT_OF_INDEXES;

static TssList* own_list(int make) {
  if (list_slot == TLS_OUT_OF_INDEXES) return NULL;
  TssList* list = (TssList*)TlsGetValue(list_slot);
  if (list == NULL && make) {
    list = (TssList*)calloc(1, sizeof(TssList));
    if (list != NULL && !TlsSetValue(list_slot, list)) {
      free(list);
      list = NULL;
    }
  }
  return list;
}

void tct__tss_run_destructors(void) {
  TssList* list = own_list(0);
  if (list == NULL) return;
  tct__tss_destructor_passes(list->tss_head, tss_destructors, TSS_KEYS);
  while (list->tss_head != NULL) {
    TssNode* next = list->tss_head->next;
    TlsSetValue(list->tss_head->key, NULL);
    free(list->tss_head);
    list->tss_head = next;
  }
  list->tss_tail = NULL;
  TlsSetValue(list_slot, NULL);
  free(list);
}

int tct_tss_create(tct_tss_t* key, tct_tss_dtor_t dtor) {
  DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return tct_thrd_error;
  if (index >= TSS_KEYS) {
    TlsFree(index);
    return tct_thrd_error;
  }
  *key = index;
  tss_destructors[index] = dtor;
  tss_made[index] = 1;
  return tct_thrd_success;
}

void tct_tss_delete(tct_tss_t key) {
  TssList* list = own_list(0);
  TssNode* node = (TssNode*)TlsGetValue(key);
  if (list != NULL && node != NULL) {
    TssNode* prev = NULL;
    for (TssNode* it = list->tss_head; it != NULL && it != node; it = it->next) prev = it;
    if (prev == NULL) {
      list->tss_head = node->next;
    } else {
      prev->next = node->next;
    }
    if (list->tss_tail == node) list->tss_tail = prev;
    TlsSetValue(key, NULL);
    free(node);
  }
  if (key < TSS_KEYS) {
    tss_destructors[key] = NULL;
    tss_made[key] = 0;
  }
  TlsFree(key);
}

void* tct_tss_get(tct_tss_t key) {
  TssNode* node = (TssNode*)TlsGetValue(key);
  return node != NULL ? node->value : NULL;
}

int tct_tss_set(tct_tss_t key, void* val) {
  TssNode* node = (TssNode*)TlsGetValue(key);
  if (node == NULL) {
    TssList* list = own_list(1);
    if (list == NULL) return tct_thrd_error;
    node = (TssNode*)malloc(sizeof(TssNode));
    if (node == NULL) return tct_thrd_error;
    node->value = NULL;
    node->key = key;
    node->next = NULL;
    if (!TlsSetValue(key, node)) {
      free(node);
      return tct_thrd_error;
    }
    if (list->tss_tail == NULL) {
      list->tss_head = node;
    } else {
      list->tss_tail->next = node;
    }
    list->tss_tail = node;
  }
  node->value = val;
  return tct_thrd_success;
}

/* After the unloading thread's passes. Threads that outlive the image
 * keep lists and nodes that no code can reach any more; TlsFree clears
 * the slots in every thread, so the library given an index next finds
 * no value of ours in it, and each reload does not use up more. */
static void give_back_indexes(void) {
  for (DWORD key = 0; key < TSS_KEYS; ++key) {
    if (!tss_made[key]) continue;
    tss_made[key] = 0;
    tss_destructors[key] = NULL;
    TlsFree(key);
  }
  if (list_slot != TLS_OUT_OF_INDEXES) TlsFree(list_slot);
  list_slot = TLS_OUT_OF_INDEXES;
}

static void NTAPI tss_callback(PVOID module, DWORD reason, PVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    if (list_slot == TLS_OUT_OF_INDEXES) list_slot = TlsAlloc();
  } else if (reason == DLL_THREAD_DETACH) {
    tct__tss_run_destructors();
  } else if (reason == DLL_PROCESS_DETACH) {
    tct__tss_run_destructors();
    give_back_indexes();
  }
}

/* The loader calls every entry of the image's TLS callback list; the C
 * runtime brackets the list with .CRT$XLA and .CRT$XLZ. */
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK p_thread_callback =
    tss_callback;
/* Keeps the TLS directory, and with it the list, in the image. */
__attribute__((used)) const void* const tct__tls_directory = &_tls_used;
