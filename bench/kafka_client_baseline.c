/* The baseline of the synchronous-send figure: a plain librdkafka program that
 * sends N messages of S bytes from T threads, each thread producing one
 * message and waiting for its delivery report before the next, with the same
 * producer settings as the service's synchronous producer. Thread t's message
 * i is "<t>-<i>-" followed by "x" up to S bytes, so that the topic can be
 * checked to hold each once; its key is the value's first 30 bytes, distinct
 * per message as the service's keys are (its partitions spread alike).
 *   bench_kafka_client_baseline BROKER TOPIC N S T
 * Prints "messages/s <rate>" on success. */
#include <librdkafka/rdkafka.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct waiter {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int done;
  int err;
};

static rd_kafka_t *rk;
static const char *topic;
static long per_thread;
static size_t size;
static volatile int running = 1;
static long failures;

static void on_delivery(rd_kafka_t *k, const rd_kafka_message_t *m, void *opaque) {
  struct waiter *w = (struct waiter *)m->_private;
  (void)k;
  (void)opaque;
  pthread_mutex_lock(&w->mutex);
  w->err = m->err;
  w->done = 1;
  pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&w->mutex);
}

static void *poller(void *arg) {
  (void)arg;
  while (running) rd_kafka_poll(rk, 100);
  return NULL;
}

static void *sender(void *arg) {
  char *value = malloc(size + 1);
  struct waiter w;
  long i;
  const long thread = (long)(size_t)arg;
  pthread_mutex_init(&w.mutex, NULL);
  pthread_cond_init(&w.cond, NULL);
  for (i = 0; i < per_thread; i++) {
    memset(value, 'x', size);
    value[snprintf(value, size + 1, "%ld-%ld-", thread, i)] = 'x';
    w.done = 0;
    if (rd_kafka_producev(rk, RD_KAFKA_V_TOPIC(topic), RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY),
                          RD_KAFKA_V_VALUE(value, size), RD_KAFKA_V_KEY(value, size < 30 ? size : 30),
                          RD_KAFKA_V_OPAQUE(&w), RD_KAFKA_V_END) != RD_KAFKA_RESP_ERR_NO_ERROR) {
      __sync_fetch_and_add(&failures, 1);
      continue;
    }
    pthread_mutex_lock(&w.mutex);
    while (!w.done) pthread_cond_wait(&w.cond, &w.mutex);
    pthread_mutex_unlock(&w.mutex);
    if (w.err) __sync_fetch_and_add(&failures, 1);
  }
  free(value);
  return NULL;
}

int main(int argc, char **argv) {
  char errstr[512];
  rd_kafka_conf_t *conf;
  pthread_t poll_thread, *threads;
  struct timespec t0, t1;
  long n, t, k;
  double secs;
  if (argc != 6) {
    fprintf(stderr, "usage: %s BROKER TOPIC N SIZE THREADS\n", argv[0]);
    return 1;
  }
  topic = argv[2];
  n = atol(argv[3]);
  size = (size_t)atol(argv[4]);
  t = atol(argv[5]);
  per_thread = n / t;
  conf = rd_kafka_conf_new();
  if (rd_kafka_conf_set(conf, "bootstrap.servers", argv[1], errstr, sizeof errstr) ||
      rd_kafka_conf_set(conf, "acks", "all", errstr, sizeof errstr) ||
      rd_kafka_conf_set(conf, "linger.ms", "0", errstr, sizeof errstr) ||
      rd_kafka_conf_set(conf, "max.in.flight.requests.per.connection", "100", errstr,
                        sizeof errstr)) {
    fprintf(stderr, "%s\n", errstr);
    return 1;
  }
  rd_kafka_conf_set_dr_msg_cb(conf, on_delivery);
  rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (!rk) {
    fprintf(stderr, "%s\n", errstr);
    return 1;
  }
  {
    /* Connected before the clock starts, as the service's producer is. */
    const rd_kafka_metadata_t *md = NULL;
    if (rd_kafka_metadata(rk, 0, NULL, &md, 10000) == RD_KAFKA_RESP_ERR_NO_ERROR) {
      rd_kafka_metadata_destroy(md);
    }
  }
  pthread_create(&poll_thread, NULL, poller, NULL);
  threads = calloc((size_t)t, sizeof *threads);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (k = 0; k < t; k++) pthread_create(&threads[k], NULL, sender, (void *)(size_t)k);
  for (k = 0; k < t; k++) pthread_join(threads[k], NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  running = 0;
  pthread_join(poll_thread, NULL);
  rd_kafka_destroy(rk);
  free(threads);
  secs = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  if (failures) {
    fprintf(stderr, "%ld sends failed\n", failures);
    return 1;
  }
  printf("messages/s %.0f\n", (double)(per_thread * t) / secs);
  return 0;
}
