/* Thread-specific storage of the thread layer on POSIX keys.
 *
 * A key's slot holds the thread's TssNode, never the value. Each thread
 * keeps its nodes in first-set order, so destructors run in that order,
 * at most four passes. Threads not made by tct_thrd_create get their
 * passes from a hidden key whose destructor POSIX runs at thread exit,
 * until the library's code goes away. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdlib.h>

#include "tct.h"
#include "platform/thread/tct_tss_exit.h"
#include "platform/thread/tct_tss_node.h"

#define TSS_KEYS 1088

/* Written by create and delete without a lock, as keys are made and
 * dropped before and after threads use them. */
static tct_tss_dtor_t tss_destructors[TSS_KEYS];

static __thread TssNode* tss_head = NULL;
static __thread TssNode* tss_tail = NULL;

static pthread_once_t exit_hook_once = PTHREAD_ONCE_INIT;
static pthread_key_t exit_hook_key;
static int exit_hook_made = 0;

static void exit_hook(void* unused) {
  (void)unused;
  tct__tss_run_destructors();
}

static void make_exit_hook(void) {
  exit_hook_made = pthread_key_create(&exit_hook_key, exit_hook) == 0;
}

void tct__tss_run_destructors(void) {
  if (tss_head == NULL) return;
  tct__tss_destructor_passes(tss_head, tss_destructors, TSS_KEYS);
  while (tss_head != NULL) {
    TssNode* next = tss_head->next;
    pthread_setspecific(tss_head->key, NULL);
    free(tss_head);
    tss_head = next;
  }
  tss_tail = NULL;
}

/* POSIX clears every key's slot while a thread ends, before our hook may
 * run, so the thread's list is the record of truth. */
static TssNode* find_node(tct_tss_t key) {
  TssNode* node = (TssNode*)pthread_getspecific(key);
  if (node != NULL) return node;
  for (node = tss_head; node != NULL; node = node->next) {
    if (node->key == key) return node;
  }
  return NULL;
}

int tct_tss_create(tct_tss_t* key, tct_tss_dtor_t dtor) {
  if (pthread_key_create(key, NULL) != 0) return tct_thrd_error;
  if (*key >= TSS_KEYS) {
    pthread_key_delete(*key);
    return tct_thrd_error;
  }
  tss_destructors[*key] = dtor;
  return tct_thrd_success;
}

void tct_tss_delete(tct_tss_t key) {
  TssNode* node = find_node(key);
  if (node != NULL) {
    TssNode* prev = NULL;
    for (TssNode* it = tss_head; it != NULL && it != node; it = it->next) prev = it;
    if (prev == NULL) {
      tss_head = node->next;
    } else {
      prev->next = node->next;
    }
    if (tss_tail == node) tss_tail = prev;
    pthread_setspecific(key, NULL);
    free(node);
  }
  if (key < TSS_KEYS) tss_destructors[key] = NULL;
  pthread_key_delete(key);
}

void* tct_tss_get(tct_tss_t key) {
  TssNode* node = find_node(key);
  return node != NULL ? node->value : NULL;
}

int tct_tss_set(tct_tss_t key, void* val) {
  TssNode* node = find_node(key);
  if (node == NULL) {
    pthread_once(&exit_hook_once, make_exit_hook);
    node = (TssNode*)malloc(sizeof(TssNode));
    if (node == NULL) return tct_thrd_error;
    node->value = NULL;
    node->key = key;
    node->next = NULL;
    if (pthread_setspecific(key, node) != 0) {
      free(node);
      return tct_thrd_error;
    }
    if (tss_tail == NULL) {
      tss_head = node;
    } else {
      tss_tail->next = node;
    }
    tss_tail = node;
    /* Any non-null value makes POSIX call the hook at thread exit. */
    pthread_setspecific(exit_hook_key, &exit_hook_key);
  }
  node->value = val;
  return tct_thrd_success;
}

/* The process's end, or the library's when it is unloaded: the thread
 * that unloads it gets its passes, and threads that outlive the code no
 * longer call it when they end (their lists are left behind). */
__attribute__((destructor)) static void tss_process_detach(void) {
  tct__tss_run_destructors();
  if (exit_hook_made) pthread_key_delete(exit_hook_key);
}
