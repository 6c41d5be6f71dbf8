// The text edit view's outside input: its view resource data, and the requests an input
// method sends (inline text, fixed length, text ranges, offsets and points), mixed with keys
// and clicks. The first byte picks view data (even) or a session of requests (odd). Bad data
// must end in an exception of the class library, never in a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Fonts.h"
#include "FuzzSchedule.h"
#include "TextServices.h"
#include "VekMTextEditView.h"

namespace {

// Reads the session's bytes; past the end every read answers 0.
class FuzzTextEditBytes {
 public:
  FuzzTextEditBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_pos < m_size; }
  uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  int32_t Int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return int32_t(v);
  }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, m_size - m_pos);
    std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

void FuzzTextEditSession(FuzzTextEditBytes& in, GWorldPtr world) {
  VekMTextEditView view(1, SDimension16{120, 60}, SPoint32{0, 0}, (in.Byte() & 1) != 0, (in.Byte() & 1) != 0, 0,
                        true, (in.Byte() & 1) != 0, false);
  view.SetMacPort(world);
  view.FinishCreate();
  LCommander::SwitchTarget(&view);
  const int32_t refCon = view.GetTSMRefCon();
  int steps = 0;
  while (in.More() && ++steps < 64) {
    const uint8_t kind = in.Byte() % 6;
    AppleEvent event, reply;
    AEPutParamPtr(&event, 0x72656663, typeLongInteger, &refCon, 4);  // 'refc'
    try {
      switch (kind) {
        case 0: {  // update: text, fixed length, optional ranges
          const std::vector<uint8_t> text = in.Bytes(in.Byte() % 16);
          AEPutParamPtr(&event, 0x6B646174, typeChar, text.data(), int32_t(text.size()));
          const int32_t fixedLength = int32_t(int8_t(in.Byte()));
          AEPutParamPtr(&event, 0x6669786C, typeLongInteger, &fixedLength, 4);
          const uint8_t rangeBytes = in.Byte();
          if (rangeBytes != 0xFF) {
            const std::vector<uint8_t> ranges = in.Bytes(rangeBytes % 48);
            AEPutParamPtr(&event, 0x68726E67, typeTextRangeArray, ranges.data(), int32_t(ranges.size()));
          }
          VekMTextEditView::TSMUpdate(&event, &reply, 0);
          break;
        }
        case 1: {  // point to offset
          const int32_t raw = in.Int32();
          Point pt;
          std::memcpy(&pt, &raw, sizeof pt);
          AEPutParamPtr(&event, 0x63706F73, typeQDPoint, &pt, sizeof pt);
          VekMTextEditView::TSMPos2Offset(&event, &reply, 0);
          break;
        }
        case 2: {  // offset to point
          const int32_t offset = in.Int32();
          AEPutParamPtr(&event, 0x6F667374, typeLongInteger, &offset, 4);
          VekMTextEditView::TSMOffset2Pos(&event, &reply, 0);
          break;
        }
        case 3: {  // a key
          const uint8_t key = in.Byte(), c = in.Byte();
          view.HandleKeyPress(EventRecord{keyDown, uint32_t(key) << 8 | c, 0, Point{0, 0}, 0});
          break;
        }
        case 4: {  // a click
          SMouseDownEvent click{};
          click.wherePort = Point{int16_t(in.Byte() % 80), int16_t(in.Byte() % 140)};
          click.macEvent.modifiers = (in.Byte() & 1) ? shiftKey : 0;
          view.Click(click);
          break;
        }
        default:  // zoom, direction and drawing
          view.SetZoom(0.5 + (in.Byte() % 4) * 0.5, false);
          view.SetVertical((in.Byte() & 1) != 0, false);
          view.Draw(nullptr);
          view.DrawCaret();
          break;
      }
    } catch (const LException&) {
    }
  }
  LCommander::SwitchTarget(nullptr);
}

}  // namespace

// A session lays out, draws and invalidates the view at every step: some fifteen thousand
// features, where the entropic schedule's per-feature bookkeeping took about a third of a run.
// How often the layout's and the drawing's loops run follows the text's length and the view's
// size, so their hit counts made most inputs look new (FuzzSchedule.h): the edges alone.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tavrinfuzz::PreferPlainSchedule(argc, argv);
  tavrinfuzz::PreferEdgesWithoutCounts(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static fonts::FixedMetricsEngine engine;
  fonts::SetEngine(&engine);
  if ((data[0] & 1) == 0) {
    LDataStream stream(data + 1, int32_t(size - 1));
    try {
      VekMTextEditView view(&stream);
      view.FinishCreate();
      view.SetDescriptor(reinterpret_cast<const unsigned char*>("\x03" "abc"));
      view.AdjustDocAndImageSize(false);
    } catch (const LException&) {
    }
    return 0;
  }
  static GWorldPtr world = [] {
    GWorldPtr w = nullptr;
    Rect r{0, 0, 60, 120};
    NewGWorld(&w, 32, &r, nullptr, nullptr, keepLocal);
    return w;
  }();
  CGrafPtr saved;
  GetGWorld(&saved, nullptr);
  FuzzTextEditBytes in(data + 1, size - 1);
  FuzzTextEditSession(in, world);
  SetGWorld(saved, nullptr);
  return 0;
}
