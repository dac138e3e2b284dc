// "/preprocessproducetotopicstream" and "/preprocessbatch": binding, checks,
// then the reads and passes of run.h with the real stream reader and the
// shared producers.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algoutils/excerpt.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/settings.h"
#include "algoutils/tasks.h"
#include "algoutils/textsplit.h"
#include "algoutils/topicids.h"
#include "envelopes/arrayenvelope.h"
#include "kafkaproducer/send.h"
#include "mainemail/logmail.h"
#include "streamreader/reader.h"
#include "zento/batchscheduler.h"
#include "zento/clusteraddress.h"
#include "zento/counterstore.h"
#include "zento/endpoint.h"
#include "zento/kafkaproduce.h"
#include "zento/preprocess/run.h"

namespace zento {
namespace {

namespace au = algoutils;
namespace log = algoutils::log;
namespace pp = preprocess;

// The parameters both routes bind, with their defaults.
void BindCommon(ParamBinder& b, KafkaProduce& d) {
  // Set before the binder runs, so that a value in the request replaces the default and not the
  // other way round. The topic id is left to the handlers, because one route binds it as a number
  // and the other as a text.
  d.maxrows = 100;
  d.delay = 100;
  d.partition = -1;
  b.Text("brokerhost", d.brokerhost)
      .Int("brokerport", d.brokerport)
      .Text("topicname", d.topic)
      .Text("zentotoken", d.token)
      .Text("producerid", d.producerid)
      .Int("offset", d.offset)
      .Int("rawdataoutput", d.rawdataoutput)
      .Int("maxrows", d.maxrows)
      .Int("enabletls", d.enabletls)
      .Int("delay", d.delay)
      .Int("array", d.array)
      .Int("saveasarray", d.saveasarray)
      .Int("partition", d.partition)
      .Text("mainstreamtopic", d.mainstreamtopic)
      .Text("streamstojoin", d.streamstojoin)
      .Text("preprocesslogic", d.preprocesslogic)
      .Text("preprocessconditions", d.preprocessconditions)
      .Text("identifier", d.identifier)
      .Text("preprocesstopic", d.preprocesstopic);
}

// A binding failure: 400 with its text, the ERROR line, and with a log-stream
// topic the record and a log e-mail.
bool Bound(Endpoint& ep, const ParamBinder& b) {
  if (b.ok()) return true;
  const std::string& text = b.error()->text;
  // The status is set ahead of the text, since HTTP sends it before the body.
  ep.writer().SetStatus(400);
  ep.Answer(text + "\n");
  const std::string line = ep.op() + " Error=" + text;
  au::ReportError(line);
  if (!au::settings().LOGSTREAMTOPIC.empty()) {
    // The record is built here and moved into the task, which therefore holds nothing of the
    // request and may outlive it. The mail's result is dropped: the request has its answer
    // already.
    au::RunInBackground([record = au::BuildLogRecord(line)] { (void)mainemail::sendlogemail(record); });
  }
  return false;
}

// The request's reads through the stream reader.
pp::WindowReader Reader(const KafkaProduce& d) {
  // The fields that stay the same for each read. The returned function keeps its own copy, because
  // background tasks and the batch loop call it after the handler and its KafkaProduce are gone.
  streamreader::StreamReadRequest base;
  base.offset = d.offset;
  base.kafkacluster = ClusterAddress(d.brokerhost, d.brokerport);
  base.enabletls = static_cast<int>(d.enabletls);
  base.delay = d.delay;
  base.maxrows = d.maxrows;
  // Only the keywords are wanted here, so the other texts are passed empty.
  base.preprocess = preprocess::MakeLists("", "", d.preprocesslogic, "").keywords;
  base.comingfrompreprocess = "preprocessproducetotopicstream";
  return [base](const pp::WindowRead& read) {
    // Each call fills its own copy, so one reader can serve many reads without one read's topics
    // or streams showing up in the next.
    streamreader::StreamReadRequest r = base;
    r.mpval = read.topics;
    r.FROMPREDICTIONOPT = read.formattype;
    r.topicid = static_cast<int>(read.topicid);
    r.streamstojoin = read.streams;
    // Without a callback the elements come back as one list and `tasks` stays empty.
    if (!read.each) {
      pp::WindowObjects out;
      out.elements = streamreader::consumetopicstreamelements(r, &out.failure);
      return out;
    }
    // Guards `texts` alone. read.each runs outside the lock, so a receiver with shared state has
    // to do its own locking when the stream reader calls from several threads.
    std::mutex mutex;
    std::map<size_t, std::string> texts;
    pp::WindowObjects out;
    out.tasks = streamreader::consumetopicstreameach(
        r,
        [&](size_t task, std::string element) {
          // Must come before the move below, which leaves `element` without its content.
          read.each(task, element);
          std::lock_guard<std::mutex> lock(mutex);
          texts[task] = std::move(element);
        },
        nullptr, &out.failure);
    // Puts the elements in the order of `tasks`, not of arrival: if task 5 arrives before task 2
    // and `tasks` is {2, 5}, the list is texts[2], texts[5]. elements[i] thus belongs to tasks[i].
    for (size_t task : out.tasks) out.elements.push_back(std::move(texts[task]));
    return out;
  };
}

// Sends on the shared producer of the request's enabletls, the raw path
// included; the array envelope through the shared envelope sender.
pp::PassSenders Senders(int64_t enabletls) {
  // The senders hold at most a copied number, so they can be copied into background tasks and the
  // batch loop.
  pp::PassSenders s;
  s.send = [enabletls](const std::string& topic, const std::string& key, const std::string& value) {
    // The order changes here: a sender gets topic, key, value, while this call takes topic, value,
    // key. All are strings, so a mix-up would still compile.
    return kafkaproducer::Startproducerfast(kafkaproducer::ProducerFor(static_cast<int>(enabletls)),
                                            topic, value, key);
  };
  // Captures nothing: PublishPlan passes the request's enabletls with the call.
  s.send_array = [](const std::string& topic, const std::vector<std::string>& messages,
                    const std::string& identifier, int64_t topicid, int64_t tls) {
    envelopes::formatjsonforpreprocessproducer(topic, messages, identifier, topicid, tls);
  };
  return s;
}

// Fills what is the same for each pass of the request. The streams, keywords, conditions and topic
// id of `pass` stay unset here; PassOver adds them for each pass.
pp::StreamPreprocessing Preprocessing(const KafkaProduce& d, int64_t topicid) {
  pp::StreamPreprocessing run;
  run.lists = pp::MakeLists(d.topic, d.streamstojoin, d.preprocesslogic, d.preprocessconditions);
  run.topicid = topicid;
  // A copy, so that one run decides by one value from start to end.
  run.kubernetes = au::settings().KUBERNETES;
  pp::PassRequest& p = run.pass;
  p.maintopic = d.topic;
  p.producerids = d.producerid;
  p.enabletls = d.enabletls;
  p.identifier = d.identifier;
  p.preprocesstopic = d.preprocesstopic;
  p.array = d.array;
  p.saveasarray = d.saveasarray;
  p.rawdataoutput = d.rawdataoutput;
  return run;
}

// The topics read (trimmed "topicname", a list) and the output topic.
// Without topics there is no window to read.
bool TopicsNamed(Endpoint& ep, const KafkaProduce& d) {
  // The trimmed text is tested, so a name made of blanks counts as empty.
  if (au::TrimBlanks(d.topic).empty()) {
    ep.Fail("topicname cannot be empty", "topicname cannot be empty: it names the streams to preprocess.");
    return false;
  }
  return ep.CheckTopics({{"topicname", au::TrimBlanks(d.topic), true}, {"preprocesstopic", d.preprocesstopic}});
}

// The count checks; false (logged and answered) when the request stops: a
// request whose lists do not agree can publish nothing.
bool CountsMatch(Endpoint& ep, const KafkaProduce& d, const pp::PreprocessLists& lists, bool whole_topics) {
  // Whole topics need a keyword for each entry of "topicname", topic ids one for each entry of
  // "streamstojoin". With "a,b" and "x,y,z" that makes 2 or 3.
  const size_t expected = whole_topics ? lists.topics.size() : lists.streams.size();
  auto refusal = pp::CheckCounts(lists, expected, d.topic, d.preprocesslogic, d.preprocessconditions);
  // Asked only when the counts agree, so the first refusal found is the one answered.
  if (!refusal) refusal = pp::CheckKeywords(lists, d.preprocesslogic, d.array != 0);
  if (!refusal) return true;
  ep.Fail(*refusal, *refusal);
  return false;
}

// Reached only for reads that end before RunStreamPreprocessing returns; a read left to the
// background has no request to answer.
void ReadFailed(Endpoint& ep, const KafkaProduce& d, const std::string& failure) {
  const std::string text = "Cannot read the window of " + au::Excerpt(d.topic) + ": " + failure;
  ep.Fail(text, text);
}

}  // namespace

// Runs one request by its topic id: -999 reads whole topics, -1 makes a pass for each id found in
// the main topic, another value reads that id's sub-streams. The steps go from binding to checks
// to the read, and nothing is read until all the checks have passed.
void CounterStore::preprocessproducetotopicstream(ResponseWriter& w, const Request& r) {
  Endpoint ep(*FindRoute("/preprocessproducetotopicstream"), r, w);
  if (!ep.Start()) return;
  KafkaProduce d;
  // A request without "topicid" keeps this and so reads whole topics.
  d.topicid = -999;
  ParamBinder b = ep.Binder();
  BindCommon(b, d);
  b.Int("topicid", d.topicid);
  // Stops at the first check that fails, so later ones add no second answer. Bound has to come
  // first, as the others look at the bound fields.
  if (!Bound(ep, b) || !ep.CheckToken(d.token) || !ep.TlsGuard(d.enabletls) || !TopicsNamed(ep, d)) return;

  pp::StreamPreprocessing run = Preprocessing(d, d.topicid);
  if (!CountsMatch(ep, d, run.lists, d.topicid == -999)) return;
  const std::string rows = std::to_string(d.maxrows), window = std::to_string(d.offset);
  log::Info(ep.op() + (d.topicid == -999
                           ? " ROLLBACK Stream(s) by " + rows + " offsets, with WindowSize=" + window +
                                 " offsets"
                           : " ROLLBACK Stream(s) for Topic=" + d.topic + " with Topicid=" +
                                 std::to_string(d.topicid) + " by " + rows +
                                 " with WindowSize=" + window));
  const std::string failure = pp::RunStreamPreprocessing(run, Reader(d), Senders(d.enabletls));
  ep.SetBusy();
  // A window that could not be read is no empty window.
  if (!failure.empty()) ReadFailed(ep, d, failure);
}

// Takes "topicid" as a text that may list several ids. Whole topics are run once, within the call;
// ids become a loop whose state must live on after this handler returns.
void CounterStore::preprocessbatch(ResponseWriter& w, const Request& r) {
  Endpoint ep(*FindRoute("/preprocessbatch"), r, w);
  if (!ep.Start()) return;
  KafkaProduce d;
  d.topicids = "-999";
  ParamBinder b = ep.Binder();
  BindCommon(b, d);
  b.Int("timedelay", d.timedelay).Text("topicid", d.topicids);
  if (!Bound(ep, b) || !ep.CheckToken(d.token) || !ep.TlsGuard(d.enabletls) || !TopicsNamed(ep, d)) return;

  // Only the exact text names whole topics; " -999" loops as topic id -999.
  const bool whole_topics = d.topicids == "-999";
  // -999 is right for the whole topics. In the loop BatchPass puts each id in its place.
  const pp::StreamPreprocessing run = Preprocessing(d, -999);
  if (!CountsMatch(ep, d, run.lists, whole_topics)) return;
  const std::string rows = std::to_string(d.maxrows), window = std::to_string(d.offset);
  log::Info(ep.op() + (whole_topics ? " ROLLBACK Stream(s) by " + rows +
                                          " offsets, with WindowSize=" + window + " offsets"
                                    : " ROLLBACK Stream(s) for Topic=" + d.topic +
                                          " with Topicid=" + d.topicids + " by " + rows +
                                          " percentage with WindowSize=" + window));
  ep.SetBusy();

  const std::string& kubernetes = run.kubernetes;
  // The loop needs topic ids and a KUBERNETES of "0", "1" or nothing. With "2" and ids, the call
  // ends after the replacement and reads nothing.
  if (whole_topics || (kubernetes != "1" && kubernetes != "0" && !kubernetes.empty())) {
    // No loop: the call still replaces a running one, as every later call does.
    ReplaceBatchLoop(BatchKind::kPreprocess);
    if (!whole_topics) return;
    const std::string failure = pp::RunStreamPreprocessing(run, Reader(d), Senders(d.enabletls));
    if (!failure.empty()) ReadFailed(ep, d, failure);
    return;
  }

  // One read of the joined topic per pass serves every topic id of the pass.
  struct Shared {
    // Guards the pointer only. The document is const, so workers can read it together without a
    // lock.
    std::mutex mutex;
    std::shared_ptr<const nlohmann::json> document;
  };
  // Held by both functions of the loop, because this handler's stack is gone while they still run.
  auto shared = std::make_shared<Shared>();
  const pp::WindowReader read = Reader(d);
  const pp::PassSenders senders = Senders(d.enabletls);
  BatchLoop loop;
  loop.kind = BatchKind::kPreprocess;
  loop.topicids = d.topicids;
  loop.timedelay = d.timedelay;
  // Passes an empty callback, so the reader returns the full element list for the parse.
  loop.begin_pass = [shared, read, topic = d.topic, streams = run.lists.streams] {
    auto parsed = au::ReadPreprocessElements(read({{topic}, 4, -999, streams, {}}).elements,
                                             "preprocessbatch");
    // A document that cannot be parsed becomes an empty object, so the ids of this pass do not
    // work on the records of the last one.
    auto document = std::make_shared<const nlohmann::json>(
        parsed.ok() ? std::move(*parsed) : nlohmann::json::object());
    // Taken after the read and the parse, so workers wait only for the pointer to change.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->document = std::move(document);
  };
  // `position` is the id's place in the list and picks its identifier in BatchPass. The response
  // writer stays unnamed, as a pass writes nothing to the answer.
  loop.work = [shared, run, senders, identifiers = d.identifier](
                  const std::string& id, size_t position, http::ResponseWriter&) {
    std::shared_ptr<const nlohmann::json> document;
    {
      // Copies the pointer and lets go of the lock before the long work. The copy keeps the
      // document alive even if the next pass replaces it meanwhile.
      std::lock_guard<std::mutex> lock(shared->mutex);
      document = shared->document;
    }
    // The pointer is null until a begin_pass has stored a document; there is nothing to work on
    // before that.
    if (document) pp::startpreprocessing(*document, pp::BatchPass(run, id, position, identifiers), senders);
  };
  RunBatchLoop(ep, std::move(loop));
}

}  // namespace zento
