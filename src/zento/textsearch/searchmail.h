#pragma once
// The search alert e-mail: the result message in an HTML table, the result
// file attached, at most one alert mail per period for the whole process
// (the window shared with the cluster alert mail).
#include <cstdint>
#include <string>
#include <vector>

namespace zento::textsearch {

inline constexpr const char* kSearchPatternSubject = "[QZT-TAMBLOR SEARCH PATTERN] Search Pattern Found";
inline constexpr const char* kSearchAnomalySubject =
    "[QZT-TAMBLOR SEARCHANOMALY] Search Anomaly Results Found";

// The HTML body; every inserted value is escaped.
std::string AnomalyMailBody(const std::string& message, int64_t period, const std::string& addresses,
                            const std::string& topic, const std::string& preprocesstopic);

// The addresses of a comma-separated list, blanks trimmed, empty pieces left out.
std::vector<std::string> MailAddresses(const std::string& addresses);

struct MailOutcome {
  bool sent = false;  // at least one address got it; the window moved
  std::vector<std::string> failures;  // "address: error" per failed address
};

// Mails the message to every address when the shared window allows it. Only
// a delivery moves the window and removes the attached file; without
// addresses nothing is sent (WARN line).
MailOutcome sendanomalyemail(const std::string& addresses, const std::string& subject,
                             const std::string& file, const std::string& message, int64_t period,
                             const std::string& topic, const std::string& preprocesstopic);

}  // namespace zento::textsearch
