/*
 * Supplies the driver with its outside world: device positions and duplicate keys from MySQL, and
 * message sending through the shared producer. ServicesFor gathers these as functions in one
 * struct, and each closure holds copies of its cluster, topic or TLS choice, so it outlives the
 * arguments it was made from. A position lookup that fails looks like one that found nothing,
 * whereas a failed read of the history is returned as an error. Sending is the one part with
 * shared state, which the waiting caller and the producer's callbacks reach under a mutex.
 */
#include "zento/customjson/tables.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "algoutils/settings.h"
#include "algoutils/textsplit.h"
#include "kafkaproducer/producer.h"
#include "kafkaproducer/send.h"
#include "streamreader/window.h"
#include "zentodb/qzttable.h"

namespace zento::customjson {
namespace {

namespace au = algoutils;

// One SQL value per text, in the same order.
std::vector<zentodb::SqlValue> Bound(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// The statement is built from the number of values alone, so the same list must supply the count
// and the bound values. A refused statement gives an empty list.
std::vector<std::string> RowsOf(const std::vector<std::string>& dsns) {
  auto sql = zentodb::DevicePositionsQuery(dsns.size());
  if (!sql.ok()) return {};
  return zentodb::rawQuery(*sql, Bound(dsns));
}

std::optional<std::map<std::string, std::string>> PositionsOf(const std::vector<std::string>& uids) {
  if (uids.empty()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& row : RowsOf(uids)) {
    const auto f = au::SplitToStrings(row, ',');
    // The row "dev1,43.6,-79.3" is stored as "dev1" -> "43.6,-79.3"; a later row for the same
    // device replaces it, and a row with another number of fields is skipped.
    if (f.size() == 3) out[f[0]] = f[1] + "," + f[2];
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Queues every message on the shared producer and waits for the broker's
// answers (at most a minute); a message without an answer by then failed.
std::vector<au::SendOutcome> SendAll(int enabletls, const std::string& topic,
                                     const std::vector<std::pair<std::string, std::string>>& keyed_values) {
  // `left` counts the messages handed to the producer and not yet answered; the mutex guards both
  // it and `outcomes`.
  struct Waiting {
    std::mutex mutex;
    std::condition_variable answered;
    size_t left = 0;
    std::vector<au::SendOutcome> outcomes;
  };
  // Shared with every callback, because an answer may come after the wait has timed out and this
  // function has returned.
  auto w = std::make_shared<Waiting>();
  w->outcomes.resize(keyed_values.size());
  const kafkaproducer::ProducerPtr producer = kafkaproducer::ProducerFor(enabletls);
  const au::Error unanswered{std::make_error_code(std::errc::timed_out), "no answer from the broker"};
  // Each outcome starts as a failure, so a message that gets no answer is reported as failed
  // without further work.
  for (auto& o : w->outcomes) o.error = producer ? unanswered : au::Error{std::make_error_code(std::errc::not_connected), "Producer not initialized"};
  if (!producer) return w->outcomes;
  for (size_t i = 0; i < keyed_values.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(w->mutex);
      // Counted before the message is queued: the answer may arrive on another thread before the
      // call returns, and the unsigned count would then wrap below zero. The lock is released
      // first so that a callback can take it.
      ++w->left;
    }
    const kafkaproducer::ProducerMessage m{topic, keyed_values[i].second, keyed_values[i].first, std::nullopt, std::nullopt};
    auto queued = producer->EnqueueReported(m, [w, i](const au::SendOutcome& outcome) {
      std::lock_guard<std::mutex> lock(w->mutex);
      w->outcomes[i] = outcome;
      // The count can touch zero while later messages are still to be queued; that early signal
      // does no harm, since the wait starts after the loop and tests the count itself.
      if (--w->left == 0) w->answered.notify_all();
    });
    if (!queued.ok()) {
      std::lock_guard<std::mutex> lock(w->mutex);
      w->outcomes[i].error = queued.error();
      // A refused message is taken off the count again, or the wait below would last the full
      // minute. No signal is needed, as the waiting thread is this one.
      --w->left;
    }
  }
  std::unique_lock<std::mutex> lock(w->mutex);
  // Returns at once when nothing is outstanding, as for an empty list. The lock is still held
  // while the outcomes are copied for the return, so a late callback cannot change them midway.
  w->answered.wait_for(lock, std::chrono::minutes(1), [&] { return w->left == 0; });
  return w->outcomes;
}

}  // namespace

// Reading, storing and pruning all use the same marker, cluster and topic; a change to one of them
// in a single place would hide stored keys from the others.
DuplicateHistory MysqlHistory(const std::string& cluster, const std::string& topic) {
  DuplicateHistory h;
  h.read = [cluster, topic]() -> au::Result<std::vector<std::string>> {
    auto pool = zentodb::opendb();
    if (!pool.ok()) return pool.error();
    auto sql = zentodb::DuplicateKeysQuery();
    if (!sql.ok()) return sql.error();
    auto rows = (*pool)->Query(*sql, {std::string(kDuplicateMarker), cluster, topic});
    // Only a missing table counts as an empty history. Other errors go back to the caller, since
    // taking them for "nothing reported yet" would send old results again.
    if (!rows.ok() && zentodb::IsMysqlError(rows.error(), zentodb::kErrNoSuchTable)) {
      // A history that was never written: made now, so the first keys can be stored.
      if (auto made = zentodb::createQZTTable(**pool); !made.ok()) return made.error();
      return std::vector<std::string>{};
    }
    if (!rows.ok()) return rows.error();
    std::vector<std::string> keys;
    for (auto& row : *rows) {
      if (!row.empty()) keys.push_back(std::move(row.front()));
    }
    return keys;
  };
  h.store = [cluster, topic](const std::string& key, const std::string& checked_at) {
    zentodb::doinsertdelete(cluster, topic, "", "", 1, kDuplicateMarker, key, checked_at, 0);
  };
  h.prune = [cluster, topic](int64_t keep) {
    zentodb::dodelete(cluster, topic, "", "", 0, kDuplicateMarker, "", "-1", keep);
  };
  return h;
}

DriverServices ServicesFor(const std::string& maintopic, int64_t enabletls) {
  const au::Settings s = au::settings();
  DriverServices d;
  d.lookup = zentodb::LookUpQztIds;
  d.rows_by_dsn = RowsOf;
  d.positions_by_uid = PositionsOf;
  d.history = MysqlHistory(s.KAFKA_CONNECT_BOOTSTRAP_SERVERS, maintopic);
  d.send = kafkaproducer::SenderFor(static_cast<int>(enabletls));
  d.send_all = [tls = static_cast<int>(enabletls)](const std::string& topic,
                                                   const std::vector<std::pair<std::string, std::string>>& keyed) {
    return SendAll(tls, topic, keyed);
  };
  d.cluster = s.KAFKA_CONNECT_BOOTSTRAP_SERVERS;
  d.numwindows = s.NUMWINDOWSFORDUPLICATECHECK;
  // Read once, at this call, so the services have to be made after the window was read for this to
  // be that window's size.
  d.maxrows = streamreader::GLOBALMAXROWS.load();
  return d;
}

}  // namespace zento::customjson
