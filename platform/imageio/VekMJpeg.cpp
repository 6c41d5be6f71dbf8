/*
 * Connects libjpeg to LStream and runs the row loops that decode into and encode from the canvas.
 * Decoding pulls stream bytes through a 4096-byte source buffer into libjpeg, which yields one
 * sample row at a time for the canvas; encoding runs the same path backwards. Library errors jump
 * to the setjmp in the running Execute, which releases the libjpeg object and throws. C++
 * exceptions from the canvas or the receiver are caught outside library calls, where the object is
 * released by hand before they go on.
 */
#include "VekMJpeg.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <jerror.h>

#include "VekMPixelRows.h"

namespace {

constexpr size_t kJpegBufferSize = 4096;

// The error manager with the place error_exit jumps back to.
struct JpegErrorState {
  // Must stay the first member: libjpeg holds a pointer to pub, and JpegErrorExit casts it back to
  // the whole struct. The source and destination managers below rely on the same layout.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct JpegSourceManager {
  jpeg_source_mgr pub;
  LStream* stream;
  JOCTET* buffer;
  // True until the first successful fill; tells an empty stream from one that ends early.
  bool startOfFile;
};

struct JpegDestinationManager {
  jpeg_destination_mgr pub;
  LStream* stream;
  JOCTET* buffer;
};

void JpegInitSource(j_decompress_ptr cinfo) { reinterpret_cast<JpegSourceManager*>(cinfo->src)->startOfFile = true; }

// Called by libjpeg when its input runs dry. It never answers FALSE, so the decoder never suspends
// and the row loop in Execute always moves on.
boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  size_t n = VEK_JPEG6b::j_mac_fread(src->stream, src->buffer, kJpegBufferSize);
  if (n == 0) {
    // ERREXIT does not return; it leaves through the jump in JpegErrorExit.
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // A made-up end-of-image marker lets the decoder finish a truncated file with what it has
    // instead of asking for input forever.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  src->startOfFile = false;
  return TRUE;
}

void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  // With 1000 bytes buffered, a skip of 5000 uses those up, refills with 4096 and steps over 4000,
  // leaving 96. Past the stream's end each refill still brings two marker bytes, so the loop ends.
  while (count > long(src->pub.bytes_in_buffer)) {
    count -= long(src->pub.bytes_in_buffer);
    JpegFillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= size_t(count);
}

// Bytes read ahead are not given back, so the stream's marker may end up beyond the end of the
// image.
void JpegTermSource(j_decompress_ptr) {}

void JpegInitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegDestinationManager*>(cinfo->dest);
  // Taken from the image pool, which libjpeg frees when the image is finished or the compressor
  // destroyed; hence a new buffer for each image.
  dest->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kJpegBufferSize));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegBufferSize;
}

boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegDestinationManager*>(cinfo->dest);
  // libjpeg calls this with the buffer full and expects all of it to be written, whatever
  // free_in_buffer says.
  if (VEK_JPEG6b::j_mac_fwrite(dest->stream, dest->buffer, kJpegBufferSize) != kJpegBufferSize) {
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegBufferSize;
  return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegDestinationManager*>(cinfo->dest);
  // Only the used part goes out: with 1096 bytes free, 3000 are written. jpeg_finish_compress
  // calls this; destroying the compressor without finishing does not.
  const size_t count = kJpegBufferSize - dest->pub.free_in_buffer;
  if (count > 0 && VEK_JPEG6b::j_mac_fwrite(dest->stream, dest->buffer, count) != count) {
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
}

void JpegSilentMessage(j_common_ptr) {}

}  // namespace

