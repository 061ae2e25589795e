// A stand-in for the outside post-processing engine library, so that the
// dictionary folder can be found from where it was loaded.
extern "C" __attribute__((visibility("default"))) int FakePostEngine() { return 1; }
