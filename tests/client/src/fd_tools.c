/* Helpers for the descriptor-wait scale test and benchmarks: the
 * descriptor limit, many named pipes, a draining watch callback, and
 * the bare wake-up references that the service's latency is compared
 * with. */
#include <R.h>
#include <Rinternals.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <tovrel2.h>

static double now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

/* Raises the soft descriptor limit towards `want`, as far as the hard
 * limit lets it; returns the soft and hard limits afterwards. */
static SEXP nofile(SEXP want) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) Rf_error("getrlimit failed");
  rlim_t w = (rlim_t)Rf_asReal(want);
  if (rl.rlim_cur < w) {
    rl.rlim_cur = w < rl.rlim_max ? w : rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = (double)rl.rlim_cur;
  REAL(out)[1] = (double)rl.rlim_max;
  UNPROTECT(1);
  return out;
}

static void fifo_path(char* buf, size_t size, SEXP dir, int i) {
  snprintf(buf, size, "%s/p%d", CHAR(STRING_ELT(dir, 0)), i);
}

/* Makes `n` named pipes in `dir` and opens their reading ends, without
 * blocking; a pipe that nobody has opened for writing yet reports
 * nothing, so one descriptor per pipe is enough to wait on it. */
static SEXP fifos_open(SEXP dir, SEXP n) {
  int count = Rf_asInteger(n);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, count));
  char path[4096];
  for (int i = 0; i < count; ++i) {
    fifo_path(path, sizeof path, dir, i);
    if (mkfifo(path, 0600) != 0 && errno != EEXIST)
      Rf_error("mkfifo %s: %s", path, strerror(errno));
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      for (int j = 0; j < i; ++j) close(INTEGER(out)[j]);
      Rf_error("open %s: %s", path, strerror(errno));
    }
    INTEGER(out)[i] = fd;
  }
  UNPROTECT(1);
  return out;
}

/* Writes one byte into each of the `n` named pipes of `dir`, holding
 * one extra descriptor at a time; returns how many took it. */
static SEXP fifos_write(SEXP dir, SEXP n) {
  int count = Rf_asInteger(n), ok = 0;
  char path[4096];
  for (int i = 0; i < count; ++i) {
    fifo_path(path, sizeof path, dir, i);
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    char byte = 1;
    if (write(fd, &byte, 1) == 1) ++ok;
    close(fd);
  }
  return Rf_ScalarInteger(ok);
}

static SEXP close_all(SEXP fds) {
  for (R_xlen_t i = 0; i < XLENGTH(fds); ++i) close(INTEGER(fds)[i]);
  return R_NilValue;
}

/* The references: a writer idles `delay_us`, stamps and writes a byte
 * to a pipe; with hops = 1 the thread blocked in poll() on it stamps on
 * waking; with hops = 2 that thread passes the wake on through a
 * condition variable to a third, which stamps. */
typedef struct {
  int n, hops, data[2], ack[2];
  double sent, *out;
  pthread_mutex_t mu;
  pthread_cond_t cv;
  int flag;
} Ref;

static void* ref_last(void* arg) {
  Ref* r = (Ref*)arg;
  for (int i = 0; i < r->n; ++i) {
    pthread_mutex_lock(&r->mu);
    while (!r->flag) pthread_cond_wait(&r->cv, &r->mu);
    r->flag = 0;
    pthread_mutex_unlock(&r->mu);
    r->out[i] = now_ns() - r->sent;
    char byte = 1;
    if (write(r->ack[1], &byte, 1) != 1) break;
  }
  return NULL;
}

static void* ref_poller(void* arg) {
  Ref* r = (Ref*)arg;
  for (int i = 0; i < r->n; ++i) {
    struct pollfd p = {.fd = r->data[0], .events = POLLIN};
    while (poll(&p, 1, -1) != 1) {
    }
    char byte;
    if (read(r->data[0], &byte, 1) != 1) break;
    if (r->hops == 1) {
      r->out[i] = now_ns() - r->sent;
      if (write(r->ack[1], &byte, 1) != 1) break;
    } else {
      pthread_mutex_lock(&r->mu);
      r->flag = 1;
      pthread_mutex_unlock(&r->mu);
      /* After the unlock, as the library signals a waiting run. */
      pthread_cond_signal(&r->cv);
    }
  }
  return NULL;
}

