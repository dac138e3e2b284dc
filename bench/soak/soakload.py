#!/usr/bin/env python3
"""Mixed load on a running service for a fixed time, printing once a minute
the service's resident memory, threads and open descriptors and the p99 of
each kind of request; then judges growth.

  soakload.py --port P --pid PID --broker HOST:PORT --token T --minutes M
              --topic T --producerid ID --out T2

Load (one thread each, a short pause between requests): produce
("/producetotopic"), consume ("/consumefromtopic" with a subscribed consumer),
registry ("/subscribeconsumer" for 50 contacts, so the registry stops growing after
the first minute, and "/listtopics"), preprocessing
("/preprocessproducetotopicstream"), and one batch loop ("/preprocessbatch")
held open the whole run. Targets: threads and descriptors grow by at most
two, resident memory by under 5% (15% in runs under ten minutes), from the
first minute after the warm-up minute to the last; exits 2 when one is
missed. A request kind that failed throughout a minute is a wrong result
(exit 1). The lines "target: ..." and the last one, "target met" or "target
missed", are those of bench/verdict.h.
Threads, descriptors and memory are sampled every 5 s and a minute's lowest
level (its floor) is compared; the Kafka library's own
threads ("rdk:") and our pollers of its producers ("zento:poll") are counted
apart, as its clients are kept open on purpose and expire by design.
"""
import argparse
import http.client
import os
import sys
import threading
import time
import urllib.parse


def socket_inodes(pid, broker_port, service_port):
    """Inodes of the process's TCP connections to the broker, and of the
    connections its clients opened (those follow the load of the moment)."""
    broker, conns = set(), set()
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                next(f)
                for line in f:
                    cols = line.split()
                    local = int(cols[1].rsplit(":", 1)[1], 16)
                    remote = int(cols[2].rsplit(":", 1)[1], 16)
                    if remote == broker_port:
                        broker.add(cols[9])
                    elif local == service_port and remote != 0:
                        conns.add(cols[9])
        except OSError:
            pass
    return broker, conns


def measure(pid, broker_port, service_port):
    """Resident kB; threads (all, the Kafka library's "rdk:" ones, its
    clients: one "rdk:main" each, and our producer pollers); descriptors
    (all, and those outside the Kafka clients and the HTTP connections: the
    clients' wake-up pipes, the broker connections and the connections of
    the load apart). The Kafka clients are kept open between requests and
    expire by design, and the load's connections come and go, so growth is
    judged on the rest."""
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    threads = rdk = clients = pollers = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        threads += 1
        if name.startswith("rdk:"):
            rdk += 1
            clients += name == "rdk:main"
        elif name == "zento:poll":
            pollers += 1
    broker, conns = socket_inodes(pid, broker_port, service_port)
    fds = outside = http = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        fds += 1
        if target.startswith("pipe:"):
            continue
        if target.startswith("socket:[") and target[8:-1] in broker:
            continue
        if target.startswith("socket:[") and target[8:-1] in conns:
            http += 1
            continue
        outside += 1
    return {"rss": rss, "threads": threads, "rdk": rdk, "clients": clients,
            # One thread of ours ("zento:poll") polls each producer client;
            # consumers have none, so the pollers are counted by name.
            "own_threads": threads - rdk - pollers, "fds": fds, "own_fds": outside, "http": http}


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.ms = {}
        self.fails = {}

    def add(self, kind, ms, ok):
        with self.lock:
            self.ms.setdefault(kind, []).append(ms)
            if not ok:
                self.fails[kind] = self.fails.get(kind, 0) + 1

    def take(self):
        with self.lock:
            ms, fails = self.ms, self.fails
            self.ms, self.fails = {}, {}
        return ms, fails


