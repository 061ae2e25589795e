// The library's exports: the class objects of VBuffer, RasterBlocks and
// RasterBlockDescriptor, and whether the library may be unloaded.
#include "tools/shared-buffers/buffer_objects.h"

namespace {

template <class T>
HRESULT create(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<T>::create(outer, iid, out);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pal::com::ClassFactory::Creator creator = nullptr;
  if (clsid == CLSID_VBuffer)
    creator = create<fvbuf::VBuffer>;
  else if (clsid == CLSID_RasterBlocks)
    creator = create<fvbuf::RasterBlocks>;
  else if (clsid == CLSID_RasterBlockDescriptor)
    creator = create<fvbuf::RasterBlockDescriptor>;
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  return pal::com::ClassFactory::create(creator, &fvbuf::Locks(), iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return fvbuf::Locks().GetLockCount() == 0 ? S_OK : S_FALSE;
}