namespace VEK_JPEG6b {

// Catches everything because libjpeg's C frames are on the stack; a throwing stream therefore
// looks like one at its end.
unsigned long j_mac_fread(LStream* stream, void* buffer, unsigned long count) {
  try {
    int32_t n = int32_t(count);
    stream->GetBytes(buffer, n);
    return n < 0 ? 0 : (unsigned long)n;
  } catch (...) {
    return 0;
  }
}

// An exception becomes 0, which the destination manager sees as a short write and turns into a
// library error.
unsigned long j_mac_fwrite(LStream* stream, void* buffer, unsigned long count) {
  try {
    int32_t n = int32_t(count);
    if (stream->PutBytes(buffer, n) != noErr) return n < 0 ? 0 : (unsigned long)n;
    return n < 0 ? 0 : (unsigned long)n;
  } catch (...) {
    return 0;
  }
}

void jpeg_stdio_src(j_decompress_ptr cinfo, LStream* stream) {
  // The manager and its buffer live in the permanent pool, as long as the decompressor, so a
  // second call on the same one reuses them.
  if (cinfo->src == nullptr) {
    auto* src = static_cast<JpegSourceManager*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSourceManager)));
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferSize));
    cinfo->src = &src->pub;
  }
  auto* src = reinterpret_cast<JpegSourceManager*>(cinfo->src);
  src->pub.init_source = JpegInitSource;
  src->pub.fill_input_buffer = JpegFillInputBuffer;
  src->pub.skip_input_data = JpegSkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = JpegTermSource;
  src->stream = stream;
  // An empty buffer makes libjpeg call the fill routine before it reads its first byte.
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->startOfFile = true;
}

void jpeg_stdio_dest(j_compress_ptr cinfo, LStream* stream) {
  if (cinfo->dest == nullptr) {
    cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegDestinationManager)));
  }
  auto* dest = reinterpret_cast<JpegDestinationManager*>(cinfo->dest);
  dest->pub.init_destination = JpegInitDestination;
  dest->pub.empty_output_buffer = JpegEmptyOutputBuffer;
  dest->pub.term_destination = JpegTermDestination;
  dest->stream = stream;
  dest->buffer = nullptr;
}

}  // namespace VEK_JPEG6b

void VekMImporter_Jpeg::JpegErrorExit(j_common_ptr cinfo) {
  // libjpeg does not expect error_exit to return. The jump makes setjmp in Execute answer 1, and
  // that frame must still be active.
  std::longjmp(reinterpret_cast<JpegErrorState*>(cinfo->err)->jump, 1);
}

void VekMImporter_Jpeg::JpegOutputMessage(j_common_ptr cinfo) { JpegSilentMessage(cinfo); }

void VekMImporter_Jpeg::JpegProgress(j_common_ptr cinfo) {
  auto* self = static_cast<VekMImporter_Jpeg*>(cinfo->client_data);
  // The answer is ignored, and nothing may leave through the library's frames.
  try {
    (void)self->Yield(uint32_t(cinfo->progress->pass_counter), uint32_t(cinfo->progress->pass_limit));
  } catch (...) {
  }
}

void VekMImporter_Jpeg::Execute() {
  // Everything the jump back may meet is built before setjmp.
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  JpegErrorState err;
  jpeg_progress_mgr progress;
  std::memset(&progress, 0, sizeof progress);
  std::vector<JSAMPLE> samples;
  // Set before jpeg_create_decompress, which can already raise an error and needs somewhere to
  // report it.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegOutputMessage;
  // Answers 0 when first passed and 1 after a jump from JpegErrorExit. By then the library's
  // frames are gone, so throwing is allowed.
  if (setjmp(err.jump)) {
    imageio::EndStreaming();
    jpeg_destroy_decompress(&cinfo);
    throw LException(1);
  }
  jpeg_create_decompress(&cinfo);
  cinfo.client_data = this;
  progress.progress_monitor = JpegProgress;
  cinfo.progress = &progress;
  VEK_JPEG6b::jpeg_stdio_src(&cinfo, &m_stream);
  jpeg_read_header(&cinfo, TRUE);
  // Four-component files do not fit the three-byte sample row.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK || cinfo.num_components > 3) {
    jpeg_destroy_decompress(&cinfo);
    throw LException(1);
  }
#ifdef JCS_EXTENSIONS
  // The library converts straight into four-byte pixels where it can (the same arithmetic as
  // its three-byte output); only their first byte is cleared on the way into the canvas.
  const bool fourBytes = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB ||
                         cinfo.jpeg_color_space == JCS_GRAYSCALE;
  // Gives the byte order of a canvas pixel: a filler byte, then red, green and blue.
  if (fourBytes) cinfo.out_color_space = JCS_EXT_XRGB;
#else
  const bool fourBytes = false;
