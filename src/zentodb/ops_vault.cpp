// Credential vault (30): an entry is the bucket named after the credential
// key, holding that key with the encrypted value.
#include "algoutils/logline.h"
#include "zentodb/ops.h"
#include "zentodb/registryerror.h"
#include "zentodb/vault.h"

namespace zentodb::ops {
namespace {
using algoutils::Error;
using algoutils::Status;
}  // namespace

OpResult Vault(Context& c) {
  const std::string& name = c.bkname;
  auto entry = ReadBucket(c.store, name);
  if (!entry.ok()) return entry.error();
  auto stored = [&]() -> algoutils::Result<std::string> {
    if (!entry->has_value() || !Has(**entry, name)) return std::string();
    return OpenSecret(name, Value(**entry, name));
  };

  if (!c.req.present()) {  // nothing to keep: answer what is stored
    auto v = stored();
    if (!v.ok()) return v.error();
    return Reply(*v);
  }
  const std::string value = c.req.Text("Value");
  if (IsMasked(value)) {
    if (!entry->has_value()) {
      return Error{RegistryErrc::kVault, name + ": zento.env shows the mask but the vault holds no value; "
                          "write the clear value into zento.env again"};
    }
    auto v = stored();
    if (!v.ok()) return v.error();
    return Reply(*v);
  }
  auto sealed = SealSecret(name, value);
  if (!sealed.ok()) return sealed.error();
  Status st = c.store.Write([&](WriteView& v) {
    Bucket b;
    b[name] = *sealed;
    return v.Put(name, b);
  });
  if (!st.ok()) return st.error();
  return Reply(value);
}

}  // namespace zentodb::ops
