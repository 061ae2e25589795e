// A stand-in for the colour-management module: the eight functions the filter
// library binds by name. Their bodies are never called by the binding.
extern "C" {
#define FAKE_EXPORT(name) \
  __attribute__((visibility("default"))) int name() { return 0; }
FAKE_EXPORT(GetStandardColorSpaceProfileA)
FAKE_EXPORT(OpenColorProfileA)
FAKE_EXPORT(IsColorProfileValid)
FAKE_EXPORT(CloseColorProfile)
FAKE_EXPORT(CreateColorTransformA)
#ifndef FAKE_WITHOUT_TRANSLATE
FAKE_EXPORT(TranslateBitmapBits)
#endif
FAKE_EXPORT(DeleteColorTransform)
FAKE_EXPORT(GetColorDirectoryA)
}
