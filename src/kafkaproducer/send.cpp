#include "kafkaproducer/send.h"

#include "algoutils/logline.h"
#include "algoutils/settings.h"

namespace kafkaproducer {

namespace log = algoutils::log;

ProducerPtr Mainproducerconn1;
ProducerPtr Mainproducerconn0;
ProducerPtr Mainproducersync;
ProducerPtr Mainproducerconn1a;
ProducerPtr Mainproducerconn0a;

namespace {

// A send with no producer is a failure, reported as one.
algoutils::SendOutcome NoProducer(const char* helper) {
  log::Error(std::string(helper) + " Producer not initialized");
  algoutils::SendOutcome out;
  out.error = algoutils::Error{KafkaErrc::kNoProducer, "Producer not initialized"};
  return out;
}

}  // namespace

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

ProducerPtr ProducerFor(int enabletls) {
  return enabletls == 1 ? Mainproducerconn1 : Mainproducerconn0;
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
  if (enabletls) {
    Mainproducerconn1 = s;
    Mainproducerconn1a = a;
  } else {
    Mainproducerconn0 = s;
    Mainproducerconn0a = a;
  }
  Mainproducersync = s;
  return s != nullptr || a != nullptr;
}

algoutils::MessageSender MainLogStreamSender() {
  return [](const std::string& topic, const std::string& key, const std::string& value) {
    return Startproducerfastone(Mainproducersync,
                                ProducerMessage{topic, value, key, std::nullopt, std::nullopt});
  };
}

}  // namespace kafkaproducer
