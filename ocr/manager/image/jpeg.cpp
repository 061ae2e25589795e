// The JPEG reader and writer over libjpeg's classic interface. The error
// manager logs libjpeg's message and jumps back, so a damaged file or a
// failed write ends that call with a failure and never the process.
//
// The reader takes grey and colour files (grey is expanded to three equal
// channels by the decoder) and refuses four-channel files, pictures larger
// than the readers' bound (checked from the header, before anything of that
// size is allocated), a premature end of the data, and progressive files with
// more scans than any encoder writes.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "ocr/manager/image/image.h"
#include "ocr/segmentation/fvmrxvarne.h"

namespace mrximage {

namespace {

constexpr int kMaxScans = 1000;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void LogMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  Log(__LINE__, "JPEG: %s\n", text);
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
  LogMessage(cinfo);
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are logged; the end of the data before the picture is complete
// is an error (the decoder would fill the missing rows with grey).
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) OnError(cinfo);
  LogMessage(cinfo);
}

void OnProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    Log(__LINE__, "JPEG: more than %d scans\n", kMaxScans);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
  }
}

void InitErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  err.pub.output_message = LogMessage;
}

struct Source {
  std::FILE* file;
  const unsigned char* data;
  std::size_t size;
};

// Holds nothing with a destructor: the error path leaves it by longjmp.
BITMAPINFOHEADER* Decode(const Source& src) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress{};
  BITMAPINFOHEADER* volatile dib = nullptr;
  cinfo.err = &err.pub;
  InitErrors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (dib) MRX2MemFree(dib);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = OnProgress;
  cinfo.progress = &progress;
  if (src.file) {
    jpeg_stdio_src(&cinfo, src.file);
  } else {
    jpeg_mem_src(&cinfo, src.data, static_cast<unsigned long>(src.size));
  }
  jpeg_read_header(&cinfo, TRUE);
  const bool channels_ok = cinfo.num_components == 1 || cinfo.num_components == 3;
  if (!channels_ok || cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    Log(__LINE__, "JPEG refused: %d components\n", cinfo.num_components);
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  if (!SizeAcceptable(cinfo.image_width, cinfo.image_height)) {
    Log(__LINE__, "JPEG refused: %u x %u pixels\n", cinfo.image_width, cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const LONG w = static_cast<LONG>(cinfo.output_width);
  const LONG h = static_cast<LONG>(cinfo.output_height);
  if (cinfo.output_components == 3) dib = NewDib(w, h, 24);
  if (!dib) {
    Log(__LINE__, "JPEG refused: no picture of %d x %d\n", static_cast<int>(w), static_cast<int>(h));
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  unsigned char* pixels = DibPixels(dib);
  const std::size_t stride = RowBytes(w, 24);
  // The top of the picture is the last DIB row. One scan line per call, so
  // the decoder never writes past the row it is given.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + stride * static_cast<std::size_t>(h - 1 - static_cast<LONG>(cinfo.output_scanline));
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return dib;
}

bool Encode(std::FILE* file, int quality, const BITMAPINFOHEADER* dib, LONG ppm_x, LONG ppm_y) {
  if (!file || !dib || dib->biWidth <= 0 || dib->biHeight <= 0 || dib->biWidth > 65500 || dib->biHeight > 65500) {
    return false;
  }
  // Other depths are converted row by row into one buffer; 24-bit rows are
  // handed to the encoder as they stand.
  RowTo24 conv(ViewOf(dib));
  if (!conv.valid()) {
    Log(__LINE__, "JPEG write refused: %u bits, compression %u\n", dib->biBitCount, dib->biCompression);
    return false;
  }
  const bool direct = dib->biBitCount == 24;
  unsigned char* volatile buffer = nullptr;
  if (!direct) {
    buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(dib->biWidth) * 3));
    if (!buffer) return false;
  }
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = &err.pub;
  InitErrors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(dib->biWidth);
  cinfo.image_height = static_cast<JDIMENSION>(dib->biHeight);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(std::clamp(DpiFromPelsPerMetre(ppm_x), 0, 65535));
  cinfo.Y_density = static_cast<UINT16>(std::clamp(DpiFromPelsPerMetre(ppm_y), 0, 65535));
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int r = dib->biHeight - 1 - static_cast<int>(cinfo.next_scanline);
    JSAMPROW row;
    if (direct) {
      row = const_cast<unsigned char*>(conv.row(r));
    } else {
      conv.convert(r, buffer);
      row = buffer;
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return true;
}

}  // namespace

BITMAPINFOHEADER* ReadJpegFile(std::FILE* file) {
  if (!file) return nullptr;
  return Decode(Source{file, nullptr, 0});
}

BITMAPINFOHEADER* ReadJpegBytes(const unsigned char* data, std::size_t size) {
  if (!data || size == 0) return nullptr;
  return Decode(Source{nullptr, data, size});
}

bool WriteJpegFile(std::FILE* file, int quality, const BITMAPINFOHEADER* dib) {
  if (!dib) return false;
  return Encode(file, quality, dib, dib->biXPelsPerMeter, dib->biYPelsPerMeter);
}

bool WriteJpegFile(std::FILE* file, int quality, const BITMAPINFOHEADER* dib, LONG ppm_x, LONG ppm_y) {
  return Encode(file, quality, dib, ppm_x, ppm_y);
}

}  // namespace mrximage
