/*
 * Maps a run-time digit to one of the COM classes, which exist as template instances. A table
 * built at compile time holds one creator per digit, and GetHalClassObject wraps the chosen one in
 * a class factory.
 */
#include "hal/service/hal_com_object.h"

#include <array>
#include <utility>

namespace kpxhal {

namespace {

template <int Digit>
HRESULT Create(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<CKPXHALScannerCom<Digit>>::create(outer, iid, out);
}

template <std::size_t... D>
constexpr std::array<pal::com::ClassFactory::Creator, sizeof...(D)> Creators(std::index_sequence<D...>) {
  return {&Create<static_cast<int>(D)>...};
}

constexpr auto kCreators = Creators(std::make_index_sequence<kHalClassCount>{});

}  // namespace

HRESULT GetHalClassObject(int digit, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (digit < 0 || digit >= kHalClassCount) return CLASS_E_CLASSNOTAVAILABLE;
  CKPXHALServiceModuleBase* module = CKPXHALServiceModuleBase::Instance();
  // The factory is given the address of the module's lock count, so the module must exist first.
  if (!module) return E_UNEXPECTED;
  return pal::com::ClassFactory::create(kCreators[static_cast<std::size_t>(digit)], &module->ClassObjectLocks(), iid,
                                        out);
}

}  // namespace kpxhal
