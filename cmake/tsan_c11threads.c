// Linked into every program of the ThreadSanitizer build. The Kafka client
// library starts its threads and takes its locks through the C11 thread calls,
// which glibc runs without passing through the POSIX calls the sanitizer
// watches: the sanitizer then crashes in the first allocation of such a thread
// and cannot see the locks. Here the C11 calls are the POSIX ones (glibc's C11
// types are its POSIX types).
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <threads.h>

static int Outcome(int err) {
  if (err == 0) return thrd_success;
  if (err == ENOMEM) return thrd_nomem;
  if (err == EBUSY) return thrd_busy;
  if (err == ETIMEDOUT) return thrd_timedout;
  return thrd_error;
}

struct Start {
  thrd_start_t func;
  void* arg;
};

static void* Run(void* p) {
  struct Start start = *(struct Start*)p;
  free(p);
  return (void*)(intptr_t)start.func(start.arg);
}

int thrd_create(thrd_t* thr, thrd_start_t func, void* arg) {
  struct Start* start = malloc(sizeof *start);
  if (start == NULL) return thrd_nomem;
  start->func = func;
  start->arg = arg;
  const int err = pthread_create(thr, NULL, Run, start);
  if (err != 0) free(start);
  return Outcome(err);
}

int thrd_join(thrd_t thr, int* res) {
  void* ret = NULL;
  const int err = pthread_join(thr, &ret);
  if (err == 0 && res != NULL) *res = (int)(intptr_t)ret;
  return Outcome(err);
}

thrd_t thrd_current(void) { return pthread_self(); }

int mtx_init(mtx_t* mtx, int type) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (type & mtx_recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int err = pthread_mutex_init((pthread_mutex_t*)mtx, &attr);
  pthread_mutexattr_destroy(&attr);
  return Outcome(err);
}

int mtx_lock(mtx_t* mtx) { return Outcome(pthread_mutex_lock((pthread_mutex_t*)mtx)); }
int mtx_unlock(mtx_t* mtx) { return Outcome(pthread_mutex_unlock((pthread_mutex_t*)mtx)); }
void mtx_destroy(mtx_t* mtx) { pthread_mutex_destroy((pthread_mutex_t*)mtx); }

int cnd_init(cnd_t* cond) { return Outcome(pthread_cond_init((pthread_cond_t*)cond, NULL)); }
int cnd_signal(cnd_t* cond) { return Outcome(pthread_cond_signal((pthread_cond_t*)cond)); }
int cnd_broadcast(cnd_t* cond) { return Outcome(pthread_cond_broadcast((pthread_cond_t*)cond)); }
void cnd_destroy(cnd_t* cond) { pthread_cond_destroy((pthread_cond_t*)cond); }

int cnd_wait(cnd_t* cond, mtx_t* mtx) {
  return Outcome(pthread_cond_wait((pthread_cond_t*)cond, (pthread_mutex_t*)mtx));
}

int cnd_timedwait(cnd_t* cond, mtx_t* mtx, const struct timespec* until) {
  return Outcome(pthread_cond_timedwait((pthread_cond_t*)cond, (pthread_mutex_t*)mtx, until));
}

void call_once(once_flag* flag, void (*func)(void)) { pthread_once((pthread_once_t*)flag, func); }
