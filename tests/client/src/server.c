/* A small echo server on 127.0.0.1, as a server package would write it
 * on the C interface: a watch on the listening socket, and one wait with
 * a drop function per connection, armed again after each echo. Stopping
 * cancels them by id; the drop functions close the sockets. One server
 * at a time; everything but a stop from a thread runs on R's main
 * thread. */
#include <R.h>
#include <Rinternals.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tovrel2.h>

#define MAX_CONNS 64

typedef struct {
  int fd;
  int slot;
} Conn;

static struct {
  int loop;
  int listen_fd;
  uint64_t listen_id;
  uint64_t conn_ids[MAX_CONNS]; /* the pending wait of each open connection */
  int accepted, echoed, closed_by_peer;
  atomic_int drops;
  atomic_int off_main; /* drops or calls off R's main thread */
} server;

static pthread_t main_thread;

static void check_main(void) {
  if (!pthread_equal(pthread_self(), main_thread)) atomic_fetch_add(&server.off_main, 1);
}

static void conn_ready(int* results, void* data);

static void conn_drop(void* data) {
  Conn* c = (Conn*)data;
  check_main();
  atomic_fetch_add(&server.drops, 1);
  server.conn_ids[c->slot] = 0;
  close(c->fd);
  free(c);
}

static int arm(Conn* c) {
  struct pollfd record = {c->fd, POLLIN, 0};
  uint64_t id =
      tovrel2_execTovrelFdNativeDrop(conn_ready, conn_drop, c, 1, &record, 60, server.loop);
  server.conn_ids[c->slot] = id;
  return id != 0;
}

static void conn_ready(int* results, void* data) {
  Conn* c = (Conn*)data;
  check_main();
  server.conn_ids[c->slot] = 0;
  if (results[0] == 1) {
    char buf[4096];
    ssize_t n = read(c->fd, buf, sizeof buf);
    if (n > 0) {
      if (write(c->fd, buf, (size_t)n) == n) server.echoed += (int)n;
      if (arm(c)) return;
    } else if (n == 0) {
      server.closed_by_peer++;
    } else if (errno == EAGAIN && arm(c)) {
      return;
    }
  } else if (results[0] == 0 && arm(c)) {
    return; /* a quiet minute: wait on */
  }
  close(c->fd);
  free(c);
}

static void listen_drop(void* data) {
  (void)data;
  check_main();
  atomic_fetch_add(&server.drops, 1);
  close(server.listen_fd);
  server.listen_fd = -1;
  server.listen_id = 0;
}

static void listen_ready(int* results, void* data) {
  (void)results;
  (void)data;
  check_main();
  for (;;) {
    int fd = accept(server.listen_fd, NULL, NULL);
    if (fd < 0) return;
    int slot = -1;
    for (int i = 0; i < MAX_CONNS; ++i) {
      if (server.conn_ids[i] == 0) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      close(fd);
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Conn* c = (Conn*)malloc(sizeof(Conn));
    c->fd = fd;
    c->slot = slot;
    server.conn_ids[slot] = 1; /* taken until armed */
    server.accepted++;
    if (!arm(c)) {
      server.conn_ids[slot] = 0;
      close(fd);
      free(c);
    }
  }
}

/* Listens on `port` (0: any free one) and returns the port, or fails
 * with an R error naming the reason. */
SEXP c_echo_start(SEXP loop, SEXP port) {
  tovrel2_api_init();
  main_thread = pthread_self();
  if (server.listen_id != 0) Rf_error("the echo server runs already");
  memset(server.conn_ids, 0, sizeof server.conn_ids);
  server.loop = Rf_asInteger(loop);
  server.accepted = server.echoed = server.closed_by_peer = 0;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) Rf_error("socket failed");
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons((uint16_t)Rf_asInteger(port));
  if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 16) != 0) {
    int err = errno;
    close(fd);
    Rf_error("listening failed: %s", strerror(err));
  }
  socklen_t len = sizeof addr;
  getsockname(fd, (struct sockaddr*)&addr, &len);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  server.listen_fd = fd;
  server.listen_id =
      tovrel2_watchFdNative(listen_ready, listen_drop, NULL, fd, POLLIN, server.loop);
  if (server.listen_id == 0) {
    close(fd);
    server.listen_fd = -1;
    Rf_error("the watch did not start");
  }
  return Rf_ScalarInteger(ntohs(addr.sin_port));
}

static void* stop_all(void* arg) {
  int* cancelled = (int*)arg;
  if (server.listen_id != 0)
    *cancelled += tovrel2_cancelTovrelNative(server.listen_id, server.loop);
  for (int i = 0; i < MAX_CONNS; ++i) {
    uint64_t id = server.conn_ids[i];
    if (id > 1) *cancelled += tovrel2_cancelTovrelNative(id, server.loop);
  }
  return NULL;
}

/* Cancels the listening watch and every connection's wait, on R's main
 * thread or from a thread of ours; returns how many cancels succeeded. */
SEXP c_echo_stop(SEXP from_thread) {
  int cancelled = 0;
  if (Rf_asLogical(from_thread) == TRUE) {
    pthread_t t;
    pthread_create(&t, NULL, stop_all, &cancelled);
    pthread_join(t, NULL);
  } else {
    stop_all(&cancelled);
  }
  return Rf_ScalarInteger(cancelled);
}

SEXP c_echo_stats(void) {
  int open = 0;
  for (int i = 0; i < MAX_CONNS; ++i) open += server.conn_ids[i] != 0;
  const char* names[] = {"accepted",  "echoed", "closed_by_peer", "open",
                         "listening", "drops",  "off_main"};
  int values[] = {server.accepted,
                  server.echoed,
                  server.closed_by_peer,
                  open,
                  server.listen_id != 0,
                  atomic_load(&server.drops),
                  atomic_load(&server.off_main)};
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 7));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 7));
  for (int i = 0; i < 7; ++i) {
    INTEGER(out)[i] = values[i];
    SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}

SEXP c_echo_reset(void) {
  atomic_store(&server.drops, 0);
  atomic_store(&server.off_main, 0);
  return R_NilValue;
}
