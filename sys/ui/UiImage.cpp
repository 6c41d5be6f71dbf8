// Pictures and the resource folder.
#include "UiImage.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>

#include "UiPrivate.h"

namespace ui {

// Loads pictures from files, raw bytes or colours and hands them out as shared pixels behind a
// pointer that is null for an empty picture. Every way of making one ends in ImageFromQImage,
// which brings the pixels to one premultiplied format. Copies share the pixels, so copying an
// Image is cheap and SameAs compares only pointers. Pictures found by name also go through a cache
// guarded by one mutex, which is emptied when the resource folder has been set again.
struct Image::Impl {
  QImage pixels;
};

namespace {

struct ResourceState {
  std::mutex m;  // guards both fields
  std::map<std::string, Image> cache;
  uint64_t folderChanges = 0;  // ResourceFolderChanges() when the cache was filled
};

// Allocated once and not destroyed, so pictures can still be looked up while other static objects
// are torn down at exit.
ResourceState& Resources() {
  static ResourceState* r = new ResourceState;
  return *r;
}

// Empties the cache when the resource folder was set since it was filled. Under r.m.
void ForgetPicturesOfAnOldFolder(ResourceState& r) {
  const uint64_t changes = ResourceFolderChanges();
  if (changes == r.folderChanges) return;
  // Pictures already handed out stay valid, since each holds its own share of the pixels; only the
  // cache's references go.
  r.cache.clear();
  r.folderChanges = changes;
}

const QImage& NullQImage() {
  static const QImage* empty = new QImage;
  return *empty;
}

}  // namespace

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;

// The reference points into the shared pixels, so it is good only while some Image still holds
// them.
const QImage& QImageOf(const Image& image) { return image.d_ ? image.d_->pixels : NullQImage(); }

Image ImageFromQImage(const QImage& pixels) {
  Image image;
  // Null pixels leave d_ empty, which is the one thing IsNull tests.
  if (!pixels.isNull()) {
    auto impl = std::make_shared<Image::Impl>();
    impl->pixels = pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.d_ = std::move(impl);
  }
  return image;
}

Image Image::FromFile(const std::string& path) {
  QImage pixels;
  if (!pixels.load(Q(path))) return Image();
  return ImageFromQImage(pixels);
}

Image Image::Named(const std::string& name, const std::string& type) {
  // "A1001.ico": the name carries its type.
  std::string base = name, kind = type;
  // The last dot splits the name: "a.b.ico" gives "a.b" and "ico". A leading dot (".x") or a
  // trailing one ("x.") does not count, and the given type is used.
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    base = name.substr(0, dot);
    kind = name.substr(dot + 1);
  }
  // The key keeps the type asked for, so a png found in place of "A.ico" is cached under "A.ico",
  // apart from "A.png".
  const std::string key = base + "." + kind;
  {
    ResourceState& r = Resources();
    std::lock_guard<std::mutex> lock(r.m);
    ForgetPicturesOfAnOldFolder(r);
    if (auto it = r.cache.find(key); it != r.cache.end()) return it->second;
  }
  // The lock is not held while the file is read, so a slow load does not hold up other threads.
  std::string path = ResourcePath(base, kind);
  Image image = path.empty() ? Image() : FromFile(path);
  if (image.IsNull() && kind != "png") {
    path = ResourcePath(base, "png");
    if (!path.empty()) image = FromFile(path);
  }
  ResourceState& r = Resources();
  std::lock_guard<std::mutex> lock(r.m);
  // An empty picture is stored too, so a missing file is not searched for again until the cache is
  // emptied. emplace leaves an entry that another thread added meanwhile.
  r.cache.emplace(key, image);
  return image;
}

Image Image::NamedOrPlaceholder(const std::string& name, const std::string& type, Size size) {
  Image image = Named(name, type);
  if (!image.IsNull()) return image;
  // At least one pixel each way, so that there is something to paint on.
  int w = std::max(1, static_cast<int>(size.width));
  int h = std::max(1, static_cast<int>(size.height));
  QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
  pixels.fill(QColor(210, 210, 210));
  QPainter p(&pixels);
  p.setPen(QColor(90, 90, 90));
  p.drawRect(0, 0, w - 1, h - 1);
  QFont font;
  // A third of the height but at least 6 pixels: 24 gives 8, while 12 would give 4 and is raised
  // to 6.
  font.setPixelSize(std::max(6, h / 3));
  p.setFont(font);
  QString label = Q(name).left(2);
  p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, label);
  p.end();
  return ImageFromQImage(pixels);
}

Image Image::FromRgba(int width, int height, const uint8_t* rgba, int bytesPerRow) {
  if (width <= 0 || height <= 0 || !rgba || bytesPerRow < width * 4) return Image();
  // The view only borrows the caller's bytes; the copy below owns its pixels, so the caller may
  // free the buffer afterwards.
  QImage view(rgba, width, height, bytesPerRow, QImage::Format_RGBA8888);
  return ImageFromQImage(view.copy());
}

Image Image::Filled(Size size, Color color) {
  int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  if (w <= 0 || h <= 0) return Image();
  QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
  pixels.fill(ToQColor(color));
  return ImageFromQImage(pixels);
}

void Image::ClearCache() {
  ResourceState& r = Resources();
  std::lock_guard<std::mutex> lock(r.m);
  r.cache.clear();
}

bool Image::IsNull() const { return !d_; }

Size Image::GetSize() const {
  if (!d_) return {};
  return {static_cast<double>(d_->pixels.width()), static_cast<double>(d_->pixels.height())};
}

Color Image::PixelAt(int x, int y) const {
  if (!d_ || x < 0 || y < 0 || x >= d_->pixels.width() || y >= d_->pixels.height()) return Color::Clear();
  // pixelColor undoes the premultiplying, so the channels come back straight.
  QColor c = d_->pixels.pixelColor(x, y);
  return {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()),
          static_cast<float>(c.alphaF())};
}

std::vector<uint8_t> Image::RgbRows() const {
  if (!d_ || d_->pixels.isNull()) return {};
  const QImage rgb = d_->pixels.convertToFormat(QImage::Format_RGB888);
  // QImage pads each row to a multiple of 4 bytes: 5 pixels take 15 bytes in a row of 16. Copying
  // row by row drops the padding.
  const size_t rowBytes = static_cast<size_t>(rgb.width()) * 3;
  std::vector<uint8_t> bytes(rowBytes * static_cast<size_t>(rgb.height()));
  for (int y = 0; y < rgb.height(); ++y) {
    std::memcpy(bytes.data() + static_cast<size_t>(y) * rowBytes, rgb.constScanLine(y), rowBytes);
  }
  return bytes;
}

bool Image::SameAs(const Image& other) const { return d_ == other.d_; }

bool Image::SavePng(const std::string& path) const {
  if (!d_) return false;
  // Creates the missing folders first, as save does not; if that fails, save reports it by
  // returning false.
  QDir().mkpath(QFileInfo(Q(path)).absolutePath());
  return d_->pixels.save(Q(path), "PNG");
}

}  // namespace ui
