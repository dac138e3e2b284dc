#pragma once
// ServiceNow tickets: one alert row posted as a form after a login whose
// session cookie the post carries.
#include <chrono>
#include <map>
#include <string>

#include "algoutils/result.h"

namespace mainemail {

using TicketForm = std::map<std::string, std::string>;  // sorted by field name

// The form of one alert row. `form_fields` is the text of SERVICE_FORM_FIELDS:
// a JSON object from form field names to a row column name, "Assignedto" or
// "Priority". Values that are not texts, or name no column of the row's kind
// ("consumer", anything else "producer"), add nothing. A map that is not a
// JSON object, or a row too short for a mapped column, is an error.
algoutils::Result<TicketForm> BuildTicketForm(const std::string& msg, const std::string& types,
                                              const std::string& form_fields,
                                              const std::string& assignee);

// application/x-www-form-urlencoded, keys in sorted order.
std::string EncodeForm(const TicketForm& form);

// The body for the content type: a JSON object of texts for a JSON type
// (application/json, ...+json), the encoded form for
// application/x-www-form-urlencoded; any other type is an error.
algoutils::Result<std::string> EncodeTicketBody(const TicketForm& form,
                                                const std::string& content_type);

// Time-outs of a ticket's connection and of each whole exchange (10 and 60
// seconds unless set).
void SetTicketTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds exchange);

// True for an address that parses as a URL with the scheme https: the only
// kind a ticket (and the ServiceNow login) is sent to.
bool IsHttpsUrl(const std::string& url);

// Logs in to `snurl` (https only) with the package's ServiceNow credentials,
// then posts the row's form there with SERVICE_CONTENTTYPE. Both go to
// `snurl` alone: redirects are not followed (a login may answer with one; a
// ticket post answered by one has failed). The value is the server's answer;
// the error is the failure text. Every outcome is logged. `dashurl` is not
// used.
algoutils::Result<std::string> Servicenowpost(const std::string& snurl, const std::string& msg,
                                              const std::string& types,
                                              const std::string& dashurl);

}  // namespace mainemail
