#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

static const R_CallMethodDef routines[] = {{NULL, NULL, 0}};

extern "C" void R_init_tovrel2(DllInfo* dll) {
  R_registerRoutines(dll, NULL, routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