def get(port, path, timeout=60):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        res = conn.getresponse()
        return res.status, res.read().decode("utf-8", "replace")
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    for name in ("port", "pid", "minutes"):
        ap.add_argument("--" + name, type=int, required=True)
    for name in ("broker", "token", "topic", "producerid", "out"):
        ap.add_argument("--" + name, required=True)
    args = ap.parse_args()
    if args.minutes < 3:
        # A warm-up minute, then two floors to compare.
        ap.error("--minutes must be 3 or more")
    q = urllib.parse.quote
    tok = "zentotoken=" + q(args.token)
    stats = Stats()
    stop = threading.Event()
    consumer = {"id": ""}

    def produce(n):
        value = '{"n":%d,"v":%d.5}' % (n, n % 97)
        return ("/producetotopic?%s&topic=%s&producerid=%s&externalprediction=%s"
                % (tok, args.topic, args.producerid, q(value)), lambda s, b: s == 200 and b == "")

    def subscribe(n):
        return ("/subscribeconsumer?%s&companyname=Acme&contactname=Ann&location=here"
                "&description=soak&topic=%s&contactemail=soak%d@x.test" % (tok, args.topic, n % 50),
                lambda s, b: s == 200 and '"Consumerid"' in b)

    def listtopics(n):
        return ("/listtopics?%s" % tok, lambda s, b: s == 200 and "ERROR" not in b)

    def consume(n):
        return ("/consumefromtopic?%s&topic=%s&consumerid=%s&companyname=Acme&offset=-1"
                % (tok, args.topic, q(consumer["id"])), lambda s, b: s == 200 and "ERROR" not in b)

    def preprocess(n):
        return ("/preprocessproducetotopicstream?%s&topicname=%s&preprocesslogic=avg"
                "&preprocesstopic=%s&identifier=soak" % (tok, args.topic, args.out),
                lambda s, b: s == 200 and "ERROR" not in b)

    # One consumer for the consume load.
    status, body = get(args.port, subscribe(0)[0])
    if status == 200 and '"Consumerid"' in body:
        import json
        consumer["id"] = json.loads(body)["Consumerid"]
    else:
        print("soak: cannot subscribe a consumer: %s %s" % (status, body), file=sys.stderr)
        return 1

    def loop(kind, make, pause):
        n = 0
        while not stop.is_set():
            n += 1
            path, good = make(n)
            start = time.monotonic()
            try:
                status, body = get(args.port, path)
                ok = good(status, body)
            except OSError:
                ok = False
            stats.add(kind, (time.monotonic() - start) * 1000, ok)
            stop.wait(pause)

    def batch():
        # Held open: a later call would end it, so there is only this one.
        path = ("/preprocessbatch?%s&topicname=%s&preprocesslogic=avg&preprocesstopic=%s"
                "&timedelay=5" % (tok, args.topic, args.out))
        while not stop.is_set():
            conn = http.client.HTTPConnection("127.0.0.1", args.port, timeout=30)
            try:
                conn.request("GET", path)
                res = conn.getresponse()
                while not stop.is_set() and res.read1(4096):
                    pass
            except OSError:
                stop.wait(1)
            finally:
                conn.close()

    loops = [("produce", produce, 0.01), ("produce", produce, 0.01),
             ("consume", consume, 0.2), ("subscribe", subscribe, 0.05),
             ("listtopics", listtopics, 0.2), ("preprocess", preprocess, 1.0)]
    threads = [threading.Thread(target=loop, args=l, daemon=True) for l in loops]
    threads.append(threading.Thread(target=batch, daemon=True))
    for t in threads:
        t.start()

    broker_port = int(args.broker.rsplit(":", 1)[1])
    samples = []  # every 5 s

    def sample():
        while not stop.is_set():
            samples.append(measure(args.pid, broker_port, args.port))
            stop.wait(5)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()

    rows = []
    print("minute  rss_kb  rss_min_kb  threads  rdk  clients  own_threads(min)  fds  http  own_fds(min)  " + "  ".join(
        "%s_p99_ms/n/fail" % k for k in ("produce", "consume", "subscribe", "listtopics", "preprocess")))
    bad_minutes = []
    for minute in range(1, args.minutes + 1):
        start = len(samples)
        time.sleep(60)
        now = measure(args.pid, broker_port, args.port)
        minute_samples = samples[start:] + [now]
        # Requests in flight come and go: a leak raises a minute's floor,
        # while one connection open at a sample only raises its peak.
        top_threads = min(x["own_threads"] for x in minute_samples)
        top_fds = min(x["own_fds"] for x in minute_samples)
        # Freed memory goes back to the system in steps: a minute's lowest
        # level is what it holds on to.
        low_rss = min(x["rss"] for x in minute_samples)
        ms, fails = stats.take()
        cells = []
        for kind in ("produce", "consume", "subscribe", "listtopics", "preprocess"):
            xs = sorted(ms.get(kind, []))
            p99 = xs[min(len(xs) - 1, int(len(xs) * 0.99))] if xs else float("nan")
            cells.append("%.0f/%d/%d" % (p99, len(xs), fails.get(kind, 0)))
            if xs and fails.get(kind, 0) == len(xs):
                bad_minutes.append("%s failed throughout minute %d" % (kind, minute))
        rows.append((low_rss, top_threads, top_fds))
        print("%6d  %6d  %10d  %7d  %3d  %7d  %16d  %3d  %4d  %12d  %s" % (
            minute, now["rss"], low_rss, now["threads"], now["rdk"], now["clients"], top_threads,
            now["fds"], now["http"], top_fds, "  ".join(cells)), flush=True)
    stop.set()

    # Minute 1 is the warm-up (handler pools, allocator arenas and client
    # caches fill in it, and its floor is the bare process): the last
    # minute's floor is compared with the floor of the minute after it.
    # A leak grows with the requests, thousands a minute; a minute's floor
    # still moves by a thread or a descriptor while a client is replaced,
    # and resident memory by a few per cent from minute to minute, so a
    # short run (the tests' three minutes) judges memory on 15%.
    for p in bad_minutes:
        print("wrong result: soak: " + p, file=sys.stderr)
    missed = []
    if len(rows) >= 3:
        base_rss, base_threads, base_fds = rows[1]
        last = rows[-1]
        rss_limit = 5 if args.minutes >= 10 else 15
        growth = 100.0 * (last[0] - base_rss) / base_rss
        for what, value, limit, unit, met in (
                ("RSS growth (a minute's lowest) from minute 2 to the last", "%.1f" % growth,
                 "under %d" % rss_limit, "%", growth < rss_limit),
                ("threads outside the Kafka clients, growth", last[1] - base_threads, "at most 2", "",
                 last[1] <= base_threads + 2),
                ("descriptors outside the Kafka clients, growth", last[2] - base_fds, "at most 2", "",
                 last[2] <= base_fds + 2)):
            print("target: %s %s%s, measured %s%s: %s" % (what, limit, unit, value, unit, "met" if met else "missed"))
            if not met:
                missed.append(what)
    if bad_minutes:
        return 1
    print("target missed: " + "; ".join(missed) if missed else "target met", flush=True)
    return 2 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
