/* A host written in C: it loads the filter library by its path, binds the
 * exports by their plain names as the public header declares them (the
 * global-memory functions among them, reached through the library), decides
 * on a page and frees the block a composition hands back. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "imaging/filters/img_flt_api.h"

typedef struct CPage {
  unsigned char bytes[40 + 1024 + 64 * 64];
  QDL_IMG_INF info;
} CPage;

static void c_page(CPage* page, unsigned char grey) {
  memset(page, 0, sizeof *page);
  uint32_t header[10] = {40, 64, 64, 1 | (8u << 16), 0, 0, 0, 0, 256, 0};
  memcpy(page->bytes, header, sizeof header);
  for (int i = 0; i < 256; ++i) {
    page->bytes[40 + 4 * i] = page->bytes[41 + 4 * i] = page->bytes[42 + 4 * i] = (unsigned char)i;
  }
  memset(page->bytes + 40 + 1024, grey, 64 * 64);
  page->info.pOrgImg = page->bytes;
  page->info.dwWidth = page->info.dwHeight = 64;
  page->info.bitsPixel = 8;
  page->info.dataDIB = IMG_FLT_ON;
  page->info.imgDpiX = page->info.imgDpiY = 200;
}

/* 0 when every step worked, else the number of the step that did not. */
int fv_c_host_run(const char* library_path) {
  void* library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
  if (!library) return 1;
  int failed = 0;
  typeof(&ImgFlt_Distin_Blank) blank = (typeof(&ImgFlt_Distin_Blank))dlsym(library, "ImgFlt_Distin_Blank");
  typeof(&ImgFlt_Distin_CLBW) clbw = (typeof(&ImgFlt_Distin_CLBW))dlsym(library, "ImgFlt_Distin_CLBW");
  typeof(&ImgFlt_ComposeImg) compose = (typeof(&ImgFlt_ComposeImg))dlsym(library, "ImgFlt_ComposeImg");
  typeof(&GlobalLock) lock = (typeof(&GlobalLock))dlsym(library, "GlobalLock");
  typeof(&GlobalUnlock) unlock = (typeof(&GlobalUnlock))dlsym(library, "GlobalUnlock");
  typeof(&GlobalSize) size = (typeof(&GlobalSize))dlsym(library, "GlobalSize");
  typeof(&GlobalFree) release = (typeof(&GlobalFree))dlsym(library, "GlobalFree");
  if (!blank || !clbw || !compose || !lock || !unlock || !size || !release) {
    failed = 2;
  } else {
    CPage* front = malloc(sizeof *front);
    CPage* back = malloc(sizeof *back);
    c_page(front, 255);
    c_page(back, 255);
    DISTIN_BLANK d;
    memset(&d, 0, sizeof d);
    d.toBinKind = IMG_FLT_DISTIN_TOBIN_FTH;
    d.threshold = 128;
    d.ratio = 100;
    DISTIN_BLANK_RESULT r;
    memset(&r, 0, sizeof r);
    r.notBlank = 7;
    DISTIN_CLBW c = {100, 0, 0, 0};
    DISTIN_CLBW_RESULT cr;
    QDL_IMG_FILTER_PARAM param;
    memset(&param, 0, sizeof param);
    QDL_COMPO_INF compo;
    memset(&compo, 0, sizeof compo);
    compo.type = IMG_FLT_COMP_L1R2;
    QDL_IMG_INF out;
    memset(&out, 0, sizeof out);
    if (blank(&front->info, &param, &d, &r) != 0 || r.notBlank != 0) {
      failed = 3;
    } else if (clbw(&front->info, &param, &c, &cr) != IMG_FLT_RC_RECORD) {
      failed = 4; /* a grey page has no colour to judge */
    } else if (compose(&front->info, &back->info, &compo, &out) != 0 || out.outBuffKind != IMG_FLT_MEMAREA_NEW) {
      failed = 5;
    } else {
      const unsigned char* block = lock(out.hOutBuff);
      if (!block || size(out.hOutBuff) < 40 + 1024 + 128 * 64 || block[0] != 40) failed = 6;
      unlock(out.hOutBuff);
      if (release(out.hOutBuff) != NULL) failed = 7;
    }
    free(front);
    free(back);
  }
  dlclose(library);
  return failed;
}
