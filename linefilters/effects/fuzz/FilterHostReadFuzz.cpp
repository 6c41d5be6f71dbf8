// Feeds hostile bytes to the filter host as a multi-purpose container in memory: every session
// is read as a stored parameter object. An object read must write and read back equal; when
// its filter is built, the filter runs with the record it read over a small image in every
// depth it takes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "VekFBase.h"
#include "VekFHost.h"
#include "VekFPGE7ParamClass.h"
#include "VekZFileFormat.h"
#include "VekZStorageMemory.h"

namespace {

constexpr int32_t kWidth = 12, kHeight = 6;

struct FuzzImage {
  int32_t bytesPerPixel;
  int32_t next = 0;
  uint32_t seed;
  static int16_t Pull(void* context, void* line) {
    auto* s = static_cast<FuzzImage*>(context);
    if (s->next >= kHeight) __builtin_trap();  // the filter read past the image
    ++s->next;
    if (!line) return 0;
    auto* bytes = static_cast<uint8_t*>(line);
    for (int32_t i = 0; i < kWidth * s->bytesPerPixel; ++i) {
      s->seed = s->seed * 1103515245u + 12345u;
      bytes[i] = static_cast<uint8_t>(s->seed >> 16);
    }
    if (s->bytesPerPixel >= 6) {
      // 16-bit channels on the working scale (0 to 4095).
      auto* words = static_cast<uint16_t*>(line);
      for (int32_t i = 0; i < kWidth * s->bytesPerPixel / 2; ++i) words[i] &= 0x0FFF;
    }
    return 0;
  }
};

void RunFilter(const VekFBaseParamClass& param) {
  std::vector<uint8_t> record(static_cast<size_t>(param.GetParameterBytes()));
  if (param.GetParameter(record.data()) != 0) return;
  if (param.GetFilterID() == VekFPGE7ParamClass::kFilterID) {
    // Configuration files are read by path; the equaliser's reader has its own fuzzer, and a
    // path such as a device must not stall this one.
    auto* pge = reinterpret_cast<_VekFPGE7Param*>(record.data());
    std::memset(pge->config, 0, sizeof pge->config);
  }
  for (int32_t bits : {24, 32, 48, 64}) {
    std::unique_ptr<VekFBase> filter(param.NewFilter());
    if (!filter) return;
    if (filter->Init(nullptr) != 0 || filter->IsSupportedPixelBits(bits) != 0) {
      filter->End();
      continue;
    }
    _VekFImageInfo src;
    VekFBase::VekFImageInfoInit(&src);
    src.width = kWidth;
    src.height = kHeight;
    src.bits = bits;
    src.image_width = kWidth;
    src.image_height = kHeight;
    src.alpha = 4;
    FuzzImage image{bits / 8, 0, static_cast<uint32_t>(bits)};
    _VekFImageInfo dst;
    VekFBase::VekFImageInfoInit(&dst);
    if (filter->Open(&src, &dst, &FuzzImage::Pull, record.data()) == 0) {
      // The effect filters keep the line's width and depth; the room beyond is slack.
      std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 8 + 64);
      for (int32_t y = 0; y < kHeight; ++y) {
        if (filter->GetLine(&image, out.data()) != 0) break;
      }
    }
    filter->Close();
    filter->End();
  }
}

// Writes the object as the host stores it and reads it back: it must read back equal.
void RoundTrip(const VekFBaseParamClass& param) {
  VekZStorageMemoryWrite storage;
  {
    VekZFileFormat_Storage out(&storage);
    if (out.Create(nullptr) != 0 || out.BeginSession(1, 1) != 0) return;
    if (VekFHost::WriteTo(&param, &out, nullptr) != 0) return;
    out.EndSession();
    out.Close();
  }
  VekZStorageMemBrowse view(storage.GetPointer(), static_cast<uint32_t>(storage.GetLength()));
  VekZFileFormat_Storage in(&view);
  if (in.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) __builtin_trap();
  std::unique_ptr<VekFBaseParamClass> back(VekFHost::ReadFrom(&in, nullptr));
  if (!back || !(*back == param)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZFileFormat_Storage container(&view);
  for (size_t sessions = 0;; ++sessions) {
    if (sessions > size / 20 + 1) __builtin_trap();
    if (container.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) break;
    std::unique_ptr<VekFBaseParamClass> param(VekFHost::ReadFrom(&container, nullptr));
    if (!param) continue;
    RoundTrip(*param);
    RunFilter(*param);
  }
  container.Close();
  return 0;
}