static SEXP wake_reference(SEXP samples, SEXP delay_us, SEXP hops) {
  Ref r;
  memset(&r, 0, sizeof r);
  r.n = Rf_asInteger(samples);
  r.hops = Rf_asInteger(hops);
  if (pipe(r.data) != 0) Rf_error("pipe failed");
  if (pipe(r.ack) != 0) Rf_error("pipe failed");
  pthread_mutex_init(&r.mu, NULL);
  pthread_cond_init(&r.cv, NULL);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, r.n));
  r.out = REAL(out);
  pthread_t poller, last;
  pthread_create(&poller, NULL, ref_poller, &r);
  if (r.hops == 2) pthread_create(&last, NULL, ref_last, &r);
  useconds_t pause = (useconds_t)Rf_asInteger(delay_us);
  for (int i = 0; i < r.n; ++i) {
    usleep(pause);
    char byte = 1;
    r.sent = now_ns();
    if (write(r.data[1], &byte, 1) != 1) break;
    if (read(r.ack[0], &byte, 1) != 1) break;
  }
  pthread_join(poller, NULL);
  if (r.hops == 2) pthread_join(last, NULL);
  close(r.data[0]);
  close(r.data[1]);
  close(r.ack[0]);
  close(r.ack[1]);
  UNPROTECT(1);
  return out;
}

/* R's main thread blocks in poll() on `fd` itself, then calls the R
 * function `fn` with no arguments: the form of a run that waits on the
 * descriptors directly, with no thread between readiness and the call. */
static SEXP poll_then_call(SEXP fd, SEXP fn) {
  struct pollfd p = {.fd = Rf_asInteger(fd), .events = POLLIN};
  while (poll(&p, 1, 10000) < 0 && errno == EINTR) {
  }
  SEXP call = PROTECT(Rf_lang1(fn));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(1);
  return Rf_ScalarLogical(p.revents != 0);
}

#ifndef _WIN32
#include <R_ext/eventloop.h>

/* R's own wake-up at its prompt: an input handler on a pipe that another
 * thread writes `delay_us` after the handler last ran, while R sits idle
 * at its prompt between samples. The handler reads the time and the
 * byte and asks for the next sample; after n of them it prints the
 * caller's tag and the samples wait for prompt_reference_result. */
static struct {
  int n, done, data[2], stop, go;
  double sent, *out;
  char tag[64];
  useconds_t pause;
  InputHandler* handler;
  pthread_t writer;
  pthread_mutex_t mu;
  pthread_cond_t cv;
} pr;

static void* pr_write(void* arg) {
  (void)arg;
  for (;;) {
    pthread_mutex_lock(&pr.mu);
    while (!pr.go && !pr.stop) pthread_cond_wait(&pr.cv, &pr.mu);
    int stop = pr.stop;
    pr.go = 0;
    pthread_mutex_unlock(&pr.mu);
    if (stop) return NULL;
    usleep(pr.pause);
    char byte = 1;
    pr.sent = now_ns();
    if (write(pr.data[1], &byte, 1) != 1) return NULL;
  }
}

static void pr_next(void) {
  pthread_mutex_lock(&pr.mu);
  pr.go = 1;
  pthread_mutex_unlock(&pr.mu);
  pthread_cond_signal(&pr.cv);
}

static void pr_ready(void* data) {
  (void)data;
  double took = now_ns() - pr.sent;
  char byte;
  if (read(pr.data[0], &byte, 1) != 1 || pr.done >= pr.n) return;
  pr.out[pr.done++] = took;
  if (pr.done < pr.n) {
    pr_next();
  } else {
    Rprintf("%s\n", pr.tag);
  }
}

static SEXP prompt_reference_start(SEXP samples, SEXP delay_us, SEXP tag) {
  if (pr.handler != NULL) Rf_error("a prompt reference is running");
  snprintf(pr.tag, sizeof pr.tag, "%s", CHAR(STRING_ELT(tag, 0)));
  pr.n = Rf_asInteger(samples);
  pr.done = 0;
  pr.stop = 0;
  pr.go = 0;
  pr.pause = (useconds_t)Rf_asInteger(delay_us);
  pr.out = (double*)calloc((size_t)pr.n, sizeof(double));
  if (pr.out == NULL || pipe(pr.data) != 0) Rf_error("out of resources");
  pthread_mutex_init(&pr.mu, NULL);
  pthread_cond_init(&pr.cv, NULL);
  pr.handler = addInputHandler(R_InputHandlers, pr.data[0], pr_ready, 91);
  pthread_create(&pr.writer, NULL, pr_write, NULL);
  pr_next();
  return R_NilValue;
}

