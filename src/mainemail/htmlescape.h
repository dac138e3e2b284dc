#pragma once
// Every value put into an HTML e-mail goes through HtmlEscape, so a field
// holding markup or quotes shows as text and cannot change the mail.
#include <string>
#include <string_view>

namespace mainemail {

// Escapes & < > " and '.
std::string HtmlEscape(std::string_view text);

// Decodes character references: the common named ones and numeric (&#39;,
// &#x27;). Anything it does not know stays as written.
std::string DecodeHtmlEntities(std::string_view text);

}  // namespace mainemail
