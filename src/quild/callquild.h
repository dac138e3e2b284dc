#pragma once
// The three QUILD requests: prediction ("hyperpredict") and optimum
// ("getoptimal") over the configured servers with fail-over, and the
// algorithm list ("listalgoinfo") of one named server.
#include <string>

#include "algoutils/result.h"
#include "zento/http/request.h"
#include "zento/http/response.h"

namespace quild {

inline constexpr const char* kCannotConnectUrl =
    R"({"ERROR":"Cannot connect to QUILD server.  Check your URL."})";
inline constexpr const char* kTryingBackup =
    R"({"ERROR":"Cannot connect to QUILD server.  ZENTO trying backup server."})";
inline constexpr const char* kCannotRead =
    R"({"ERROR":"Cannot read response from QUILD server.  Check the QUILD server."})";
inline constexpr const char* kCannotReachAll =
    R"({"ERROR":"Cannot reach QUILD servers.  Check addresses of Algorithm servers in your ZENTO.ENV file."})";

// Asks the configured servers in list order, each once, for a prediction
// (getoptimal 0) or an optimum (getoptimal 1) and returns the QUILD result
// message: the answer less its last character (9 for an optimum) with
// "ProducerId" and "kafkakey" appended, or "" when no server answered. Each
// failed server leaves an "ERROR" object in `w`. An answer that is not a JSON
// object, or that does not make one, counts as unreadable. When accounting is
// on, the message's length is accounted as written to `topic`.
std::string callquild(const std::string& inputdata, const std::string& quildtoken,
                      const std::string& topic, zento::http::ResponseWriter& w, int getoptimal,
                      const std::string& producerid, const std::string& algokey,
                      const zento::http::Request& r, const std::string& vkey);

// The algorithm list of the server at `hostport` (scheme, host and port), as
// received; "" for an empty address; kCannotConnectUrl when the call failed
// (an "ERROR" object is then also written to `w`). An answer that is not JSON
// counts as unreadable.
std::string callquildlist(const std::string& hostport, const std::string& microservice,
                          const std::string& quildtoken, zento::http::ResponseWriter& w);

// The QUILD result message of an answer (exposed for tests).
algoutils::Result<std::string> QuildResultMessage(const std::string& answer, int getoptimal,
                                                  const std::string& producerid,
                                                  const std::string& vkey);

}  // namespace quild
