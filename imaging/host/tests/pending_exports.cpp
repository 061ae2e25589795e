// The exports of the filter library that the host binds but that the library
// does not have yet (multi-crop and divide). The test copy of the library adds them,
// answering 12 (not supported), so that the host binds it and runs the real
// orientation and rotation; the host never calls them.
#define PENDING_EXPORT(Name) \
  extern "C" __attribute__((visibility("default"))) int Name() { return 12; }
PENDING_EXPORT(ImgProGetMultiCropInf)
PENDING_EXPORT(ImgProCropFromMulti)
PENDING_EXPORT(ImgProDeleteMultiCropInf)
PENDING_EXPORT(ImgProDivideImage)
