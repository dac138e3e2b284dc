#pragma once
// The array envelope: one message carrying many rows under one main topic.
// Its head keys, in order: "Maintopic", "Topic" ("_array_"), "Topicid",
// "TimeStamp", "Unixtime", "kafkakey", "Identifier", "COMPRESSIONTYPE", then
// "Row", the list of rows; the text always ends in " ] }". Readers know an
// envelope by "Topic" "_array_" and read its rows under "Row".
#include <cstdint>
#include <string>
#include <vector>

namespace envelopes {

// The producer-row envelope of "/producetotopic": row i is
// {"hyperprediction":values[i],"Topic":name}, the name being "topicid" +
// topicid + "_" + substreams[i], or substreams[i] alone for topic id -999.
// Needs at least as many values as sub-streams. Sends nothing.
std::string formatjsonforproducer(int64_t topicid, const std::string& Vkey,
                                  const std::string& identifier, const std::string& maintopic,
                                  const std::vector<std::string>& substreams,
                                  const std::vector<std::string>& values);

// The envelope of preprocessed messages (each a JSON object, inserted as it
// is), cleaned and produced to `maintopic` under a fresh key on the shared
// producer of `enabletls`. Returns the cleaned envelope whether or not the
// send succeeded (a failure is logged and sent to the log stream); with no
// messages sends nothing and returns "".
std::string formatjsonforpreprocessproducer(const std::string& maintopic,
                                            const std::vector<std::string>& messages,
                                            const std::string& identifier, int64_t topicid,
                                            int64_t enabletls);

}  // namespace envelopes