#endif
  jpeg_start_decompress(&cinfo);

  // The output size is valid only after jpeg_start_decompress.
  const uint32_t width = cinfo.output_width, height = cinfo.output_height;
  bool cancelled = false;
  try {
    m_canvas.Initialize(width, height);
    // One row: for 640 pixels 2560 bytes, or 1920 without the four-byte output.
    samples.resize(size_t(width) * (fourBytes ? 4 : 3));
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  // From here the loop reports rows itself; left installed, the monitor would also report from
  // within jpeg_read_scanlines.
  cinfo.progress = nullptr;
  const bool grey = cinfo.out_color_space == JCS_GRAYSCALE;
  const JSAMPLE* const in = samples.data();
  // No guard object here: a jump back to setjmp would pass over it. Every way out ends the
  // streamed writes itself.
  const bool stream = imageio::ShouldStream(m_canvas);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = samples.data();
    // Taken before the read, which advances output_scanline to the next row.
    const uint32_t y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
    try {
      // The canvas asks for count pixels starting at column x, so each branch offsets its source
      // by x times its bytes per pixel.
      imageio::FillCanvasRow(m_canvas, y, [&](uint32_t x, uint32_t count, uint8_t* out) {
        if (fourBytes) {
          imageio::XrgbToCanvas(in + size_t(x) * 4, out, count, stream);
        } else if (grey) {
          for (uint32_t i = 0; i < count; ++i, out += 4) out[0] = 0, out[1] = out[2] = out[3] = in[x + i];
        } else {
          imageio::RgbToCanvas(in + size_t(x) * 3, out, count, stream);
        }
      });
      cancelled = !Yield(cinfo.output_scanline, height);
    } catch (...) {
      imageio::EndStreaming();
      jpeg_destroy_decompress(&cinfo);
      throw;
    }
    // Thrown outside the try above, so that its catch does not release the decompressor a second
    // time.
    if (cancelled) {
      imageio::EndStreaming();
      jpeg_destroy_decompress(&cinfo);
      throw LException(kPPErrAssert);
    }
  }
  imageio::EndStreaming();
  // An error raised here still ends as code 1, although all rows are already in the canvas.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

void VekMExporter_Jpeg::JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorState*>(cinfo->err)->jump, 1);
}

void VekMExporter_Jpeg::JpegOutputMessage(j_common_ptr cinfo) { JpegSilentMessage(cinfo); }

void VekMExporter_Jpeg::Execute() {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  JpegErrorState err;
  const uint32_t width = m_canvas.GetWidth(), height = m_canvas.GetHeight();
  // Both rows are allocated before setjmp, so a jump does not pass over their construction.
  std::vector<uint8_t> pixels(size_t(width) * 4);
  std::vector<JSAMPLE> samples(size_t(width) * 3);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegOutputMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    throw LException(1);
  }
  jpeg_create_compress(&cinfo);
  VEK_JPEG6b::jpeg_stdio_dest(&cinfo, &m_stream);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and must precede the quality and progression calls,
  // whose settings it would overwrite.
  jpeg_set_defaults(&cinfo);
  // libjpeg raises a quality of 0 to 1 and cuts values above 100; TRUE keeps the table entries
  // within baseline's 8 bits.
  jpeg_set_quality(&cinfo, m_parameter, TRUE);
  if (m_progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  bool cancelled = false;
  while (cinfo.next_scanline < cinfo.image_height) {
    try {
      m_canvas.GetPixels(0, int32_t(cinfo.next_scanline), int32_t(width), pixels.data());
    } catch (...) {
      jpeg_destroy_compress(&cinfo);
      throw;
    }
    // Drops the first byte of each pixel: pixel 2 moves from bytes 9-11 to samples 6-8.
    for (uint32_t x = 0; x < width; ++x) std::memcpy(&samples[size_t(x) * 3], &pixels[size_t(x) * 4 + 1], 3);
    JSAMPROW row = samples.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
    try {
      cancelled = !Yield(cinfo.next_scanline, height);
    } catch (...) {
      jpeg_destroy_compress(&cinfo);
      throw;
    }
    if (cancelled) {
      // The compressor is not finished, so pieces already written stay in the stream without an
      // end-of-image marker.
      jpeg_destroy_compress(&cinfo);
      throw LException(kPPErrAssert);
    }
  }
  // Writes the rest of the buffer. A progressive file is encoded mostly here, after the last
  // Yield, since its scans need the whole image.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}
