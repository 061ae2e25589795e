// The dict module: the user dictionaries of the Japanese engine (words,
// character patterns taken from the page, user-defined characters, the
// special-term dictionary). The exports forward to the bound entries; the
// manager adds the page image for pattern registration and the conversion of
// a Shift_JIS dictionary path.
#include "ocr/manager/manager.h"

using namespace fvocr;

namespace {
// Passes dictionary calls on to the function pointers held by jchar(). Except for the last two
// exports, each runs its body inside guarded, returns kNotBound when its pointer is null, makes an
// entry log and then hands over its arguments and returns the engine's result. Two do more on the
// way: MRXColorCharUserADD first loads the page image into page().copy, and MRXCharUserCHANGE
// converts its path and frees the converted text after the call.
constexpr int kNotBound = MRX_ERR_NOT_BOUND;
}

FVOCR_EXPORT int MRXPostProcUserADD(INT_PTR a, INT_PTR b, INT_PTR c, INT_PTR d, INT_PTR e) {
  return guarded([&] {
    // The pointer is tested before the log, so an unbound entry is neither logged nor called. The
    // other forwarding exports keep the same order.
    if (!jchar().MRXPostProcUserADD) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    // The casts only fit the values to the format; the engine receives the full INT_PTR arguments.
    debug_print(kSrcDict, __LINE__, "MRXPostProcUserADD(%lx, %d, %d, %d, %lx)実行中…\n", static_cast<long>(a),
                static_cast<int>(b), static_cast<int>(c), static_cast<int>(d), static_cast<long>(e));
    return jchar().MRXPostProcUserADD(a, b, c, d, e);
  });
}

FVOCR_EXPORT int MRXPostProcUserDEL(INT_PTR a, INT_PTR b, INT_PTR c) {
  return guarded([&] {
    if (!jchar().MRXPostProcUserDEL) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    return jchar().MRXPostProcUserDEL(a, b, c);
  });
}

FVOCR_EXPORT int MRXPostProcUserGetRec(INT_PTR a, INT_PTR b) {
  return guarded([&] {
    // This entry and the one with dates have separate pointers, so each is tested for itself: one
    // being bound says nothing about the other.
    if (!jchar().MRXPostProcUserGetRec) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXPostProcUserGetRec(%lx, %lx)実行中…\n", static_cast<long>(a),
                static_cast<long>(b));
    return jchar().MRXPostProcUserGetRec(a, b);
  });
}

FVOCR_EXPORT int MRXPostProcUserGetRecDate(INT_PTR a, INT_PTR b) {
  return guarded([&] {
    if (!jchar().MRXPostProcUserGetRecDate) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXPostProcUserGetRecDate(%lx, %lx)実行中…\n", static_cast<long>(a),
                static_cast<long>(b));
    return jchar().MRXPostProcUserGetRecDate(a, b);
  });
}

FVOCR_EXPORT int MRXPostProcUserCHANGE(INT_PTR a) {
  return guarded([&] {
    // The pointer behind this export carries a 0 at the end of its name; the test and the call
    // have to use the same one.
    if (!jchar().MRXPostProcUserCHANGE0) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXPostProcUserCHANGE(%lx)実行中…\n", static_cast<long>(a));
    // The result is held back so that a second entry log can follow the engine's return.
    const int result = jchar().MRXPostProcUserCHANGE0(a);
    FVOCR_ENTRY_LOG(kSrcDict);
    return result;
  });
}

// Registers the pattern of a rectangle of the page under a character code.
FVOCR_EXPORT int MRXColorCharUserADD(MRX_RECT* rect, unsigned short code, int a, int* b) {
  return guarded([&] {
    if (!jchar().MRX2CharUserADD) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXColorCharUserADD(%p, %u, %d, %p)実行中…\n", static_cast<void*>(rect),
                static_cast<unsigned>(code), a, static_cast<void*>(b));
    // The image has to be in page().copy before the engine sees it, since the next call passes
    // that same record. If loading fails, its code is returned and nothing is registered. The
    // rectangle goes to both calls.
    const int prepared = SetCurrentImage(1, rect, &page().copy);
    if (prepared != MRX_OK) return prepared;
    return jchar().MRX2CharUserADD(&page().copy, rect, code, a, b);
  });
}