static SEXP prompt_reference_result(void) {
  if (pr.handler == NULL) Rf_error("no prompt reference is running");
  pthread_mutex_lock(&pr.mu);
  pr.stop = 1;
  pthread_mutex_unlock(&pr.mu);
  pthread_cond_signal(&pr.cv);
  pthread_join(pr.writer, NULL);
  removeInputHandler(&R_InputHandlers, pr.handler);
  pr.handler = NULL;
  close(pr.data[0]);
  close(pr.data[1]);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, pr.done));
  for (int i = 0; i < pr.done; ++i) REAL(out)[i] = pr.out[i];
  free(pr.out);
  pr.out = NULL;
  pthread_mutex_destroy(&pr.mu);
  pthread_cond_destroy(&pr.cv);
  UNPROTECT(1);
  return out;
}
#endif

/* A watch's callback that keeps up with a fast writer: it reads what
 * the pipe holds when it is called, no more (a writer on another core
 * could keep a read-until-empty loop going for ever), without blocking,
 * and counts it for drained(). */
static double drained_bytes;

static SEXP drain_all(SEXP fd) {
  static char buf[1 << 16];
  int d = Rf_asInteger(fd), flags = fcntl(d, F_GETFL);
  if (flags < 0) Rf_error("fcntl: %s", strerror(errno));
  if (!(flags & O_NONBLOCK)) fcntl(d, F_SETFL, flags | O_NONBLOCK);
  int held = 0;
  if (ioctl(d, FIONREAD, &held) != 0) held = (int)sizeof buf;
  double got = 0;
  while (got < held) {
    size_t want = (size_t)(held - got) < sizeof buf ? (size_t)(held - got) : sizeof buf;
    ssize_t n = read(d, buf, want);
    if (n > 0) {
      got += (double)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  drained_bytes += got;
  return Rf_ScalarReal(got);
}

/* The bytes drain_all() has read in this process, and the time (ns). */
static SEXP drained(void) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = drained_bytes;
  REAL(out)[1] = now_ns();
  UNPROTECT(1);
  return out;
}

static void never_ready(int* results, void* data) {
  (void)results;
  (void)data;
}
static void dropped(void* data) { (void)data; }

/* Starts n native waits with ids (watch FALSE) or watches (TRUE) on fd
 * and cancels them again; nanoseconds per start. */
static SEXP native_start(SEXP fd, SEXP n, SEXP watch) {
  tovrel2_api_init();
  int count = Rf_asInteger(n);
  uint64_t* ids = (uint64_t*)R_alloc((size_t)count, sizeof(uint64_t));
  struct pollfd record = {Rf_asInteger(fd), POLLIN, 0};
  int watches = Rf_asLogical(watch) == TRUE;
  double t0 = now_ns();
  for (int i = 0; i < count; ++i) {
    ids[i] = watches
                 ? tovrel2_watchFdNative(never_ready, dropped, NULL, record.fd, POLLIN, 0)
                 : tovrel2_execTovrelFdNativeDrop(never_ready, dropped, NULL, 1, &record, 60, 0);
  }
  double took = now_ns() - t0;
  for (int i = 0; i < count; ++i) {
    if (ids[i] == 0 || tovrel2_cancelTovrelNative(ids[i], 0) != 1) Rf_error("start %d failed", i);
  }
  return Rf_ScalarReal(took / count);
}

/* One entry point for all of them, so that the client's routine table
 * needs one line. */
SEXP c_fd_tools(SEXP op, SEXP x, SEXP y, SEXP z) {
  const char* name = CHAR(STRING_ELT(op, 0));
  if (strcmp(name, "nofile") == 0) return nofile(x);
  if (strcmp(name, "fifos_open") == 0) return fifos_open(x, y);
  if (strcmp(name, "fifos_write") == 0) return fifos_write(x, y);
  if (strcmp(name, "close_all") == 0) return close_all(x);
  if (strcmp(name, "wake_reference") == 0) return wake_reference(x, y, z);
  if (strcmp(name, "poll_then_call") == 0) return poll_then_call(x, y);
  if (strcmp(name, "native_start") == 0) return native_start(x, y, z);
  if (strcmp(name, "drain_all") == 0) return drain_all(x);
  if (strcmp(name, "drained") == 0) return drained();
#ifndef _WIN32
  if (strcmp(name, "prompt_reference_start") == 0) return prompt_reference_start(x, y, z);
  if (strcmp(name, "prompt_reference_result") == 0) return prompt_reference_result();
#endif
  Rf_error("unknown fd tool '%s'", name);
  return R_NilValue;
}
