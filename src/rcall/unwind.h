// Calls into R that may jump (errors, interrupts) without letting the
// jump cross C++ frames: the jump is caught, carried up as
// cpp11::unwind_exception, and resumed by the routine boundary.
//
// Unlike cpp11's own helper this one protects every call, nested ones
// included: a callback that runs a loop again re-enters the same code,
// and an unprotected inner jump would skip the outer frames' clean-up.
// R's main thread only.
#ifndef TOVREL2_RCALL_UNWIND_H
#define TOVREL2_RCALL_UNWIND_H

#include <cpp11/R.hpp>
#include <cpp11/protect.hpp>

#include <csetjmp>
#include <exception>
#include <type_traits>
#include <utility>

namespace tovrel2 {
namespace detail {

// cpp11's header defines a file-static list that not every file uses.
inline void* cpp11_preserved_list() { return &cpp11::preserved; }

// One continuation per nesting depth, made once and kept for good:
// nesting is strictly last-in first-out, so a token is reused only
// after the jump that used it has been resumed or dropped.
SEXP enterUnwindDepth();
void leaveUnwindDepth();

template <typename Fun>
SEXP trampoline(void* data) {
  return (*static_cast<Fun*>(data))();
}

[[noreturn]] inline void jump_back(void* jmpbuf, Rboolean jump) {
  if (jump == TRUE) std::longjmp(*static_cast<std::jmp_buf*>(jmpbuf), 1);
  __builtin_unreachable();
}

inline void on_cleanup(void* jmpbuf, Rboolean jump) {
  if (jump == TRUE) jump_back(jmpbuf, jump);
}

}  // namespace detail

template <typename Fun,
          typename std::enable_if<std::is_same<decltype(std::declval<Fun&>()()), SEXP>::value,
                                  int>::type = 0>
SEXP unwind_protect(Fun&& code) {
  struct Depth {
    SEXP token = detail::enterUnwindDepth();
    ~Depth() { detail::leaveUnwindDepth(); }
  } depth;
  std::jmp_buf jmpbuf;
  if (setjmp(jmpbuf)) {
    throw cpp11::unwind_exception(depth.token);
  }
  using F = typename std::remove_reference<Fun>::type;
  SEXP res =
      R_UnwindProtect(detail::trampoline<F>, &code, detail::on_cleanup, &jmpbuf, depth.token);
  SETCAR(depth.token, R_NilValue);
  return res;
}

template <typename Fun, typename std::enable_if<
                            std::is_void<decltype(std::declval<Fun&>()())>::value, int>::type = 0>
void unwind_protect(Fun&& code) {
  unwind_protect([&]() -> SEXP {
    code();
    return R_NilValue;
  });
}

template <typename Fun, typename R = decltype(std::declval<Fun&>()()),
          typename std::enable_if<!std::is_void<R>::value && !std::is_same<R, SEXP>::value,
                                  int>::type = 0>
R unwind_protect(Fun&& code) {
  R out{};
  unwind_protect([&]() -> SEXP {
    out = code();
    return R_NilValue;
  });
  return out;
}

// Runs native code that may call R without protecting its own calls (a
// client's callback): an R jump out of it is caught as by unwind_protect,
// and a C++ exception is carried over R's frames and thrown again here.
template <typename Fun>
void guarded_call(Fun&& code) {
  std::exception_ptr thrown;
  unwind_protect([&] {
    try {
      code();
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  if (thrown) std::rethrow_exception(thrown);
}

// Raises an R error with the formatted message and no call.
[[noreturn]] void stop(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tovrel2

#endif
