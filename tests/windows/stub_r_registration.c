/* The registration entries of the stub R.dll, written by hand because
 * the load test reads back what the library registered, and the record
 * of every other entry it called. */
#include <stdio.h>
#include <string.h>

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

static void add(const char* kind, const char* name) {
  size_t used = strlen(record);
  snprintf(record + used, sizeof(record) - used, "%s:%s ", kind, name);
}

void stub_r_note(const char* name) { add("call", name); }

__declspec(dllexport) const char* stub_r_record(void) { return record; }

__declspec(dllexport) void* stub_r_routine(const char* name) {
  for (const StubCallMethodDef* r = routines; r != NULL && r->name != NULL; ++r) {
    if (strcmp(r->name, name) == 0) return r->fun;
  }
  return NULL;
}

int R_registerRoutines(void* dll, const StubCMethodDef* c, const StubCallMethodDef* call,
                       const void* f, const void* external) {
  (void)dll;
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

void R_RegisterCCallable(const char* package, const char* name, void* fun) {
  char entry[256];
  snprintf(entry, sizeof(entry), "%s.%s%s", package, name, fun != NULL ? "" : "(null)");
  add("ccallable", entry);
}
