#pragma once
// Log e-mails: a log record mailed to every address of LOGSENDTOEMAILS, and
// the data-flow mailer that mails GLOBALERROR while it is set.
#include <string>

#include "algoutils/result.h"

namespace mainemail {

// The subject of a log e-mail: "[ERROR]" or "[WARN]" by the record's level
// when a subject is configured, always "[ERROR][company]" when not.
std::string LogEmailSubject(const std::string& record, const std::string& subject_setting,
                            const std::string& company);

// Mails the record to each address of LOGSENDTOEMAILS (split at ",", blanks
// around each cut), one e-mail per address, each naming the whole list. The
// mail keys are read at each call; the login comes from the package's SMTP
// credentials. A failed address does not stop the others; the result reports
// every failure.
algoutils::Status sendlogemail(const std::string& record);

// One cycle of the data-flow mailer: the INFO line, and a background
// sendlogemail of GLOBALERROR when it is set (it stays set; the custom-JSON
// preprocessing clears it when data flows again).
void checkglobalerrorcycle(int minutes);

// The data-flow mailer: a cycle at once, then one every `minutes` (at least
// one) on the service clock. Runs for ever unless max_cycles is not negative.
void checkglobalerror(int minutes, long max_cycles = -1);

}  // namespace mainemail
