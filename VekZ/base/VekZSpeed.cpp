/*
 * Keeps a processor code that is detected on first use and then remembered, and fills the byte
 * tables that pixel code reads. The code and the tables each have a flag stored with release order
 * after the values it covers, so a thread that sees the flag set also sees the values. Init must
 * run before the byte HSV conversions, which read the tables without looking at the flag. The
 * integer root uses its table once built and computes otherwise; the factor search rests on it,
 * and the grid search on the factor pairs.
 */
#include "VekZCPU.h"
#include "VekZSpeed.h"

#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "VekZSemaphore.h"
#include "VekZStatus.h"

// ---- processor detection ----

uint32_t VekZCPU::dwCPUType = 0;
uint32_t VekZCPU::dwInit = 0;
VekZCPU::ProcessorQuery VekZCPU::s_Query = nullptr;

namespace {
struct ProcessorRow {
  int32_t answer;
  uint32_t code;
};
const ProcessorRow kProcessors[] = {
    {0, 0x6000001},     {1, 0x6000002},     {2, 0x6000003},     {3, 0x6000004},     {4, 0x6000005},
    {0x101, 0x6000006}, {0x103, 0x6000007}, {0x104, 0x6000008}, {0x106, 0x6000009}, {0x107, 0x600000A},
    {0x108, 0x600000B}, {0x109, 0x600000C}, {0x10A, 0x600000D}, {0x10C, 0x600000E}, {0x110, 0x600800F},
};

struct NameRow {
  int32_t code;
  const char* name;
};
const NameRow kNames[] = {
    {0, "Intel 486DX/486SX/487/DX2/DX2 ODP/486SL/SX2/WBE DX2/DX4/DX4 ODP"},
    {1, "Intel 486SL"},
    {2, "Writeback Enhanced Intel DX2"},
    {3, "Intel DX4 or IntelDX4 OverDrive"},
    {4, "Intel DX4 OverDrive"},
    {5, "Intel 5th generation architecture MPU whose name is unknown by this function"},
    {6, "Intel Pentium(60/66MHz)"},
    {7, "Intel Pentium(75/90/100/120/133/150/166/200MHz)"},
    {8, "Intel Pentium OverDrive for Pentium(60/66MHz)"},
    {9, "Intel Pentium OverDrive for Pentium(75/90/100/120/133MHz)"},
    {10, "Intel Pentium OverDrive for Intel486"},
    {11, "Intel Pentium MMX(166/200)"},
    {12, "Intel Pentium MMX OverDrive for Pentium(75/90/100/120/133MHz)"},
    {13, "Intel 6th generation architecture MPU whose name is unknown by this function"},
    {14, "Intel Pentium Pro"},
    {15, "Intel Pentium II (Model 3)"},
    {16, "Intel Pentium II (Model 5)"},
    {17, "Intel Pentium II Xeon"},
    {18, "Intel Pentium II Celeron (no L2 cache)"},
    {19, "Intel Pentium II Celeron (with L2 cache)"},
    {20, "Intel Pentium III"},
    {21, "Intel 80386DX/SX/Series"},
    {48, "Cyrix Cx486SLC/Cx486DLC/SRx/DRx/S/DX/DX2/5x86"},
    {49, "Cyrix MediaGX"},
    {50, "Cyrix 6x86"},
    {51, "Cyrix 6x86MX(MII)"},
    {52, "Cyrix GXm"},
    {53, "Cyrix 5th generation architecture MPU whose name is unknown by this function"},
    {54, "Cyrix 6th generation architecture MPU whose name is unknown by this function"},
    {96, "AMD Am486/Am5x86"},
    {97, "AMD K5  (Model0)"},
    {98, "AMD K5  (Model1)"},
    {99, "AMD K5  (Model2)"},
    {100, "AMD K5  (Model3)"},
    {101, "AMD K6  (Model6)"},
    {102, "AMD K6  (Model7)"},
    {103, "AMD K6  (Model9)"},
    {104, "AMD K6-2(Model8)"},
    {105, "AMD Athlon(Model1)"},
    {106, "AMD Athlon(Model2)"},
    {144, "IDT WinChipC6"},
    {145, "IDT WinChip2"},
};
const char kUnknownName[] = "Sorry, it's impossible to check whose name correctly.";
}  // namespace

uint32_t VekZCPU::MapProcessorAnswer(int32_t answer) {
  for (const ProcessorRow& row : kProcessors) {
    if (row.answer == answer) return row.code;
  }
  return 0;
}

namespace {
// The stored code and its flag are read and stored whole by any thread (zooms made on two
// threads detect at once); the flag is stored after the code.
uint32_t LoadCPUWord(uint32_t& word, std::memory_order order = std::memory_order_relaxed) {
  return std::atomic_ref<uint32_t>(word).load(order);
}
void StoreCPUWord(uint32_t& word, uint32_t value, std::memory_order order = std::memory_order_relaxed) {
  std::atomic_ref<uint32_t>(word).store(value, order);
}
}  // namespace

