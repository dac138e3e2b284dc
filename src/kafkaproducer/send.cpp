/*
 * Keeps one shared, immutable set of opened producers and sends messages through it.
 * OpenStartupProducers fills the slots for TLS or for plain connections and publishes a new set;
 * the lookups and the sender factories read the current set when a message is sent, so they pick
 * up producers opened later. Blocking sends return the broker's answer, while queued sends hand it
 * to a callback. At shutdown, FlushStartupProducers drains the set and reports what is left.
 */
#include "kafkaproducer/send.h"

#include <algorithm>
#include <mutex>

#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "kafkaproducer/kafkaerror.h"

namespace kafkaproducer {

namespace log = algoutils::log;

namespace {

// Guards the pointer to the current set, not the set itself, which is const and gets replaced
// whole.
std::mutex g_producers_mutex;
// Built on first use with empty slots, so readers get a non-null set even before anything is
// opened. The reference is to the shared pointer itself: hold g_producers_mutex while using it.
std::shared_ptr<const StartupProducers>& PublishedProducers() {
  static std::shared_ptr<const StartupProducers> producers =
      std::make_shared<const StartupProducers>();
  return producers;
}

// A send with no producer is a failure, reported as one.
algoutils::SendOutcome NoProducer(const char* helper) {
  log::Error(std::string(helper) + " Producer not initialized");
  algoutils::SendOutcome out;
  out.error = algoutils::Error{KafkaErrc::kNoProducer, "Producer not initialized"};
  return out;
}

}  // namespace

// Blocks until the delivery report arrives. The key is set even when `kkey` is empty, so such a
// message carries an empty key rather than none.
algoutils::SendOutcome Startproducerfast(const ProducerPtr& producer, const std::string& topic,
                                         const std::string& message, const std::string& kkey) {
  if (!producer) return NoProducer("Startproducerfast");
  ProducerMessage msg{topic, message, kkey, std::nullopt, std::nullopt};
  algoutils::SendOutcome out = producer->Send(msg);
  if (out.error) log::Warn("Startproducerfast Sending message - " + topic + ":" + out.error->text);
  return out;
}

algoutils::SendOutcome Startproducerfastone(const ProducerPtr& producer,
                                            const ProducerMessage& msg,
                                            const std::string& /*message*/) {
  if (!producer) return NoProducer("Startproducerfastone");
  algoutils::SendOutcome out = producer->Send(msg);
  if (out.error) {
    log::Error("Startproducerfastone Sending message  - topic=" + msg.topic + " - " +
               out.error->text);
  }
  return out;
}

algoutils::SendOutcome Startproducerfastbroker(const ProducerPtr& producer,
                                               const std::string& topic,
                                               const std::string& message, int32_t partition,
                                               int64_t offset, int perc) {
  if (!producer) return NoProducer("Startproducerfastbroker");
  ProducerMessage msg{topic, message, std::nullopt, std::nullopt, std::nullopt};
  // Both numbers must be given and `perc` must be 0, or neither is used: partition 2 with offset
  // -1 leaves the placement to the producer. The offset does not decide where the broker stores
  // the message.
  if (partition != -1 && offset != -1 && perc == 0) {
    msg.partition = partition;
    msg.offset = offset;
  }
  algoutils::SendOutcome out = producer->Send(msg);
  if (out.error) {
    log::Error("Startproducerfastbroker Sending message - " + topic + ":" + out.error->text);
  }
  return out;
}

// The caller gets its own reference, so the producers in it stay alive and unchanged while it is
// held, even if a new set is published meanwhile.
std::shared_ptr<const StartupProducers> startupproducers() {
  std::lock_guard<std::mutex> lock(g_producers_mutex);
  return PublishedProducers();
}

void SetStartupProducers(StartupProducers producers) {
  auto published = std::make_shared<const StartupProducers>(std::move(producers));
  std::lock_guard<std::mutex> lock(g_producers_mutex);
  PublishedProducers() = std::move(published);
}

// Null when that slot was not opened; values of `enabletls` other than 1 select the plain slot.
ProducerPtr ProducerFor(int enabletls) {
  auto p = startupproducers();
  return enabletls == 1 ? p->Mainproducerconn1 : p->Mainproducerconn0;
}

ProducerPtr RequestProducerFor(int enabletls) {
  auto p = startupproducers();
  const ProducerPtr& gathering = enabletls == 1 ? p->Requestproducerconn1 : p->Requestproducerconn0;
  // A client that failed for good would refuse all later sends, so requests move to the
  // synchronous producer, which may itself be null.
  if (gathering && !gathering->Fatal()) return gathering;
  return enabletls == 1 ? p->Mainproducerconn1 : p->Mainproducerconn0;
}

bool OpenStartupProducers(bool enabletls) {
  std::vector<std::string> brokers =
      SplitBrokers(algoutils::settings().KAFKA_CONNECT_BOOTSTRAP_SERVERS);
  ClientConfigPtr config = ConfigFor(enabletls ? 1 : 0);
  Openconnectionkeepalive holder;
  auto sync = holder.Openconntoproducer(brokers, config, 0);
  auto async = holder.Openconntoproducerasync(brokers, config);
  ProducerPtr s = sync.ok() ? sync.value() : nullptr;
  ProducerPtr a = async.ok() ? async.value() : nullptr;
  // Without it the requests send on the synchronous producer.
  ProducerPtr g;
  // Tried only once the synchronous producer is open, so a cluster that did not answer is not
  // waited for again here.
  if (s) {
    auto gathering = OpenGatheringProducer(brokers, config, kRequestLinger);
    if (gathering.ok()) {
      g = gathering.value();
    } else {
      log::Warn("OpenStartupProducers Cannot open the request producer - " +
                gathering.error().text + ".  Requests send on the Sync Producer.");
    }
  }
  // Starts from a copy of the current set so that the slots of the other TLS setting survive.
  // Copying and publishing are separate locked steps, so calls must follow one another. A producer
  // that failed to open puts null in its slot.
  StartupProducers opened = *startupproducers();
  if (enabletls) {
    opened.Mainproducerconn1 = s;
    opened.Mainproducerconn1a = a;
    opened.Requestproducerconn1 = g;
  } else {
    opened.Mainproducerconn0 = s;
    opened.Mainproducerconn0a = a;
    opened.Requestproducerconn0 = g;
  }
  opened.Mainproducersync = s;
  SetStartupProducers(std::move(opened));
  // One of the two is enough for success; callers that need a particular kind must still check its
  // slot.
  return s != nullptr || a != nullptr;
}

// Looks the producer up at each send, so a sender may be created before the producers are opened.
algoutils::MessageSender SenderFor(int enabletls) {
  return [enabletls](const std::string& topic, const std::string& key, const std::string& value) {
    return Startproducerfast(ProducerFor(enabletls), topic, value, key);
  };
}

// `done` runs on the calling thread when there is no producer or queuing is refused, otherwise on
// the producer's poller thread, so it must cope with both.
algoutils::AsyncMessageSender AsyncSenderFor(int enabletls) {
  return [enabletls](const std::string& topic, const std::string& key, const std::string& value,
                     algoutils::SendDone done) {
    ProducerPtr producer = ProducerFor(enabletls);
    if (!producer) {
      done(NoProducer("Startproducerfast"));
      return;
    }
    // Holds its own copy of the topic, because the delivery report can arrive after this call has
    // returned.
    auto warn = [topic](const algoutils::SendOutcome& out) {
      if (out.error) log::Warn("Startproducerfast Sending message - " + topic + ":" + out.error->text);
    };
    auto queued = producer->EnqueueReported(ProducerMessage{topic, value, key, std::nullopt, std::nullopt},
                                            [warn, done](const algoutils::SendOutcome& out) {
                                              warn(out);
                                              done(out);
                                            });
    if (!queued.ok()) {
      algoutils::SendOutcome refused;
      refused.error = queued.error();
      warn(refused);
      done(refused);
    }
  };
}

algoutils::AsyncMessageSender MainLogStreamSender() {
  return [](const std::string& topic, const std::string& key, const std::string& value,
            algoutils::SendDone done) {
    auto producers = startupproducers();
    // Prefers the TLS producer when both are open. The reference points into `producers`, which
    // must stay in scope until the message is queued.
    const ProducerPtr& producer =
        producers->Mainproducerconn1a ? producers->Mainproducerconn1a : producers->Mainproducerconn0a;
    if (!producer) {
      done(algoutils::SendOutcome{});  // no producer: "Cannot write"
      return;
    }
    auto queued = producer->EnqueueReported(
        ProducerMessage{topic, value, key, std::nullopt, std::nullopt}, done);
    if (!queued.ok()) {
      algoutils::SendOutcome refused;
      refused.error = queued.error();
      done(refused);
    }
  };
}

size_t FlushStartupProducers(std::chrono::milliseconds timeout) {
  // One deadline covers all producers together: with a timeout of 5000 ms, if the first takes 3000
  // ms, the next gets at most 2000 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto producers = startupproducers();
  size_t unsent = 0;
  // The same producer can fill two slots, as Mainproducersync repeats the synchronous one opened
  // last; without this list its unsent messages would be counted twice.
  std::vector<Producer*> seen;
  for (const ProducerPtr* p :
       {&producers->Mainproducerconn1a, &producers->Mainproducerconn0a, &producers->Mainproducerconn1,
        &producers->Mainproducerconn0, &producers->Mainproducersync,
        &producers->Requestproducerconn1, &producers->Requestproducerconn0}) {
    Producer* producer = p->get();
    if (producer == nullptr || std::find(seen.begin(), seen.end(), producer) != seen.end()) continue;
    seen.push_back(producer);
    // Negative once the deadline has passed; it is then raised to 0, so the remaining producers
    // are still flushed without a wait and counted. The flush status can be dropped because Unsent
    // gives what remains.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    (void)producer->Flush(std::max(left, std::chrono::milliseconds(0)));
    unsent += producer->Unsent();
  }
  return unsent;
}

}  // namespace kafkaproducer
