/*
 * Builds the server's front settings from named text values supplied by a reader function. Each
 * field starts with the default of FrontSettings and is replaced only by a positive whole number,
 * so a bad value never stops the start-up. Whole does this for plain numbers and Seconds wraps it
 * for durations held in milliseconds.
 */
#include "zento/startup/frontsettings.h"

#include "algoutils/logline.h"
#include "algoutils/numtext.h"

namespace zento {
namespace {

// Changes the field only on success: empty text keeps the default silently, while "0", "-5" or
// "abc" keep it with a warning that names the value in use.
template <class T>
void Whole(const std::function<std::string(const char*)>& read, const char* key, T& field) {
  std::string text = read(key);
  if (text.empty()) return;
  auto n = algoutils::ParseWholeNumber(text);
  if (!n.ok() || *n <= 0) {
    algoutils::log::Warn("main " + std::string(key) + " is not a positive whole number; using " +
                         std::to_string(field));
    return;
  }
  field = static_cast<T>(*n);
}

// Goes through whole seconds, so the text "30" becomes 30000 ms. The default makes the same trip,
// which is why it has to be a whole number of seconds.
void Seconds(const std::function<std::string(const char*)>& read, const char* key,
             std::chrono::milliseconds& field) {
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(field).count();
  Whole(read, key, seconds);
  field = std::chrono::seconds(seconds);
}

}  // namespace

FrontSettings ReadFrontSettings(const std::function<std::string(const char*)>& read) {
  FrontSettings f;
  auto& l = f.limits;
  Whole(read, "HTTPMAXCONNECTIONS", l.max_connections);
  Whole(read, "HTTPMAXREQUESTS", l.max_requests);
  Whole(read, "HTTPMAXREQUESTSPERCLIENT", l.requests_per_client);
  Whole(read, "HTTPMAXHEADERBYTES", l.max_header_bytes);
  Whole(read, "HTTPMAXHEADERFIELDS", l.max_header_fields);
  Whole(read, "HTTPMAXBODYBYTES", f.bodies.other_routes);
  Whole(read, "HTTPMAXMESSAGEBODYBYTES", f.bodies.message_routes);
  Whole(read, "HTTPMAXBODYBYTESINFLIGHT", l.max_body_bytes_in_flight);
  Seconds(read, "HTTPHEADERTIMEOUTSECONDS", l.header_timeout);
  Seconds(read, "HTTPBODYTIMEOUTSECONDS", l.body_timeout);
  Seconds(read, "HTTPIDLETIMEOUTSECONDS", l.idle_timeout);
  Seconds(read, "HTTPWRITETIMEOUTSECONDS", l.write_timeout);
  Seconds(read, "HTTPWRITESTALLSECONDS", l.write_stall_timeout);
  Seconds(read, "HTTPBODYSTALLSECONDS", l.body_stall_timeout);
  Whole(read, "HTTPIOTHREADS", l.io_threads);
  Whole(read, "BACKGROUNDWORKERS", f.background_workers);
  Whole(read, "BACKGROUNDQUEUE", f.background_queue);
  // Whole needs a plain number to write to, so the count is taken out, possibly replaced, and put
  // back as seconds.
  int64_t grace = f.shutdown_grace.count();
  Whole(read, "SHUTDOWNGRACESECONDS", grace);
  f.shutdown_grace = std::chrono::seconds(grace);
  int64_t idle = f.kafka_client_idle.count();
  Whole(read, "KAFKACLIENTIDLESECONDS", idle);
  f.kafka_client_idle = std::chrono::seconds(idle);
  return f;
}

}  // namespace zento