// A failed or absent query is stored as code 0 with the flag set, so GetCPUType does not ask again
// until SetProcessorQuery clears the flag.
uint32_t VekZCPU::CheckCPUType() {
  int32_t answer = 0;
  const bool answered = s_Query && s_Query(&answer) == 0;
  const uint32_t code = answered ? MapProcessorAnswer(answer) : 0;
  StoreCPUWord(dwCPUType, code);
  StoreCPUWord(dwInit, 1, std::memory_order_release);
  return code;
}

uint32_t VekZCPU::GetCPUType() {
  return LoadCPUWord(dwInit, std::memory_order_acquire) ? LoadCPUWord(dwCPUType) : CheckCPUType();
}

uint32_t VekZCPU::SetCPUType(uint32_t code) {
  StoreCPUWord(dwCPUType, code);
  StoreCPUWord(dwInit, 1, std::memory_order_release);
  return code;
}

// s_Query is a plain pointer, unlike the two words cleared here, so it must be set while no other
// thread is detecting.
void VekZCPU::SetProcessorQuery(ProcessorQuery query) {
  s_Query = query;
  StoreCPUWord(dwInit, 0);
  StoreCPUWord(dwCPUType, 0);
}

// The out buffer needs room for 77 bytes, as the longest names have 76 characters and a
// terminating null. An unknown code still returns 1, with the fallback text.
int32_t VekZCPU::GetCPUNameString(int32_t, int32_t code, char* out) {
  if (!out) return 0;
  const char* name = kUnknownName;
  for (const NameRow& row : kNames) {
    if (row.code == code) name = row.name;
  }
  strcpy(out, name);
  return 1;
}

// ---- speed tables ----

uint8_t VekZSpeed::m_bTblCreated = 0;
uint8_t VekZSpeed::m_SqrtTbl[65026];
uint16_t VekZSpeed::m_MulTbl[65536];
uint8_t VekZSpeed::m_Div255Tbl[65026];

namespace {
// Serialises the building; the flag is set, with release order, only once the tables are
// whole, so a reader that sees it set (acquire) finds them filled.
VekZSemaphore s_semTables;

bool TablesBuilt() { return std::atomic_ref<uint8_t>(VekZSpeed::m_bTblCreated).load(std::memory_order_acquire) != 0; }
}  // namespace

void VekZSpeed::Init() {
  if (TablesBuilt()) return;
  VekZStBlock<VekZSemaphore> lock(s_semTables);
  if (TablesBuilt()) return;
  FillTables(m_SqrtTbl, m_Div255Tbl, m_MulTbl, s_bCountedTables);
  std::atomic_ref<uint8_t>(m_bTblCreated).store(1, std::memory_order_release);
}

// Both forms cover 0 to 65025 = 255 * 255, the largest product of two bytes. Root and quotient are
// both 255 there and still fit a byte.
void VekZSpeed::FillTables(uint8_t* sqrtTbl, uint8_t* div255Tbl, uint16_t* mulTbl, bool counted) {
  if (counted) {
    // The root r holds while (r + 1)^2 > i; the quotient q of (i + 254) / 255 steps up at
    // i = 255 q - 253 (i = 1, 256, 511, ...).
    int32_t root = 0, quotient = 0, next = 1;
    for (int32_t i = 0; i < 65026; ++i) {
      if ((root + 1) * (root + 1) <= i) ++root;
      if (i == next) {
        ++quotient;
        next += 255;
      }
      sqrtTbl[i] = static_cast<uint8_t>(root);
      div255Tbl[i] = static_cast<uint8_t>(quotient);
    }
  } else {
    for (int32_t i = 0; i < 65026; ++i) {
      sqrtTbl[i] = static_cast<uint8_t>(std::floor(std::sqrt(static_cast<double>(i)) + 1e-10));
      div255Tbl[i] = static_cast<uint8_t>((i + 254) / 255);
    }
  }
  for (int32_t i = 0; i < 256; ++i) {
    for (int32_t j = 0; j < 256; ++j) mulTbl[(i << 8) | j] = static_cast<uint16_t>(i * j);
  }
}

int32_t VekZSpeed::SqrtBig(int32_t value) {
  return value <= 0 ? 0 : static_cast<int32_t>(std::sqrt(static_cast<double>(value)));
}

namespace {
int32_t IntegerRoot(int32_t x) {
  if (x <= 65025 && x >= 0 && TablesBuilt()) return VekZSpeed::m_SqrtTbl[x];
  int32_t r = VekZSpeed::SqrtBig(x);
  // Exact squares must give their exact root whatever the rounding of sqrt.
  while (int64_t{r + 1} * (r + 1) <= x) ++r;
  while (r > 0 && int64_t{r} * r > x) --r;
  return r;
}
}  // namespace

