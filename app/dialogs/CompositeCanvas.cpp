#include "CompositeCanvas.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <new>
#include <thread>

#include <jpeglib.h>

#include "PosixStandIn.h"
#include "ShotFileWriter.h"

namespace composite {
namespace {

struct CompositeJpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void CompositeJpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<CompositeJpegError*>(info->err)->jump, 1);
}

void CompositeJpegQuiet(j_common_ptr) {}

// Maps the pages a buffer about to grow to `bytes` will take in one call instead of a fault
// per page as they are first written (on a virtual machine each fault is costly). Only a
// help: where the system cannot, the pages come as they are touched.
void PrefaultForWriting(std::vector<uint8_t>* buffer, size_t bytes) {
  if (buffer->capacity() >= bytes) return;
  buffer->reserve(bytes);
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer->data()) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer->data()) + bytes) / page * page;
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// The decode proper; kept apart from the locals of DecodeJpeg so that the long jump out of
// libjpeg leaves nothing with a destructor behind.
int32_t DecodeInto(jpeg_decompress_struct* cinfo, CompositeJpegError* error, const uint8_t* data,
                   size_t size, RgbImage* out) {
  if (setjmp(error->jump)) return kNotJpeg;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return kNotJpeg;
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) return kNotJpeg;
  const int64_t w = cinfo->image_width;
  const int64_t h = cinfo->image_height;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) return kTooLarge;
  cinfo->out_color_space = JCS_RGB;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != 3 || static_cast<int64_t>(cinfo->output_width) != w ||
      static_cast<int64_t>(cinfo->output_height) != h) {
    return kNotJpeg;
  }
  // A picture of the size the buffer already has (the next shot of a series) reuses it.
  PrefaultForWriting(&out->rgb, static_cast<size_t>(w * h * 3));
  out->rgb.resize(static_cast<size_t>(w * h * 3));
  out->width = static_cast<int32_t>(w);
  out->height = static_cast<int32_t>(h);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out->rgb.data() + static_cast<size_t>(cinfo->output_scanline) * static_cast<size_t>(w) * 3;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return kNotJpeg;
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

struct CompositeEncodeState {
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
};

// Rows come from rowAt(row), asked for in order, each valid until the next call.
int32_t EncodeInto(jpeg_compress_struct* cinfo, CompositeJpegError* error,
                   const std::function<const uint8_t*(int32_t)>& rowAt, int32_t width, int32_t height,
                   int quality, CompositeEncodeState* state) {
  if (setjmp(error->jump)) return kEncodeFailed;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &state->bytes, &state->size);
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rowAt(static_cast<int32_t>(cinfo->next_scanline)));
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return 0;
}

int32_t EncodeRows(const std::function<const uint8_t*(int32_t)>& rowAt, int32_t width, int32_t height,
                   int quality, std::vector<uint8_t>* out) {
  out->clear();
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return kEncodeFailed;
  jpeg_compress_struct cinfo{};
  CompositeJpegError error{};
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = CompositeJpegErrorExit;
  error.base.output_message = CompositeJpegQuiet;
  CompositeEncodeState state;
  const int32_t result = EncodeInto(&cinfo, &error, rowAt, width, height, std::clamp(quality, 1, 100), &state);
  jpeg_destroy_compress(&cinfo);
  if (result == 0 && state.bytes != nullptr) out->assign(state.bytes, state.bytes + state.size);
  std::free(state.bytes);
  return result;
}

constexpr float kInv255 = 1.0f / 255.0f;

// Runs rowsOf(first, end) over bands of the rows, on up to four threads for a large canvas;
// returns when every band is done. The bands share nothing but what they only read.
template <class Rows>
void ForRowBands(int32_t rows, const Rows& rowsOf) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const int32_t bands = rows < 256 ? 1 : static_cast<int32_t>(std::min(4u, hardware));
  if (bands <= 1) {
    rowsOf(0, rows);
    return;
  }
  std::vector<std::thread> workers;
  const int32_t step = (rows + bands - 1) / bands;
  for (int32_t b = 1; b < bands; ++b) {
    const int32_t first = b * step;
    const int32_t end = std::min(rows, first + step);
    if (first < end) workers.emplace_back([&rowsOf, first, end] { rowsOf(first, end); });
  }
  rowsOf(0, std::min(rows, step));
  for (std::thread& t : workers) t.join();
}

}  // namespace

