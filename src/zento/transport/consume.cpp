// The consume routes: "/consumefromtopicbatch" repeats "/consumefromtopic"
// for a list of topic ids in the batch loop.
#include "zento/batchscheduler.h"
#include "zento/counterstore.h"

namespace zento {

void CounterStore::consumefromtopicbatch(ResponseWriter& w, const Request& r) {
  ServeBatch(RouteOf("/consumefromtopicbatch"), BatchKind::kConsume, w, r,
             [this](ResponseWriter& answer, const Request& copy) { consumefromtopic(answer, copy); });
}

}  // namespace zento