// Tries divisors up to the root, so each pair appears once with the smaller factor first: 12 gives
// (1, 12), (2, 6), (3, 4), and 9 ends with (3, 3). When out fills up, the pairs found so far stay
// in it.
int32_t VekZSpeed::Mul2Bunkai(int32_t x, int32_t* out, int32_t length) {
  if (x <= 0) return 0;
  const int32_t room = length / 2;
  const int32_t r = IntegerRoot(x);
  int32_t pairs = 0;
  for (int32_t j = 1; j <= r; ++j) {
    if (x % j != 0) continue;
    if (pairs >= room) return VEKZ_ERR_ARRAY_FULL;
    out[2 * pairs] = j;
    out[2 * pairs + 1] = x / j;
    ++pairs;
  }
  return pairs;
}

// Looks at cell counts from n to 2n - 1, as a grid with spare cells can have larger parts. For 5
// parts of a 100 x 100 plane, 1 x 5 gives size 20, but 2 x 3 gives min(50, 33) = 33 and wins; 3 x
// 3 only ties. The size is the shorter side of a part.
void VekZSpeed::DivPlane(int32_t width, int32_t height, int32_t n, int32_t* cols, int32_t* rows) {
  if (width > height) {
    // Swaps the sides and the outputs together, so below this the width is never the longer side
    // and gets the smaller factor j of each pair.
    DivPlane(height, width, n, rows, cols);
    return;
  }
  *cols = 1;
  *rows = n;
  if (n <= 0) return;
  int32_t best = 0;
  int32_t pairs[1024];
  for (int64_t i = n; i <= 2 * int64_t{n} - 1 && i <= INT32_MAX; ++i) {
    int32_t count = Mul2Bunkai(static_cast<int32_t>(i), pairs, 1024);
    if (count < 0) continue;  // more than 512 pairs: passed over
    for (int32_t k = 0; k < count; ++k) {
      const int32_t j = pairs[2 * k];
      const int32_t other = pairs[2 * k + 1];
      const int32_t size = std::min(width / j, height / other);
      if (size > best) {
        *cols = j;
        *rows = other;
        best = size;
      }
    }
  }
}

// ---- byte HSV ----

void VekZSpeed::BGR2HSV8(int b, int g, int r, int* h, int* s, int* v) {
  const uint16_t* mul = m_MulTbl;
  // The three comparisons encode the order of the channels. In cases 1 to 6 the maximum is
  // strictly above the minimum and the difference multiplied is not negative, so the divisor and
  // the table index are valid. All three cannot hold at once, and 0 means a grey.
  const int k = (b < r ? 1 : 0) + (r < g ? 2 : 0) + (g < b ? 4 : 0);
  int max = r, min = r, hue = 0;
  switch (k) {
    // Blue 0, green 128, red 255 gives 43 * 128 / 255 = 21. The six sectors are 43 and 42 wide in
    // turn, which adds up to 255.
    case 1: max = r, min = b; hue = mul[43 * 256 + (g - b)] / (r - b); break;
    case 2: max = g, min = r; hue = 85 + mul[43 * 256 + (b - r)] / (g - r); break;
    case 3: max = g, min = b; hue = 85 - mul[42 * 256 + (r - b)] / (g - b); break;
    case 4: max = b, min = g; hue = 170 + mul[43 * 256 + (r - g)] / (b - g); break;
    case 5: max = r, min = g; hue = 255 - mul[42 * 256 + (b - g)] / (r - g); break;
    case 6: max = b, min = r; hue = 170 - mul[42 * 256 + (g - r)] / (b - r); break;
    default: break;
  }
  *h = hue & 0xFF;
  *s = max ? mul[255 * 256 + (max - min)] / max : 0;
  *v = max;
}

void VekZSpeed::HSV2BGR8(int h, int s, int v, unsigned char* bgr) {
  if (s == 0) {
    bgr[0] = bgr[1] = bgr[2] = static_cast<unsigned char>(v);
    return;
  }
  const uint16_t* mul = m_MulTbl;
  // Rounding up makes c equal to v at full saturation, so the lowest channel m is 0. As c never
  // exceeds v, m is not negative.
  const int c = m_Div255Tbl[mul[s * 256 + v]];
  const int m = v - c;
  int b, g, r;
  if (h <= 43) {
    // Rounds the middle channel up. Hue 21 at full saturation and value gives (21 * 255 + 42) / 43
    // = 125, so a green of 128 comes back as 125.
    r = v, b = m, g = m + (mul[h * 256 + c] + 42) / 43;
  } else if (h <= 84) {
    g = v, b = m, r = m + (mul[(85 - h) * 256 + c] + 41) / 42;
  } else if (h <= 128) {
    g = v, r = m, b = m + (mul[(h - 85) * 256 + c] + 42) / 43;
  } else if (h <= 169) {
    b = v, r = m, g = m + (mul[(170 - h) * 256 + c] + 41) / 42;
  } else if (h <= 213) {
    b = v, g = m, r = m + (mul[(h - 170) * 256 + c] + 42) / 43;
  } else {
    r = v, g = m, b = m + (mul[(255 - h) * 256 + c] + 41) / 42;
  }
  // The middle channel lies between m and m + c = v, so the casts lose nothing for inputs of 0 to
  // 255.
  bgr[0] = static_cast<unsigned char>(b);
  bgr[1] = static_cast<unsigned char>(g);
  bgr[2] = static_cast<unsigned char>(r);
}