FVOCR_EXPORT int MRXCharUserDEL(int index) {
  return guarded([&] {
    if (!jchar().MRX2CharUserDEL) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXCharUserDEL(%d)実行中…\n", index);
    return jchar().MRX2CharUserDEL(index);
  });
}

FVOCR_EXPORT int MRXCharUserGetRec(int* count, MRX_UDICT_Info* records) {
  return guarded([&] {
    if (!jchar().MRX2CharUserGetRec) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXCharUserGetRec(%p, %p)実行中…\n", static_cast<void*>(count),
                static_cast<void*>(records));
    // Both pointers go through untouched; nothing is allocated or checked here, so the buffers
    // remain the caller's.
    return jchar().MRX2CharUserGetRec(count, records);
  });
}

FVOCR_EXPORT int MRXCharUserGetRecDate(int* count, MRX_UDICT_Info* records) {
  return guarded([&] {
    if (!jchar().MRX2CharUserGetRecDate) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXCharUserGetRecDate(%p, %p)実行中…\n", static_cast<void*>(count),
                static_cast<void*>(records));
    return jchar().MRX2CharUserGetRecDate(count, records);
  });
}

// The dictionary path arrives in Shift_JIS and goes to the engine as wide
// text (null when it cannot be converted).
FVOCR_EXPORT int MRXCharUserCHANGE(const char* path) {
  return guarded([&] {
    if (!jchar().MRX2CharUserCHANGE) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXCharUserCHANGE(%p)実行中…\n", static_cast<const void*>(path));
    // A null path and one that cannot be converted both reach the engine as null; the manager does
    // not tell the two apart.
    wchar_t* wide = path ? tools::unicode(path, 0) : nullptr;
    const int result = jchar().MRX2CharUserCHANGE(wide);
    // The wide text exists only for the duration of the engine call, and a null result from the
    // conversion is not handed to Delete.
    if (wide) tools::Delete(wide);
    FVOCR_ENTRY_LOG(kSrcDict);
    return result;
  });
}

FVOCR_EXPORT int MRXConvertPtrDict(char* text) {
  return guarded([&] {
    if (!jchar().MRX2ConvertPtrDict) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    // The text is passed on as a writable buffer and not copied first, so anything the engine
    // changes is changed in the caller's memory.
    return jchar().MRX2ConvertPtrDict(text);
  });
}

FVOCR_EXPORT int MRXSetUserDefineChar(unsigned short* codes, int count) {
  return guarded([&] {
    if (!jchar().MRX2SetUserDefineChar) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    debug_print(kSrcDict, __LINE__, "MRXSetUserDefineChar(%p, %d)実行中…\n", static_cast<void*>(codes), count);
    // count is not compared with anything here; the caller answers for codes holding that many
    // entries.
    return jchar().MRX2SetUserDefineChar(codes, count);
  });
}

FVOCR_EXPORT int MRXCheckUserDefineChar(unsigned short* codes, int count) {
  return guarded([&] {
    if (!jchar().MRX2CheckUserDefineChar) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    return jchar().MRX2CheckUserDefineChar(codes, count);
  });
}

FVOCR_EXPORT int MRXSetSpecialTermDict(INT_PTR a, INT_PTR b) {
  return guarded([&] {
    // The export is bound to an entry whose name ends in 3, and it is that pointer which decides
    // between forwarding and kNotBound.
    if (!jchar().MRXSetSpecialTermDict3) return kNotBound;
    FVOCR_ENTRY_LOG(kSrcDict);
    return jchar().MRXSetSpecialTermDict3(a, b);
  });
}

// Ignores both arguments and returns 0 without asking whether an engine is bound, so a caller
// cannot take the 0 as a sign that a word was added.
FVOCR_EXPORT int MRXColorAddOneUserDict(INT_PTR, INT_PTR) { return 0; }

// Does nothing: no engine call is made, and the dictionaries stay as they are.
FVOCR_EXPORT void MRXDeleteAllUserDict() {}
