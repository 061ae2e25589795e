// The table of remotable interfaces, and the interfaces every process can
// reach through a proxy: IDispatch (its methods answer locally, see
// remoting.h).
#include "pal/com/remoting.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace pal::com {

namespace {

struct InterfaceTable {
  std::shared_mutex lock;
  // Per interface, its registrations in the order they came (token, entry).
  std::map<GUID, std::vector<std::pair<std::uint64_t, InterfaceEntry>>, GuidLess> entries;
  std::uint64_t next_token = 1;
};

InterfaceTable& interface_table() {
  static auto* table = new InterfaceTable;
  return *table;
}

}  // namespace

InterfaceRegistration::InterfaceRegistration(const InterfaceEntry& entry) : iid_(entry.iid) {
  auto& table = interface_table();
  std::unique_lock guard(table.lock);
  token_ = table.next_token++;
  table.entries[iid_].emplace_back(token_, entry);
}

InterfaceRegistration::~InterfaceRegistration() {
  auto& table = interface_table();
  std::unique_lock guard(table.lock);
  auto it = table.entries.find(iid_);
  if (it == table.entries.end()) return;
  std::erase_if(it->second, [&](const auto& e) { return e.first == token_; });
  if (it->second.empty()) table.entries.erase(it);
}

bool find_interface(const GUID& iid, InterfaceEntry& out) {
  auto& table = interface_table();
  std::shared_lock guard(table.lock);
  auto it = table.entries.find(iid);
  if (it == table.entries.end() || it->second.empty()) return false;
  out = it->second.back().second;
  return true;
}

namespace {

using DispatchMethods = Methods<>;

class DispatchProxy final : public ProxyOf<IDispatch, DispatchMethods> {
 public:
  using ProxyOf::ProxyOf;
};

FV_REMOTABLE_INTERFACE(IDispatch, DispatchMethods, DispatchProxy);

}  // namespace

}  // namespace pal::com
