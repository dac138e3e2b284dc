/*
 * Shared steps for the operation handlers: reading one bucket, editing one bucket, and copying
 * descriptive request fields into a bucket already in hand.
 */
#include "zentodb/ops.h"

namespace zentodb::ops {

using algoutils::Error;
using algoutils::Status;

algoutils::Result<std::optional<Bucket>> ReadBucket(Store& store, std::string_view name) {
  std::optional<Bucket> out;
  Status st = store.Read([&](const ReadView& v) -> Status {
    auto b = v.Get(name);
    if (!b.ok()) return b.error();
    out = std::move(b).value();
    return Status::Ok();
  });
  if (!st.ok()) return st.error();
  return out;
}

algoutils::Result<bool> EditBucket(Store& store, std::string_view name,
                                   const std::function<void(Bucket&)>& edit) {
  bool found = false;
  Status st = store.Write([&](WriteView& v) -> Status {
    auto b = v.Get(name);
    if (!b.ok()) return b.error();
    // Leaving with Ok before the Put means an edit never creates a record; found stays false and
    // the caller words its own answer.
    if (!b->has_value()) return Status::Ok();
    found = true;
    edit(**b);
    return v.Put(name, **b);
  });
  if (!st.ok()) return st.error();
  return found;
}

void ApplyDetails(Bucket& b, const RequestObject& r) {
  SetIfGiven(b, "Companyname", r.Text("Companyname"));
  // Unlike its neighbours, this field is overwritten even by an empty text.
  b["Updated"] = r.Text("Created");
  for (const char* key : {"Location", "Contactname", "Contactemail", "Description", "Brokerhost"}) {
    SetIfGiven(b, key, r.Text(key));
  }
  // When no port comes out of the request, the stored one stays.
  if (auto port = r.OptInt("Brokerport")) b["Brokerport"] = std::to_string(*port);
}

}  // namespace zentodb::ops
