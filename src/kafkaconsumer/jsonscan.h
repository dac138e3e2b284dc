#pragma once
// A fast check of one message: is it exactly one JSON value, is it an object,
// and its top-level "Topic" text. Reads without building a document, so the
// common record layouts cost one pass over the message.
#include <string>
#include <string_view>

namespace kafkaconsumer {

struct JsonScan {
  bool valid = false;         // exactly one JSON value (white space around allowed)
  bool object = false;        // that value is an object
  bool empty_object = false;  // an object without members
  bool has_topic = false;     // a top-level "Topic" whose value is a text
  std::string topic;          // that text, decoded
  // The number text of the last top-level "Unixtime" member (its name
  // decoded), pointing into the scanned text; empty when there is none or
  // that member's value is not a number.
  std::string_view unixtime;
};

JsonScan ScanJson(std::string_view text);

}  // namespace kafkaconsumer
