// Static helpers of the engine shared by every image server: the size of each pixel format,
// the conversions of runs of pixels between the 8-bit and 16-bit pixel records with a value
// range on each side, the class-name text of each object type, the factories through which
// stages and writers get tiled buffers, layer objects, storages and read images, the small
// JPEG within a byte budget, and one sample of the real-zoom resampling.
//
// Conversions: source and destination hold at least count pixels (count <= 0 converts
// nothing); the source maximum S and destination maximum D give one limit per channel. No
// conversion fails or allocates. A channel whose source maximum is 0 gives 0.
// ConvertPixelFormat is reentrant; ConvertPixelFormatWithoutLimit serialises its callers
// through the spin lock of its shared table.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekEBSPreview;
class VekYPathSpecA;
class VekZAreaBase;
class VekZBSBase;
class VekZSize;
class VekZStorage;
class VekZStorageFile;
class VekZTccb;
template <class T>
class VekZBuffer;
template <class T>
class VekZObjContainer;

class VekEImageBasicFunctions {
 public:
  // Bytes per pixel of a pixel-format code; 0 for a code without a fixed size.
  static int32_t PixelFormat2PixelBytes(int32_t format);
  // 8 x the bytes of PixelFormat2PixelBytes.
  static int32_t PixelFormat2PixelBits(int32_t format) { return 8 * PixelFormat2PixelBytes(format); }

  // Each channel c becomes min(s, S.c) when S and D agree in the compared channels (the
  // clamp path), else min(s x D.c / S.c, D.c). The overloads differ in their alpha:
  //   24->64, 48->64: D's alpha; 48->32: the low 8 bits of D's alpha;
  //   32->64, 64->64: alpha compared and converted like a colour channel;
  //   64->32: alpha converted like a colour channel but not compared (the clamp path limits
  //   it to D's alpha).
  // 48->32 with S = 4087 and D = 255 and 32->48 with S = 255 and D = 4087 (blue, green, red)
  // take constant-divisor and table paths; their other scaled cases multiply by the
  // reciprocal of VekZDiv, which can come out one below the exact quotient.
  static void ConvertPixelFormat(const _VEKZPIXEL24* src, _VEKZPIXEL48* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL24* src, _VEKZPIXEL64* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL32* src, _VEKZPIXEL48* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL32* src, _VEKZPIXEL64* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL64* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL32* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL48* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);
  static void ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL64* dst, int32_t count, _VEKZPIXEL64 srcMax,
                                 _VEKZPIXEL64 dstMax);

  // The form of the exact scaled path above; every form gives the same quotients. Fastest:
  // 16-bit sources four channels at a time in double precision where the processor has AVX2,
  // the rest as multiply. Multiply: each maximum's reciprocal rounded up, in 64-bit integers.
  // Divide: each value divided (the former form). For comparisons; set it while no
  // conversion runs.
  enum ConvertForm : int32_t { CF_FASTEST = 0, CF_MULTIPLY = 1, CF_DIVIDE = 2 };
  static void SetConvertForm(ConvertForm form);

  // The reciprocal paths of 32->48 and of ConvertPixelFormatWithoutLimit (maxima that take
  // neither a table nor the clamp), and ConvertPixelFormatWithoutLimit's table path: on (the
  // default), eight pixels a step with AVX2 where the processor has it (the table's entries
  // computed by an exact multiply and shift, without the shared table's lock); off, one value
  // at a time (the former form). Both give the same bytes. For comparisons; set it while no
  // conversion runs.
  static void SetLineConvertVector(bool on);

  // As the 32->48 conversion with exact division, each channel on its own limits, but the
  // destination's three values are written red, green, blue.
  static void ConvertPixelFormat2RGB(const _VEKZPIXEL32* src, _VEKZPIXEL48* dst, int32_t count,
                                     _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax);

  // Rounding 48->32 conversion without clamping the result, for sources whose values do not
  // exceed S: each colour channel becomes ((S.c - 1) / 2 + s x D.c) / S.c, stored as its low
  // 8 bits; alpha is the low 8 bits of D's alpha. With every colour maximum at most 4095 the
  // values are those of a table shared by all callers (rebuilt when the maxima change; a source
  // value above S.c is taken as S.c), computed in the vector form; above that through VekZDiv's
  // reciprocal.
  static void ConvertPixelFormatWithoutLimit(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count,
                                             _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax);

  // The constant, zero-terminated class-name text of an object type (Shift-JIS bytes), or
  // null for a code without an entry.
  static const char* GetClassNameString(int32_t objectType);
  // The number of entries of the class-name table, and the code of entry i (0 <= i < count).
  static int32_t GetClassNameCount();
  static int32_t GetClassNameCode(int32_t index);

  // Factories. Each forwards to the factory the facade installed (VekEHostServices); before
  // it is installed, or when it fails, the answer is null (0, or -1 for the holder form).
  // New objects are owned by the caller (tiled buffers go back through their section).
  // Thread-safe as far as the installed factories are.
  // A new empty tiled buffer of that many bytes per pixel.
  static VekZTccb* CreateTccb(int32_t bytesPerPixel);
  // A new layer bitmap object on the buffer.
  static VekZBSBase* CreateBSBitmap(VekZTccb* tccb);
  static VekEBSPreview* CreateBSPreview();
  // The facade's reading of an image file of any kind it knows (file: the engine's file
  // file reference), the flag passed on.
  static VekZTccb* ReadImageFile(const void* file, uint8_t flag);
  // A new 4-byte tiled buffer holding the decoded JPEG file.
  static VekZTccb* ReadJpegFile(const void* file);
  // A new file storage; the flag asks for the facade's own file access (readers pass 1,
  // writers 0).
  static VekZStorageFile* CreateStorageFile(const void* file, uint8_t flag);
  static VekZStorageFile* CreateStorageFile(const VekYPathSpecA& path, uint8_t flag);
  // The holder receives the new storage: 0, or -1 when none was made.
  static int16_t CreateStorageFile(VekZObjContainer<VekZStorage>& holder, const VekYPathSpecA& path, uint8_t flag);

  // A JPEG of the tiled buffer's valid rectangle into out, reduced to fit size (null: 150 x
  // 200 for a picture narrower than high, else 200 x 150), at 72 dpi. With a budget above 0
  // the highest quality in 61..89 whose data fit the budget, failing that the highest in
  // 1..59; with budget 0 the given quality. 0, or the codec's status of the second attempt
  // (-2 when not even quality 1 fits).
  static int16_t MakeUpJpegData(VekZTccb* tccb, VekZBuffer<uint8_t>* out, const VekZSize* size, int32_t budget,
                                int32_t quality);

  // One resampled value at a position between s2 and s3 of six neighbouring samples; wA is
  // the weight of s3 and wB that of s2, in 1/256. Where the samples lie within 32 of their
  // neighbours and next-but-one neighbours the two weights mix s2 and s3 (negative values
  // kept); elsewhere a cubic through the samples' differences gives the value, never below
  // 0, and the area record keeps the cubic's coefficients. Divisions truncate towards zero.
  static int32_t CalcRealZoom(VekZAreaBase& area, int32_t s0, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                              int32_t s5, int32_t wA, int32_t wB);
};
