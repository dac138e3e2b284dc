#include "mainemail/mailerror.h"

#include "algoutils/errors.h"

namespace mainemail {

std::error_code make_error_code(MailErrc e) {
  static const algoutils::DomainCategory category(
      "mail", {"delivery not configured", "message cannot be sent", "delivery failed"});
  return {static_cast<int>(e), category};
}

}  // namespace mainemail
