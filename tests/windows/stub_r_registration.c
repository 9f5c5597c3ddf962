/* The entries of the stub R.dll written by hand: registration, which the
 * load test reads back; the C-callable registry, which the end-to-end
 * test's client reaches as a package would; the few entries whose result
 * the native paths use; and the record of every entry called. */
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef struct {
  const char* name;
  void* fun;
  int numArgs;
} StubCallMethodDef;

typedef struct {
  const char* name;
  void* fun;
  int numArgs;
  void* types;
} StubCMethodDef;

static char record[16384];
/* The .Call routines as registered, for the load test to call. */
static const StubCallMethodDef* routines = NULL;
/* R's main thread is the one that loads the library; R may be called
 * there only. The first entry called elsewhere is kept. */
static DWORD mainThread = 0;
static const char* volatile offMainThread = NULL;

static void add(const char* kind, const char* name) {
  if (mainThread != 0 && GetCurrentThreadId() != mainThread) {
    InterlockedCompareExchangePointer((void* volatile*)&offMainThread, (void*)name, NULL);
    return;
  }
  size_t used = strlen(record);
  snprintf(record + used, sizeof(record) - used, "%s:%s ", kind, name);
}

void stub_r_note(const char* name) { add("call", name); }

__declspec(dllexport) const char* stub_r_record(void) { return record; }

__declspec(dllexport) const char* stub_r_called_off_main_thread(void) { return offMainThread; }

__declspec(dllexport) void* stub_r_routine(const char* name) {
  for (const StubCallMethodDef* r = routines; r != NULL && r->name != NULL; ++r) {
    if (strcmp(r->name, name) == 0) return r->fun;
  }
  return NULL;
}

int R_registerRoutines(void* dll, const StubCMethodDef* c, const StubCallMethodDef* call,
                       const void* f, const void* external) {
  (void)dll;
  mainThread = GetCurrentThreadId();
  if (f != NULL || external != NULL) add("other", "non-.Call routines");
  for (; c != NULL && c->name != NULL; ++c) add("cmethod", c->name);
  routines = call;
  for (; call != NULL && call->name != NULL; ++call) {
    add(call->fun != NULL ? "routine" : "routine-without-function", call->name);
  }
  return 1;
}

int R_useDynamicSymbols(void* dll, int value) {
  (void)dll;
  add("dynamic", value ? "TRUE" : "FALSE");
  return 1;
}

int R_forceSymbols(void* dll, int value) {
  (void)dll;
  add("force", value ? "TRUE" : "FALSE");
  return 1;
}

/* Keyed by package and name; a reloaded library registers anew. */
typedef struct {
  char key[128];
  void* fun;
} StubCCallable;
static StubCCallable callables[64];

void R_RegisterCCallable(const char* package, const char* name, void* fun) {
  char entry[256];
  snprintf(entry, sizeof(entry), "%s.%s%s", package, name, fun != NULL ? "" : "(null)");
  add("ccallable", entry);
  char key[128];
  snprintf(key, sizeof(key), "%s.%s", package, name);
  for (size_t i = 0; i < sizeof(callables) / sizeof(callables[0]); ++i) {
    if (callables[i].key[0] == '\0' || strcmp(callables[i].key, key) == 0) {
      strcpy(callables[i].key, key);
      callables[i].fun = fun;
      return;
    }
  }
  add("other", "too many C-callables for the stub");
}

/* Not imported by the library (so not in R.def): a client package's. */
__declspec(dllexport) void* R_GetCCallable(const char* package, const char* name) {
  char key[128];
  snprintf(key, sizeof(key), "%s.%s", package, name);
  for (size_t i = 0; i < sizeof(callables) / sizeof(callables[0]); ++i) {
    if (strcmp(callables[i].key, key) == 0) return callables[i].fun;
  }
  return NULL;
}

__declspec(dllexport) void* R_FindNamespace(void* name) {
  (void)name;
  return NULL;
}

/* What the native paths read of R's values: the library's sentinels
 * for "no limit" and NA, and the integer scalars of routine arguments. */
double R_PosInf = INFINITY;
int R_NaInt = INT_MIN;

typedef struct {
  int magic;
  int value;
} StubInteger;
static const int kIntegerMagic = 0x52494e54;

static const StubInteger* integer(const void* x) {
  const StubInteger* i = (const StubInteger*)x;
  return i != NULL && i->magic == kIntegerMagic ? i : NULL;
}

void* Rf_ScalarInteger(int value) {
  add("call", "Rf_ScalarInteger");
  StubInteger* i = (StubInteger*)malloc(sizeof(StubInteger));  // never collected
  i->magic = kIntegerMagic;
  i->value = value;
  return i;
}

int Rf_isInteger(const void* x) {
  add("call", "Rf_isInteger");
  return integer(x) != NULL;
}

ptrdiff_t Rf_xlength(const void* x) {
  add("call", "Rf_xlength");
  return integer(x) != NULL ? 1 : 0;
}

int INTEGER_ELT(const void* x, ptrdiff_t i) {
  add("call", "INTEGER_ELT");
  return integer(x) != NULL && i == 0 ? integer(x)->value : R_NaInt;
}

/* No R error ever jumps here, so the clean-up never runs. */
void* R_UnwindProtect(void* (*fun)(void*), void* data, void (*cleanfun)(void*, int),
                      void* cleandata, void* cont) {
  (void)cleanfun;
  (void)cleandata;
  (void)cont;
  add("call", "R_UnwindProtect");
  return fun(data);
}
