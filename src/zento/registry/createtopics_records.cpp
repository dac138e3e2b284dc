// The records of topic creation: binding, algorithm-list entries, answer
// rows, and the registry writer of topics.
#include <cctype>
#include <tuple>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "zento/registry/common.h"
#include "zento/registry/createtopics.h"
#include "zentodb/records.h"

namespace zento::registry {
namespace {

namespace log = algoutils::log;

// A value sent with surrounding double quotes loses its first and last
// character.
std::string Unquote(const std::string& v) {
  // Only the first character decides: "Acme" in double quotes gives Acme, and a value without a
  // leading quote is returned unchanged. A lone quote gives an empty string, and its size test
  // keeps size() - 2 from wrapping around.
  if (v.empty() || v.front() != '"') return v;
  return v.size() < 2 ? std::string() : v.substr(1, v.size() - 2);
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ParamBinder& KafkaCreateTopic::Bind(ParamBinder& b) {
  // The strings are the names callers send and need not match the fields: token arrives as
  // "zentotoken". A field can be renamed freely, a string cannot.
  return b.Text("brokerhost", brokerhost)
      .Int("brokerport", brokerport)
      .Text("zentotoken", token)
      .Text("quildalgoserver", quildalgoserver)
      .Int("quildport", quildport)
      .Text("quildmicroservice", quildmicroservice)
      .Text("quildtoken", quildtoken)
      .Text("topic", topic)
      .Int("replicationfactor", replicationfactor)
      .Int("numpartitions", numpartitions)
      .Text("companyname", companyname)
      .Text("contactname", contactname)
      .Text("contactemail", contactemail)
      .Text("description", description)
      .Text("location", location)
      .Text("dependentvariable", dependentvariable)
      .Text("independentvariables", independentvariables)
      .Int("enabletls", enabletls)
      .Text("quildalgokey", quildalgokey);
}

std::vector<TopicStruct> ParseAlgorithmList(const std::string& text) {
  std::vector<TopicStruct> out;
  auto parsed = algoutils::ParseJson(text);
  // Unreadable JSON and a non-array look the same to the caller as an empty list.
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const auto& item : *parsed) {
    if (!item.is_object()) continue;
    TopicStruct t;
    for (const auto& [key, value] : item.items()) {
      const std::string k = Lower(key);
      // A key counts only with the expected type. {"NAME":"x","Topic":4} gives Name x and Topic 4,
      // while "Topic":"4" matches nothing and leaves Topic at 0.
      if (k == "topic" && value.is_number_integer()) {
        t.Topic = value.get<int64_t>();
      } else if (value.is_string()) {
        if (k == "name") t.Name = value.get<std::string>();
        if (k == "dependentvariable") t.DependentVariable = value.get<std::string>();
        if (k == "independentvariables") t.IndependentVariables = value.get<std::string>();
      }
    }
    // An object without any known key is still added, with its default values.
    out.push_back(std::move(t));
  }
  return out;
}

algoutils::OJson TopicRow(const std::string& topic, const std::string& producerid) {
  algoutils::OJson row;
  row["Topic"] = topic;
  row["ProducerId"] = producerid;
  return row;
}

// data and topic are taken by value because both are changed here before they are stored.
algoutils::Result<zentodb::Answer> addtopicinbolt(KafkaCreateTopic data, std::string topic,
                                                  const std::string& quildalgoserver, int64_t port,
                                                  const std::string& microservice) {
  log::Info("addtopicinbolt");
  std::tie(data.brokerhost, data.brokerport) = HostPortOrBootstrap(data.brokerhost, data.brokerport);
  // Must come before the record is filled, since the unquoted name serves both as Algotopic and as
  // the name given to the store.
  topic = Unquote(topic);
  zentodb::TopicRegistration r;
  r.Companyname = Unquote(data.companyname);
  r.Brokerhost = data.brokerhost;
  r.Brokerport = data.brokerport;
  r.Created = zentodb::Rfc3339Now();
  r.Algotopic = topic;
  r.Replicationfactor = data.replicationfactor;
  r.Partitions = data.numpartitions;
  r.Contactname = Unquote(data.contactname);
  r.Contactemail = data.contactemail;
  r.Location = Unquote(data.location);
  r.Description = Unquote(data.description);
  // Server, microservice and port come from the parameters, not from data: the plain form passes
  // empty strings and 0, whatever quildport the request carried.
  r.Quildalgoserver = quildalgoserver;
  r.Quildmicroservice = microservice;
  r.Dependentvariable = data.dependentvariable;
  r.Independentvariables = data.independentvariables;
  r.Quildport = port;
  r.Quildalgokey = data.quildalgokey;
  r.Quildtoken = data.quildtoken;
  return zentodb::Opendb(zentodb::kStoreFile, topic, zentodb::Op::kCreateTopic, r.ToJson());
}

}  // namespace zento::registry
