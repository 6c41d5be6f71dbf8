// The platform layer's drawing surface: one off-screen world of 32-bit pixels (bytes A, R,
// G, B), with pixel runs in four layouts, copies into ports and pictures, rotated copies
// and a saved form (a 50-byte pixel-map record and the rows) in resources and data forks.
// StGWorldLocker keeps the pixels locked for a scope; StGWorldDrawing also makes the world
// the current port. A world is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "PowerPlant.h"
#include "QuickDraw.h"

class tOSXFileSpec;

// Pixel layouts exchanged with worlds and canvases (bytes in memory order).
enum ETransType : int16_t {
  kTransType_ARGB = 0,  // the world's own layout
  kTransType_RGB = 1,
  kTransType_BGR = 2,
  kTransType_BGRA = 3,  // the library's 32-bit pixel order
};

class VekMGWorld32 {
 public:
  static constexpr int32_t kSavedHeaderSize = 50;
  // A world allocated over bounds is left as the new world comes, already white (true), or
  // erased to the world's background colour, white, once more (false, the former form): the
  // same pixels. For every world of the process.
  static std::atomic<bool> s_bNewWorldsLeftUnerased;

  VekMGWorld32();
  VekMGWorld32(const Rect& bounds, GWorldFlags flags);
  VekMGWorld32(int16_t width, int16_t height, GWorldFlags flags);
  VekMGWorld32(const VekMGWorld32& other);
  VekMGWorld32& operator=(const VekMGWorld32& other);
  virtual ~VekMGWorld32();

  // Allocates a white world over bounds (throws LException with the platform's code); an
  // empty width or height allocates one pixel, the stored bounds stay as given.
  virtual void Init(const Rect& bounds, GWorldFlags flags);
  virtual void Init(int16_t width, int16_t height, GWorldFlags flags);
  // Reads a PICT file (512-byte file header, then the picture) into a world of its frame.
  // Throws LException: file errors, memory errors, 'asrt' for a picture it cannot draw.
  virtual void Init(const tOSXFileSpec& file, GWorldFlags flags);

  bool IsEmpty() const { return m_world == nullptr; }
  void Empty();
  // Not counted: one Unlock ends any number of Lock calls.
  bool Lock(bool readOnly = false) const;
  void Unlock(bool readOnly = false) const;
  bool IsLocked() const { return m_baseAddr != nullptr; }

  GWorldPtr GetGWorld() const { return m_world; }
  PixMapHandle GetPixMap() const { return m_world ? GetGWorldPixMap(m_world) : nullptr; }
  Ptr GetBaseAddr() const { return m_baseAddr; }
  int32_t GetRowBytes() const { return m_rowBytes; }
  const Rect& GetBounds() const { return m_bounds; }
  int32_t GetWidth() const { return m_bounds.right - m_bounds.left; }
  int32_t GetHeight() const { return m_bounds.bottom - m_bounds.top; }

  // Pixel runs of row y from column x; unchecked (the caller stays inside the buffer).
  void SetPixels(int32_t x, int32_t y, int32_t count, const void* source, ETransType type);
  void GetPixels(int32_t x, int32_t y, int32_t count, void* destination, ETransType type) const;

  // Copies the world (its bounds) into a port's pixels (the current port's without one);
  // flag bit 0 draws through the port's bits procedure instead.
  void CopyImage(CGrafPtr port, const Rect& destination, int16_t mode, RgnHandle mask, int16_t flags) const;
  void DrawToScreen(const Rect& r) const;
  // A picture of the world, or null (the caller owns it: KillPicture).
  PicHandle CreatePicture() const;
  // Rotated (whole degrees, clockwise), scaled and mirrored copies; false on any failure.
  bool RotateCopy(VekMGWorld32& destination, int32_t angle, double scale, bool mirrorH, bool mirrorV) const;
  bool RotateCopy(CGrafPtr port, int16_t mode, int16_t h, int16_t v, RgnHandle mask, int32_t angle, double scale,
                  bool mirrorH, bool mirrorV) const;

  // Saved form: throws LException (platform codes; a refused header: 1 for resources,
  // 'asrt' for data forks).
  void WriteToResource(ResType type, int16_t id, const unsigned char* name) const;
  void ReadFromResource(ResType type, int16_t id);
  void WriteToDataFork(int16_t refNum) const;
  void ReadFromDataFork(int16_t refNum);

 private:
  void MakeSavedHeader(uint8_t header[kSavedHeaderSize]) const;

  GWorldPtr m_world = nullptr;
  mutable PixMapHandle m_pixMap = nullptr;
  mutable Ptr m_baseAddr = nullptr;
  mutable int32_t m_rowBytes = 0;
  Rect m_bounds{0, 0, 0, 0};
};

class StGWorldLocker {
 public:
  StGWorldLocker(const VekMGWorld32& world, bool lockNow = true);
  virtual ~StGWorldLocker();
  void Lock();
  void Unlock();
  // Back to the state the world had when the guard was made.
  void Resume();

 protected:
  const VekMGWorld32& m_world;
  bool m_wasLocked;
};

class StGWorldDrawing : public StGWorldLocker {
 public:
  StGWorldDrawing(const VekMGWorld32& world, bool beginNow = true);
  ~StGWorldDrawing() override;
  void Begin();
  void End();

 private:
  GrafPtr m_savedPort = nullptr;
  GDHandle m_savedDevice = nullptr;
  CGrafPtr m_savedWorld = nullptr;
  bool m_active = false;
};
