// Every getter of the camera maker's maker note as one row: its name as the generator's JSON
// names it, and a call that gives [status, outputs...] in the JSON's form (outputs left out
// where a failing getter leaves them untouched).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "VekZPixelDefects.h"
#include "VekZString.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

namespace mntest {

// Builds a table that lets a test call the getters of a maker note object by name and compare
// their results as plain lists of numbers. VelmorGetters fills the rows; each holds a name and a
// callable that runs one getter on a const object and flattens status and outputs into doubles.
// Most rows finish in StatusOr, which drops the outputs after a failure, while some keep what a
// failing getter has written. The place of a value in the list is its sole label, so the order of
// the pushes is part of the result.
typedef VekZTiffExifVelmor Velmor;
typedef std::function<std::vector<double>(const Velmor&)> VelmorGetter;

struct VelmorGetterRow {
  std::string name;
  VelmorGetter get;
};

// Appends nine values row by row, the first row's three columns first.
inline void AppendMatrix(std::vector<double>* out, const _VEKZMATRIX3& m) {
  const VekZMatrix3 v(m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out->push_back(v(r, c));
}

// Status only when it failed, else status and outputs.
inline std::vector<double> StatusOr(int16_t status, std::vector<double> outputs) {
  // The caller has built the outputs before this test, so they are simply thrown away: status -1
  // with {5500, 0.002} gives {-1}, and status 0 gives {0, 5500, 0.002}.
  if (status != 0) return {double(status)};
  outputs.insert(outputs.begin(), 0.0);
  return outputs;
}

// The getters for the eight light sources share these three signatures, which lets them stand in
// arrays and be called in one loop. The pointers are to const members, as the rows receive a const
// object.
typedef int16_t (Velmor::*VelmorGains)(double*, double*, double*) const;
typedef int16_t (Velmor::*VelmorTarget)(double*, double*) const;
typedef int16_t (Velmor::*VelmorPreset)(double*, double*, double*, double*, double*) const;

inline std::vector<VelmorGetterRow> VelmorGetters() {
  std::vector<VelmorGetterRow> rows;
  // The stored callables outlive this function, so a row must capture what it needs by value; a
  // captured reference to a local would dangle once the rows are returned.
  auto add = [&](const std::string& name, VelmorGetter get) { rows.push_back({name, std::move(get)}); };
  add("GetKBModelNumberReal", [](const Velmor& v) {
    uint32_t id = 0;
    const int16_t s = v.GetKBModelNumberReal(&id);
    return StatusOr(s, {double(id)});
  });
  add("GetKBModelNumber", [](const Velmor& v) {
    Velmor::_VRW_KB_MODEL_NUMBER n;
    const int16_t s = v.GetKBModelNumber(&n);
    // The number is listed whatever the status. A note without a model tag still gives status 0,
    // with the number -1.
    return std::vector<double>{double(s), double(n)};
  });
  add("GetMakerNoteVersion", [](const Velmor& v) {
    Velmor::_VRW_MAKERNOTE_VER ver;
    const int16_t s = v.GetMakerNoteVersion(&ver);
    return StatusOr(s, {double(ver.ver[0]), double(ver.ver[1]), double(ver.ver[2]), double(ver.ver[3])});
  });
  // This getter has no separate status: the row is the stored setting, or -1 without the tag.
  add("GetColorSpaceUserSelect", [](const Velmor& v) { return std::vector<double>{double(v.GetColorSpaceUserSelect())}; });
  add("JudgeColorSpace", [](const Velmor& v) { return std::vector<double>{double(v.JudgeColorSpace())}; });
  // The names and the three arrays below are matched by index alone. All four must keep the same
  // order, or a row would call the getter of another light source.
  const char* names[] = {"Fine", "Shady", "Cloudy", "Tungsten", "FLDaylight", "FLDaytimeWhite", "FLWhite", "Flash"};
  const VelmorGains gains[] = {&Velmor::GetWhiteBalanceFine,          &Velmor::GetWhiteBalanceShady,
                               &Velmor::GetWhiteBalanceCloudy,        &Velmor::GetWhiteBalanceTungsten,
                               &Velmor::GetWhiteBalanceFLDaylight,    &Velmor::GetWhiteBalanceFLDaytimeWhite,
                               &Velmor::GetWhiteBalanceFLWhite,       &Velmor::GetWhiteBalanceFlash};
  const VelmorTarget targets[] = {&Velmor::GetWBTargetFine,       &Velmor::GetWBTargetShady,
                                  &Velmor::GetWBTargetCloudy,     &Velmor::GetWBTargetTungsten,
                                  &Velmor::GetWBTargetFLDaylight, &Velmor::GetWBTargetFLDaytimeWhite,
                                  &Velmor::GetWBTargetFLWhite,    &Velmor::GetWBTargetFlash};
  const VelmorPreset presets[] = {&Velmor::GetWBPresetFine,       &Velmor::GetWBPresetShady,
                                  &Velmor::GetWBPresetCloudy,     &Velmor::GetWBPresetTungsten,
                                  &Velmor::GetWBPresetFLDaylight, &Velmor::GetWBPresetFLDaytimeWhite,
                                  &Velmor::GetWBPresetFLWhite,    &Velmor::GetWBPresetFlash};
  auto gainsOf = [](VelmorGains f) {
    return [f](const Velmor& v) {
      // The -7 shows an output that the getter left alone, since this row lists the gains after a
      // failure too. A stored value with three numbers in place of four counts as success and
      // gives 0, 1, 1, 1.
      double r = -7, b = -7, g = -7;
      const int16_t s = (v.*f)(&r, &b, &g);
      return std::vector<double>{double(s), r, b, g};
    };
  };
  add("GetWhiteBalance", gainsOf(&Velmor::GetWhiteBalance));
  add("GetWBAnalog", gainsOf(&Velmor::GetWBAnalog));
  for (int i = 0; i < 8; ++i) {
    add(std::string("GetWhiteBalance") + names[i], gainsOf(gains[i]));
    // The member pointer is copied out of the array and captured by value, because the array is
    // gone when the row is called.
    const VelmorTarget t = targets[i];
    add(std::string("GetWBTarget") + names[i], [t](const Velmor& v) {
      double k = -7, tint = -7;
      const int16_t s = (v.*t)(&k, &tint);
      return StatusOr(s, {k, tint});
    });
    const VelmorPreset p = presets[i];
    add(std::string("GetWBPreset") + names[i], [p](const Velmor& v) {
      // The row has six values on success and four on failure: body 7 without the Fine target
      // returns -1 but has already set the gains.
      double r = -7, b = -7, g = -7, k = -7, tint = -7;
      const int16_t s = (v.*p)(&r, &b, &g, &k, &tint);
      // A later body without its target has written the gains only.
      return s == 0 ? std::vector<double>{0, r, b, g, k, tint} : std::vector<double>{double(s), r, b, g};
    });
  }
  add("GetSettingColorTemp", [](const Velmor& v) {
    // The stored number counts down from 53190, so 48190 gives 5000 K; a stored 0 stays 0.
    uint16_t k = 0;
    const int16_t s = v.GetSettingColorTemp(&k);
    return StatusOr(s, {double(k)});
  });
  add("GetWBShift", [](const Velmor& v) {
    // Stored values are centred on 100: 100 gives a shift of 0 and 0 gives -100.
    double x = 0;
    const int16_t s = v.GetWBShift(&x);
    return StatusOr(s, {x});
  });
  add("GetCCShift", [](const Velmor& v) {
    double x = 0;
    const int16_t s = v.GetCCShift(&x);
    return StatusOr(s, {x});
  });
  add("GetWBAdjustment", [](const Velmor& v) {
    Velmor::_VRW_WB_ADJUSTMENT a;
    const int16_t s = v.GetWBAdjustment(&a);
    // The eight factors come first, then the two steps, eleven values with the status.
    std::vector<double> out(a.factors, a.factors + 8);
    out.push_back(a.step1);
    out.push_back(a.step2);
    return StatusOr(s, out);
  });
  add("GetColortempGainTable", [](const Velmor& v) {
    Velmor::_VRW_COLORTEMP_GAINTABLE t;
    const int16_t s = v.GetColortempGainTable(&t);
    std::vector<double> out = {double(t.count), t.refKelvin, t.refTint, t.refGainR, t.refGainB};
    // The status test keeps the loop off the count of a refused table. After five leading values
    // each entry adds four, so a table of five entries gives 26 values with the status.
    for (int32_t i = 0; s == 0 && i < t.count; ++i) {
      out.insert(out.end(), {t.kelvins[i], t.tints[i], t.gains[i].x, t.gains[i].y});
    }
    return StatusOr(s, out);
  });
  add("GetWBCalc", [](const Velmor& v) {
    VekZWBCalc calc;
    const int16_t s = v.GetWBCalc(&calc);
    // Just the reference point of the calculator is compared: x is the red gain and y the blue
    // one.
    return StatusOr(s, {calc.m_RefGain.x, calc.m_RefGain.y, calc.m_RefKelvin, calc.m_RefTint});
  });
  add("GetColorMatrix", [](const Velmor& v) {
    _VEKZMATRIX3 a, b;
    const int16_t s = v.GetColorMatrix(&a, &b);
    std::vector<double> out;
    // Both matrices are appended before the status is looked at; after a failure StatusOr discards
    // all 18 values.
    AppendMatrix(&out, a);
    AppendMatrix(&out, b);
    return StatusOr(s, out);
  });
  add("GetColorMatrixUserSelect", [](const Velmor& v) {
    _VEKZMATRIX3 a;
    const int16_t s = v.GetColorMatrixUserSelect(&a);
    std::vector<double> out;
    if (s == 0) AppendMatrix(&out, a);
    return StatusOr(s, out);
  });
  add("GetColorMatrixList", [](const Velmor& v) {
    uint32_t count = 0;
    VekZBuffer<VekZMatrix3> list;
    const int16_t s = v.GetColorMatrixList(&count, list);
    // The count reported by the getter stands before the matrices, so an empty list gives {0, 0}
    // and two matrices give 20 values.
    std::vector<double> out = {double(count)};
    for (int32_t i = 0; s == 0 && i < list.GetCount(); ++i) AppendMatrix(&out, list[i]);
    return StatusOr(s, out);
  });
  add("GetS2AdobeFactor", [](const Velmor& v) {
    VekZMatrix3 m;
    const int16_t s = v.GetS2AdobeFactor(&m);
    std::vector<double> out;
    AppendMatrix(&out, m);
    return StatusOr(s, out);
  });
  add("GetCCD2SFactor", [](const Velmor& v) {
    VekZMatrix3 m;
    const int16_t s = v.GetCCD2SFactor(&m);
    std::vector<double> out;
    AppendMatrix(&out, m);
    return StatusOr(s, out);
  });
  add("GetModeParam", [](const Velmor& v) {
    VekZBuffer<Velmor::_VRW_MODEPRM_SET> table;
    const int16_t s = v.GetModeParam(&table);
    std::vector<double> out;
    // Nine values per row, in the order of this list and not of the columns in the tag. A column
    // the tag lacks shows its default, such as 0 for value1 and -1 for value4.
    for (int32_t i = 0; s == 0 && i < table.GetCount(); ++i) {
      const auto& r = table[i];
      out.insert(out.end(), {double(r.modeNo), double(r.value1), double(r.value2), double(r.value3),
                             double(r.colorMatrixNo), double(r.value129), double(r.value4), double(r.value5),
                             double(r.value6)});
    }
    return StatusOr(s, out);
  });
  // Three set numbers are asked for whether or not the note holds that many; an index equal to the
  // number of sets fails, and the row is then {-1}.
  for (int32_t set = 0; set < 3; ++set) {
    add("GetFineColorControl" + std::to_string(set), [set](const Velmor& v) {
      VekZBuffer<_VEKZVECTOR3> a, b;
      const int16_t s = v.GetFineColorControl(set, &a, &b);
      std::vector<double> out = {double(a.GetCount())};
      // The two buffers run in parallel, and the size of a bounds both. Components are in units of
      // 1/256 with the first stored one last: stored 256, 512, -256 gives 2, -1, 1.
      for (int32_t i = 0; s == 0 && i < a.GetCount(); ++i)
        out.insert(out.end(), {a[i].x, a[i].y, a[i].z, b[i].x, b[i].y, b[i].z});
      return StatusOr(s, out);
    });
  }
  typedef int16_t (Velmor::*TwoShorts)(uint16_t*, uint16_t*) const;
  // The first entry spells out its pair type, and the bare braces after it take theirs from it.
  for (auto [name, f] : {std::pair<const char*, TwoShorts>{"GetRawValidImageTopLeft", &Velmor::GetRawValidImageTopLeft},
                         {"GetRawValidImageXYSize", &Velmor::GetRawValidImageXYSize},
                         {"GetSensorSize", &Velmor::GetSensorSize}}) {
    // The init-capture f = f copies the structured binding, which C++17 does not let a lambda
    // capture by name.
    add(name, [f = f](const Velmor& v) {
      uint16_t a = 0, b = 0;
      const int16_t s = (v.*f)(&a, &b);
      return StatusOr(s, {double(a), double(b)});
    });
  }
  add("GetOBCorrect", [](const Velmor& v) {
    uint16_t ob[4];
    const int16_t s = v.GetOBCorrect(ob);
    // A tag with three values still succeeds, with the last entry 0.
    return StatusOr(s, {double(ob[0]), double(ob[1]), double(ob[2]), double(ob[3])});
  });
  // There is no status here: the value is the stored number over 8192, or 1.0 without the tag.
  add("GetDevelopGain", [](const Velmor& v) { return std::vector<double>{v.GetDevelopGain()}; });
  add("GetRAWCompTable", [](const Velmor& v) {
    Velmor::_VRW_RAW_COMPTABLE t;
    const int16_t s = v.GetRAWCompTable(&t);
    // The three single fields come first, then the arrays in the order reserved4, code, length. A
    // refused table may already have its version set, which StatusOr drops.
    std::vector<double> out = {double(t.version), double(t.initialValue), double(t.reserved1)};
    for (uint16_t x : t.reserved4) out.push_back(x);
    for (uint16_t x : t.code) out.push_back(x);
    for (uint8_t x : t.length) out.push_back(x);
    return StatusOr(s, out);
  });
  add("Get_PixelDefects", [](const Velmor& v) {
    VekZPixelDefects d;
    const int16_t s = v.Get_PixelDefects(&d);
    std::vector<double> out = {double(d.GetCount())};
    // No line can hold more defects than the whole store, so the total is room enough; the extra
    // element keeps the array from being empty when the total is 0.
    std::vector<int32_t> columns(size_t(d.GetCount()) + 1);
    // The row field of a stored defect has 12 bits, hence the limit of 0xFFF. A negative count
    // from the store ends the walk, and the points come out as row and column pairs in rising row
    // order.
    for (int32_t row = 0; s == 0 && row <= 0xFFF; ++row) {
      const int32_t n = d.GetLineDefects(row, columns.data());
      for (int32_t i = 0; i < n; ++i) out.insert(out.end(), {double(row), double(columns[size_t(i)])});
      if (n < 0) break;
    }
    return StatusOr(s, out);
  });
  add("GetToneTbl", [](const Velmor& v) {
    std::vector<uint8_t> t(4096);
    const int16_t s = v.GetToneTbl(t.data());
    double sum = 0;
    for (uint8_t x : t) sum += x;
    // The 4096 entries are reduced to their sum and three samples; the sum alone would not notice
    // entries that changed places.
    return StatusOr(s, {sum, double(t[0]), double(t[2048]), double(t[4095])});
  });
  // Reduces a list of tables to n followed by the size and byte sum of each. Two tables holding 1,
  // 2 and 3, 4 give 0, 2, 2, 3, 2, 7.
  auto tables = [](int16_t s, uint32_t n, const VekZBuffer<VekZBuffer<uint8_t>>& t) {
    std::vector<double> out = {double(n)};
    for (int32_t k = 0; s == 0 && k < t.GetCount(); ++k) {
      double sum = 0;
      for (int32_t i = 0; i < t[k].GetCount(); ++i) sum += t[k][i];
      out.insert(out.end(), {double(t[k].GetCount()), sum});
    }
    return StatusOr(s, out);
  };
  add("GetToneTblVivid", [tables](const Velmor& v) {
    uint32_t n = 0;
    VekZBuffer<VekZBuffer<uint8_t>> t;
    const int16_t s = v.GetToneTblVivid(&n, t);
    // Here n is the table count from the tag, which can differ from the tables returned: three
    // tables of length 0 give {0, 3}.
    return tables(s, n, t);
  });
  add("GetCompressToneTbl", [tables](const Velmor& v) {
    uint32_t n = 0;
    VekZBuffer<VekZBuffer<uint8_t>> t;
    const int16_t s = v.GetCompressToneTbl(&n, t);
    // Here n is the first block's length and not a count. If a later block is incomplete the
    // getter fails after decoding, and the row shows just the status.
    return tables(s, n, t);
  });
  typedef int32_t Code;
  // Serves getters with a single integer result. f is copied into the row, while add is used by
  // reference only during this function.
  auto code = [&](const char* name, std::function<int16_t(const Velmor&, Code*)> f) {
    add(name, [f](const Velmor& v) {
      Code c = -7;
      const int16_t s = f(v, &c);
      return StatusOr(s, {double(c)});
    });
  };
// The row's name is made from the method's own name, so the two cannot drift apart. The getter
// wants a pointer to its own enum type, hence the local x, which is then widened to Code.
#define MNTEST_CODE(getter, type)                                                 \
  code(#getter, [](const Velmor& v, Code* c) {                                    \
    Velmor::type x = static_cast<Velmor::type>(-7);                               \
    const int16_t s = v.getter(&x);                                               \
    *c = x;                                                                       \
    return s;                                                                     \
  })
  MNTEST_CODE(GetImageQuality, _VRW_IMAGE_QUALITY);
  MNTEST_CODE(GetStrobeSetting, _VRW_STROBE_SETTING);
  MNTEST_CODE(GetAutoFocusSetting, _VRW_AF_SETTING);
  MNTEST_CODE(GetUserSetLight, _VRW_USERSET_LIGHT);
  MNTEST_CODE(GetSaturation, _VRW_SATURATION);
  MNTEST_CODE(GetContrast, _VRW_CONTRAST);
  MNTEST_CODE(GetSharpness, _VRW_SHARPNESS);
  MNTEST_CODE(GetCameraHue, _VRW_HUE);
  MNTEST_CODE(GetFilterEffect, _VRW_FILTER_EFFECT);
  MNTEST_CODE(GetTuneColor, _VRW_TUNE_COLOR);
  MNTEST_CODE(GetDRangeExpansion, _VRW_DRANGE_EXPANSION);
  MNTEST_CODE(GetSuperSharpness, _VRW_SUPER_SHARPNESS);
  MNTEST_CODE(GetHighSensNR, _VRW_HIGHSENS_NR);
  MNTEST_CODE(GetSoftwareImageQuality, _VRW_SOFTWAREIMAGEQUALITYMODE_NO);
#undef MNTEST_CODE
  code("GetAutoFocusArea", [](const Velmor& v, Code* c) {
    // The local is unsigned, so a stored 0xFFFF is listed as 65535 and not as -1. Without the tag
    // the getter succeeds with 0.
    uint16_t x = 0;
    const int16_t s = v.GetAutoFocusArea(&x);
    *c = x;
    return s;
  });
  code("GetISOSpeedRatingsValue", [](const Velmor& v, Code* c) {
    int16_t x = 0;
    const int16_t s = v.GetISOSpeedRatingsValue(&x);
    *c = x;
    return s;
  });
  // This is the speed itself, while the row above gives the stored index: index 6 is 100 here, and
  // index 25 succeeds above but fails here.
  code("GetISOSpeedRatings", [](const Velmor& v, Code* c) { return v.GetISOSpeedRatings(c); });
  add("GetCompletionPortrait", [](const Velmor& v) {
    // The -7 tells whether the getter wrote its output, so it must stay outside the real codes.
    Velmor::_VRW_COMPLETION_PORTRAIT x = static_cast<Velmor::_VRW_COMPLETION_PORTRAIT>(-7);
    const int16_t s = v.GetCompletionPortrait(&x);
    // A later body without the tag writes -1 as it fails.
    return x == -7 ? std::vector<double>{double(s)} : std::vector<double>{double(s), double(x)};
  });
  add("GetImageResolution", [](const Velmor& v) {
    int16_t a = 0, b = 0;
    const int16_t s = v.GetImageResolution(&a, &b);
    // A tag with one value still succeeds and gives -1 for the second number: a stored 3 becomes
    // 0, 3, -1.
    return StatusOr(s, {double(a), double(b)});
  });
  add("GetExposureSetting", [](const Velmor& v) {
    Velmor::_VRW_EXPOSURESET_MODE a;
    Velmor::_VRW_EXPOSURESET_PROG b;
    Velmor::_VRW_EXPOSURESET_STEP c;
    const int16_t s = v.GetExposureSetting(&a, &b, &c);
    return StatusOr(s, {double(a), double(b), double(c)});
  });
  add("GetDriveSetting", [](const Velmor& v) {
    Velmor::_VRW_DRIVESET_CONTINUOUS a;
    Velmor::_VRW_DRIVESET_TIMER b;
    Velmor::_VRW_DRIVESET_REMOTE c;
    Velmor::_VRW_DRIVESET_MULTI d;
    const int16_t s = v.GetDriveSetting(&a, &b, &c, &d);
    return StatusOr(s, {double(a), double(b), double(c), double(d)});
  });
  add("GetVibrationInfo", [](const Velmor& v) {
    VekZBuffer<uint8_t> b;
    const int16_t s = v.GetVibrationInfo(&b);
    // The bytes follow the status without a length in front, so the length of the row tells how
    // many there are.
    return StatusOr(s, std::vector<double>(b.GetPtr(), b.GetPtr() + b.GetCount()));
  });
  add("GetBracket", [](const Velmor& v) {
    int16_t step = -7, value = -7;
    uint8_t flag = 7;
    Velmor::_VRW_ENBRACKET_TYPE type = static_cast<Velmor::_VRW_ENBRACKET_TYPE>(-7);
    const int16_t s = v.GetBracket(&step, &flag, &type, &value);
    // The second stored word is split into type and value. With 3 and 0x0205 stored, body 7 gives
    // 0, 3, 1, 2, 5, while body 8 fails with -1, 3, 0.
    if (s == 0) return std::vector<double>{0, double(step), double(flag), double(type), double(value)};
    // A failing read of a present tag has written step and flag.
    if (step == -7) return std::vector<double>{double(s)};
    return std::vector<double>{double(s), double(step), double(flag)};
  });
  add("Get35mmLensInfo", [](const Velmor& v) {
    Velmor::_VRW_35MM_LENS_KIND kind;
    uint16_t number = 0;
    const int16_t s = v.Get35mmLensInfo(&kind, &number);
    // A third stored byte is the high byte of the number: 4, 1, 2 gives kind 4 and number 1 + 2 x
    // 256 = 513.
    return StatusOr(s, {double(kind), double(number)});
  });
  add("GetLensName", [](const Velmor& v) {
    VekZString name;
    // The text is not compared, and a status of 0 does not prove that one was set: kind 9 returns
    // 0 and leaves the string as it was.
    return std::vector<double>{double(v.GetLensName(&name))};
  });
  add("GetEmbeddingImagePadding", [](const Velmor& v) {
    VekZBuffer<uint8_t> b;
    const int16_t s = v.GetEmbeddingImagePadding(&b);
    return StatusOr(s, std::vector<double>(b.GetPtr(), b.GetPtr() + b.GetCount()));
  });
  add("GetScreennailJPEGOffset", [](const Velmor& v) { return std::vector<double>{double(v.GetScreennailJPEGOffset())}; });
  add("GetScreennailJPEGCodeSize",
      [](const Velmor& v) { return std::vector<double>{double(v.GetScreennailJPEGCodeSize())}; });
  return rows;
}

}  // namespace mntest
