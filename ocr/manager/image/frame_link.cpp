// The manager's link for the image exports. Until the page state and the
// engine binding are there, the exports see no page and no engine.
#include "ocr/manager/image/link.h"

namespace mrximage {

const PageLink& FrameLink() {
  static const PageLink none{};
  return none;
}

}  // namespace mrximage