int32_t DecodeJpeg(const uint8_t* data, size_t size, RgbImage* out) {
  out->width = 0;
  out->height = 0;
  if (data == nullptr || size < 4) {
    out->rgb.clear();
    return kNotJpeg;
  }
  jpeg_decompress_struct cinfo{};
  CompositeJpegError error{};
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = CompositeJpegErrorExit;
  error.base.output_message = CompositeJpegQuiet;
  const int32_t result = DecodeInto(&cinfo, &error, data, size, out);
  jpeg_destroy_decompress(&cinfo);
  if (result != 0) {
    out->width = 0;
    out->height = 0;
    out->rgb.clear();
  }
  return result;
}

int32_t ReadJpegFile(const std::string& path, RgbImage* out) {
  // The pixel buffer is kept for the decode, which reuses it when the size matches.
  auto fail = [out](int32_t code) {
    out->width = 0;
    out->height = 0;
    out->rgb.clear();
    return code;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysposix::MacErrorFromErrno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(sysposix::MacErrorFromErrno(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(kNotJpeg);
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return fail(kTooLarge);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);  // a file that shrank while read is decoded as far as it goes
  return DecodeJpeg(bytes.data(), bytes.size(), out);
}

int32_t EncodeJpeg(const uint8_t* rgb, int32_t width, int32_t height, int quality,
                   std::vector<uint8_t>* out) {
  if (rgb == nullptr) {
    out->clear();
    return kEncodeFailed;
  }
  const size_t stride = static_cast<size_t>(std::max(width, 0)) * 3;
  return EncodeRows([rgb, stride](int32_t row) { return rgb + static_cast<size_t>(row) * stride; }, width, height,
                    quality, out);
}

void DestinationOrigin(double w, double h, double bw, double bh, double* ox, double* oy) {
  if (bw > w || bh > h) {
    *ox = std::fabs(w - bw) / 2;
    *oy = std::fabs(h - bh) / 2;
  } else {
    *ox = 0;
    *oy = 0;
  }
}

void Canvas::Release::operator()(float* p) const { std::free(p); }

void Canvas::Allocate() {
  m_count = static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4;
  // A canvas of a shot is a hundred megabytes: in 2 MB pages it is mapped in a few dozen
  // faults instead of tens of thousands.
  constexpr size_t kLargePage = size_t{2} << 20;
  const size_t bytes = std::max<size_t>(kLargePage, (m_count * sizeof(float) + kLargePage - 1) / kLargePage * kLargePage);
  void* memory = std::aligned_alloc(kLargePage, bytes);
  if (memory == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  m_pixels.reset(static_cast<float*>(memory));
}

Canvas::Canvas(int32_t width, int32_t height) : m_width(std::max(width, 0)), m_height(std::max(height, 0)) {
  Allocate();
  // The first touch maps the pages: done over the row bands, it is shared out too.
  const size_t rowFloats = static_cast<size_t>(m_width) * 4;
  ForRowBands(m_height, [&](int32_t first, int32_t end) {
    std::fill(m_pixels.get() + static_cast<size_t>(first) * rowFloats, m_pixels.get() + static_cast<size_t>(end) * rowFloats,
              0.0f);
  });
}

Canvas::Canvas(const RgbImage& image, float fraction)
    : m_width(std::max(image.width, 0)), m_height(std::max(image.height, 0)) {
  Allocate();
  ForRowBands(m_height, [&](int32_t first, int32_t end) { CopyRows(image, fraction, first, end); });
}

void Canvas::Copy(const RgbImage& image, float fraction) {
  ForRowBands(m_height, [&](int32_t first, int32_t end) { CopyRows(image, fraction, first, end); });
}

void Canvas::CopyRows(const RgbImage& image, float fraction, int32_t first, int32_t end) {
  // The picture's lower-left corner is the canvas's: rows line up from the bottom; what the
  // picture does not cover becomes transparent.
  const int32_t cols = std::max(0, std::min(m_width, image.width));
  const float scale = fraction * kInv255;
  const size_t rowFloats = static_cast<size_t>(m_width) * 4;
  for (int32_t row = first; row < end; ++row) {
    const int32_t k = m_height - 1 - row;
    float* d = &m_pixels[static_cast<size_t>(row) * rowFloats];
    if (k >= image.height || cols == 0) {
      std::fill(d, d + rowFloats, 0.0f);
      continue;
    }
    const uint8_t* s = &image.rgb[(static_cast<size_t>(image.height - 1 - k) * static_cast<size_t>(image.width)) * 3];
    for (int32_t x = 0; x < cols; ++x) {
      d[0] = s[0] * scale;
      d[1] = s[1] * scale;
      d[2] = s[2] * scale;
      d[3] = fraction;
      d += 4;
      s += 3;
    }
    std::fill(d, d + static_cast<size_t>(m_width - cols) * 4, 0.0f);
  }
}

void Canvas::PlusLighter(const RgbImage& image, const Placement& placement, float fraction) {
  if (image.empty() || m_width == 0 || m_height == 0 || fraction <= 0) return;
  const double w = image.width;
  const double h = image.height;
  double ox = 0;
  double oy = 0;
  DestinationOrigin(w, h, m_width, m_height, &ox, &oy);
  const double cx = placement.hasCenter ? placement.centerX : w / 2;
  const double cy = placement.hasCenter ? placement.centerY : h / 2;
  const double dx = ox + placement.x;
  const double dy = oy + placement.y;
  const float scale = fraction * kInv255;

  auto add = [fraction](float* d, const uint8_t* s, float sc) {
    d[0] = std::min(1.0f, d[0] + s[0] * sc);
    d[1] = std::min(1.0f, d[1] + s[1] * sc);
    d[2] = std::min(1.0f, d[2] + s[2] * sc);
    d[3] = std::min(1.0f, d[3] + fraction);
  };

  if (placement.rotate == 0.0f && dx == std::floor(dx) && dy == std::floor(dy) &&
      std::fabs(dx) < 1e9 && std::fabs(dy) < 1e9) {
    // Whole pixels: canvas (X, row) takes picture (X - dx, row + dy + h - H).
    const int64_t sx0 = -static_cast<int64_t>(dx);
    const int64_t rowShift = static_cast<int64_t>(dy) + image.height - m_height;
    ForRowBands(m_height, [&](int32_t firstRow, int32_t endRow) {
    for (int32_t row = firstRow; row < endRow; ++row) {
      const int64_t srow = row + rowShift;
      if (srow < 0 || srow >= image.height) continue;
      const int64_t xBegin = std::max<int64_t>(0, -sx0);
      const int64_t xEnd = std::min<int64_t>(m_width, image.width - sx0);
      if (xBegin >= xEnd) continue;
      float* d = &m_pixels[(static_cast<size_t>(row) * static_cast<size_t>(m_width) + static_cast<size_t>(xBegin)) * 4];
      const uint8_t* s = &image.rgb[(static_cast<size_t>(srow) * static_cast<size_t>(image.width) +
                                     static_cast<size_t>(xBegin + sx0)) * 3];
      for (int64_t x = xBegin; x < xEnd; ++x) {
        add(d, s, scale);
        d += 4;
        s += 3;
      }
    }
    });
    return;
  }

  // p = Rot(-r) (q - origin - pivot - shift) + pivot, in y-up picture coordinates; then the
  // sample position in rows top first, pixel centres at whole numbers.
  const double theta = static_cast<double>(placement.rotate) * 3.141592653589793 / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const int32_t iw = image.width;
  const int32_t ih = image.height;
  const size_t stride = static_cast<size_t>(iw) * 3;
  // The columns x of a row where a + b x lies within [0, limit) with a pixel to spare on
  // each side, as [*first, *end).
  auto inside = [](double a, double b, double limit, int32_t width, int32_t* first, int32_t* end) {
    if (std::fabs(b) < 1e-12) {
      const bool all = a >= 0 && a < limit;
      *first = 0;
      *end = all ? width : 0;
      return;
    }
    const double x1 = (0 - a) / b;
    const double x2 = (limit - a) / b;
    const double lo = std::min(x1, x2);
    const double hi = std::max(x1, x2);
    *first = static_cast<int32_t>(std::clamp(std::ceil(lo) + 1, 0.0, static_cast<double>(width)));
    *end = static_cast<int32_t>(std::clamp(std::floor(hi) - 1, 0.0, static_cast<double>(width)));
  };
  ForRowBands(m_height, [&](int32_t firstRow, int32_t endRow) {
    for (int32_t row = firstRow; row < endRow; ++row) {
      const double qy = m_height - row - 0.5 - dy - cy;
      const double qx0 = 0.5 - dx - cx;
      // Sample position of column x: (ax + c x, ay + s x), rows top first.
      const double ax = c * qx0 + s * qy + cx - 0.5;
      const double ay = h - (-s * qx0 + c * qy + cy) - 0.5;
      float* rowPixels = &m_pixels[static_cast<size_t>(row) * static_cast<size_t>(m_width) * 4];
      int32_t fx0 = 0, fx1 = 0, fy0 = 0, fy1 = 0;
      inside(ax, c, iw - 1, m_width, &fx0, &fx1);
      inside(ay, s, ih - 1, m_width, &fy0, &fy1);
      const int32_t tightBegin = std::max(fx0, fy0);
      const int32_t tightEnd = std::max(tightBegin, std::min(fx1, fy1));
      // Near the picture's edges: neighbours outside it add nothing.
      auto edge = [&](int32_t xBegin, int32_t xEnd) {
        for (int32_t x = xBegin; x < xEnd; ++x) {
          const double sx = ax + c * x;
          const double sy = ay + s * x;
          if (sx <= -1.0 || sy <= -1.0 || sx >= iw || sy >= ih) continue;
          const double fxf = std::floor(sx);
          const double fyf = std::floor(sy);
          const int32_t x0 = static_cast<int32_t>(fxf);
          const int32_t y0 = static_cast<int32_t>(fyf);
          const float fx = static_cast<float>(sx - fxf);
          const float fy = static_cast<float>(sy - fyf);
          float r = 0, g = 0, b = 0, a = 0;
          const int32_t xs[2] = {x0, x0 + 1};
          const int32_t ys[2] = {y0, y0 + 1};
          const float wx[2] = {1.0f - fx, fx};
          const float wy[2] = {1.0f - fy, fy};
          for (int j = 0; j < 2; ++j) {
            if (ys[j] < 0 || ys[j] >= ih || wy[j] == 0.0f) continue;
            for (int i = 0; i < 2; ++i) {
              if (xs[i] < 0 || xs[i] >= iw || wx[i] == 0.0f) continue;
              const float wt = wx[i] * wy[j];
              const uint8_t* p = &image.rgb[static_cast<size_t>(ys[j]) * stride + static_cast<size_t>(xs[i]) * 3];
              r += wt * p[0];
              g += wt * p[1];
              b += wt * p[2];
              a += wt;
            }
          }
          if (a <= 0.0f) continue;
          float* d = rowPixels + static_cast<size_t>(x) * 4;
          d[0] = std::min(1.0f, d[0] + r * scale);
          d[1] = std::min(1.0f, d[1] + g * scale);
          d[2] = std::min(1.0f, d[2] + b * scale);
          d[3] = std::min(1.0f, d[3] + a * fraction);
        }
      };
      edge(0, tightBegin);
      // Inside: all four neighbours exist.
      for (int32_t x = tightBegin; x < tightEnd; ++x) {
        const double sx = ax + c * x;
        const double sy = ay + s * x;
        const int32_t ix = static_cast<int32_t>(sx);
        const int32_t iy = static_cast<int32_t>(sy);
        const float fx = static_cast<float>(sx - ix);
        const float fy = static_cast<float>(sy - iy);
        const uint8_t* p0 = &image.rgb[static_cast<size_t>(iy) * stride + static_cast<size_t>(ix) * 3];
        const uint8_t* p1 = p0 + stride;
        const float w00 = (1.0f - fx) * (1.0f - fy) * scale;
        const float w01 = fx * (1.0f - fy) * scale;
        const float w10 = (1.0f - fx) * fy * scale;
        const float w11 = fx * fy * scale;
        float* d = rowPixels + static_cast<size_t>(x) * 4;
        d[0] = std::min(1.0f, d[0] + w00 * p0[0] + w01 * p0[3] + w10 * p1[0] + w11 * p1[3]);
        d[1] = std::min(1.0f, d[1] + w00 * p0[1] + w01 * p0[4] + w10 * p1[1] + w11 * p1[4]);
        d[2] = std::min(1.0f, d[2] + w00 * p0[2] + w01 * p0[5] + w10 * p1[2] + w11 * p1[5]);
        d[3] = std::min(1.0f, d[3] + fraction);
      }
      edge(tightEnd, m_width);
    }
  });
}

void Canvas::FlattenRowsOverBlack(int32_t first, int32_t end, uint8_t* out) const {
  first = std::max(first, 0);
  end = std::max(first, std::min(end, m_height));
  const size_t width = static_cast<size_t>(m_width);
  const float* p = m_pixels.get();
  for (size_t i = static_cast<size_t>(first) * width, o = 0; i < static_cast<size_t>(end) * width; ++i, o += 3) {
    for (size_t k = 0; k < 3; ++k) {
      const float v = std::clamp(p[i * 4 + k], 0.0f, 1.0f);
      out[o + k] = static_cast<uint8_t>(v * 255.0f + 0.5f);  // to nearest
    }
  }
}

std::vector<uint8_t> Canvas::FlattenOverBlack() const {
  std::vector<uint8_t> rgb(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 3);
  const size_t rowBytes = static_cast<size_t>(m_width) * 3;
  ForRowBands(m_height, [&](int32_t first, int32_t end) {
    FlattenRowsOverBlack(first, end, rgb.data() + static_cast<size_t>(first) * rowBytes);
  });
  return rgb;
}

namespace {

// The composite on a canvas. The next shot is decoded on a thread of its own while the
// current one is added, so that the reading hides behind the sums.
int32_t ComposeCanvas(int32_t method, const std::vector<Shot>& shots, std::unique_ptr<Canvas>* out,
                      int32_t* unread) {
  out->reset();
  if (unread != nullptr) *unread = 0;
  if (shots.empty() || (method != 1 && method != 2)) return kNoBaseImage;
  RgbImage images[2];
  auto readAhead = [&shots, &images](size_t i) {
    return std::async(std::launch::async, [&shots, &images, i] { return ReadJpegFile(shots[i].path, &images[i % 2]); });
  };
  // Declared after the pictures: a pending read is waited for before they go.
  std::future<int32_t> next;
  if (shots.size() > 1) next = readAhead(1);
  int32_t result = ReadJpegFile(shots[0].path, &images[0]);
  if (result != 0) return kNoBaseImage;
  const float n = static_cast<float>(shots.size());
  const float fraction = method == 1 ? 1.0f : 1.0f / n;
  auto canvas = std::make_unique<Canvas>(images[0], fraction);
  int32_t missing = 0;
  for (size_t i = 1; i < shots.size(); ++i) {
    result = next.get();
    if (i + 1 < shots.size()) next = readAhead(i + 1);
    if (result != 0) {
      ++missing;  // counted in N, adds nothing
      continue;
    }
    canvas->PlusLighter(images[i % 2], shots[i].placement, fraction);
  }
  if (unread != nullptr) *unread = missing;
  *out = std::move(canvas);
  return 0;
}

}  // namespace

int32_t ComposeFiles(int32_t method, const std::vector<Shot>& shots, RgbImage* flattened,
                     int32_t* unread) {
  *flattened = RgbImage{};
  std::unique_ptr<Canvas> canvas;
  const int32_t result = ComposeCanvas(method, shots, &canvas, unread);
  if (result != 0) return result;
  flattened->width = canvas->width();
  flattened->height = canvas->height();
  flattened->rgb = canvas->FlattenOverBlack();
  return 0;
}

int32_t WriteCompositeFile(int32_t method, const std::vector<Shot>& shots, const std::string& path) {
  std::unique_ptr<Canvas> canvas;
  int32_t result = ComposeCanvas(method, shots, &canvas, nullptr);
  if (result != 0) return result;
  // The encoder takes the rows flattened a band at a time: no second picture of the whole.
  constexpr int32_t kBandRows = 16;
  std::vector<uint8_t> band(static_cast<size_t>(canvas->width()) * 3 * kBandRows);
  int32_t bandFirst = -kBandRows;
  const size_t rowBytes = static_cast<size_t>(canvas->width()) * 3;
  std::vector<uint8_t> jpeg;
  result = EncodeRows(
      [&](int32_t row) {
        if (row < bandFirst || row >= bandFirst + kBandRows) {
          bandFirst = row;
          canvas->FlattenRowsOverBlack(row, row + kBandRows, band.data());
        }
        return band.data() + static_cast<size_t>(row - bandFirst) * rowBytes;
      },
      canvas->width(), canvas->height(), 75, &jpeg);
  canvas.reset();
  if (result != 0) return result;
  return shotfile::WriteWholeFile(path, jpeg);
}

}  // namespace composite
