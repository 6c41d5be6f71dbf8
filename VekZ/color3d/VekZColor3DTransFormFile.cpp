// The transform's data file: an ini document of five sections read and written by position.
//
//   [SRC_PT]  SRC_CNT=n  SRC0=x,y,z ...        [DST_PT]  DST_CNT=n  DST0=x,y,z ...
//   [OBJ_PT]  OBJ_CNT=t  OBJ0=i0,i1,i2,i3 ...  [BOR_PT]  BOR_CNT=b  BOR0=b0,b1,b2 ...
//   [WEIGHT]  WEIGHT_IN=x,y,z  WEIGHT_OUT=x,y,z
//
// Values are written "%.15g" and read in the C locale. A file is hostile input: the counts
// must agree, every index must name a source point and every coordinate must be finite before
// any of them is used.
#include <cmath>
#include <cstring>
#include <string>

#include "VekZColor3DTransForm.h"
#include "VekZFile.h"
#include "VekZIniFileIO.h"

namespace {

// Reads one point section at position index into list: 0 or the failing code.
int32_t TransFileReadPoints(const VekZIniFileIO& doc, int32_t index, const char* name, const char* countKey,
                            const char* prefix, VekZListTemplate<VekZVector3>* list) {
  // Sections are found by position and only then checked by name, so a file with its sections in
  // another order is refused with -11006 rather than searched.
  const VekZIniFileIOSection* section = doc.GetSection(index);
  if (!section) return VekZColor3DTransForm::kErrNoSection;
  if (std::strcmp(section->GetName(), name) != 0) return VekZColor3DTransForm::kErrSectionName;
  int32_t count = 0;
  // The search result is compared with the number of values wanted, so a result below 1 means no
  // usable count. A count of zero or less passes: the loop does not run, the list stays empty and
  // the result is 0.
  if (section->SearchINT32S(countKey, &count, 1) < 1) return VekZColor3DTransForm::kErrBadKey;
  for (int32_t k = 0; k < count; ++k) {
    const std::string key = prefix + std::to_string(k);
    double v[3] = {0.0, 0.0, 0.0};
    // Keys are numbered from 0 without gaps. With SRC_CNT=3 the keys SRC0, SRC1 and SRC2 must all
    // be there, and a key SRC3 would never be looked up.
    if (section->SearchFLT64(key.c_str(), v, 3) < 3) return VekZColor3DTransForm::kErrBadKey;
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return VekZColor3DTransForm::kErrBadKey;
    // Points go in as they are read, so a bad key at k = 5 leaves points 0 to 4 in the list when
    // the error is returned.
    list->InsBottom(VekZVector3(v[0], v[1], v[2]));
  }
  return 0;
}

// The named section at position index with its count: 0 or the failing code.
int32_t TransFileSection(const VekZIniFileIO& doc, int32_t index, const char* name, const char* countKey,
                         const VekZIniFileIOSection** section, int32_t* count) {
  *section = doc.GetSection(index);
  if (!*section) return VekZColor3DTransForm::kErrNoSection;
  if (std::strcmp((*section)->GetName(), name) != 0) return VekZColor3DTransForm::kErrSectionName;
  // A null countKey marks a section without a count, as WEIGHT is; *count then keeps its earlier
  // value.
  if (countKey && (*section)->SearchINT32S(countKey, count, 1) < 1) return VekZColor3DTransForm::kErrBadKey;
  return 0;
}

// Up to n indices of the key, each checked against the point count: 0 or -11007.
int32_t TransFileIndices(const VekZIniFileIOSection* section, const std::string& key, int32_t* out, int32_t n,
                         int32_t points) {
  if (section->SearchINT32S(key.c_str(), out, n) < n) return VekZColor3DTransForm::kErrBadKey;
  // The valid range is 0 to points - 1: with 8 points, 7 passes and 8 is refused. The caller uses
  // these numbers directly as vector subscripts, which are not bounds-checked.
  for (int32_t i = 0; i < n; ++i)
    if (out[i] < 0 || out[i] >= points) return VekZColor3DTransForm::kErrBadKey;
  return 0;
}

// Reads one weight point. *out is assigned only after all three values were found and are finite,
// so on failure the caller's point keeps its former value.
int32_t TransFileWeight(const VekZIniFileIOSection* section, const char* key, VekZVector3* out) {
  double v[3] = {0.0, 0.0, 0.0};
  if (section->SearchFLT64(key, v, 3) < 3) return VekZColor3DTransForm::kErrBadKey;
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return VekZColor3DTransForm::kErrBadKey;
  *out = VekZVector3(v[0], v[1], v[2]);
  return 0;
}

// Writes one point section in the layout TransFileReadPoints expects: the count first, then one
// key per point numbered from 0. Each step runs only while status is 0, so the first failure is
// the one returned and the section is not added to the document.
int16_t TransFileAddPoints(VekZIniFileIO* doc, const char* name, const char* countKey, const char* prefix,
                           const VekZListTemplate<VekZVector3>& list) {
  VekZIniFileIOSection section;
  int16_t status = section.SetSectionName(name);
  const int32_t n = list.GetNum();
  if (status == 0) status = section.SetINT32S(countKey, n, -1);
  for (int32_t k = 0; status == 0 && k < n; ++k) {
    const VekZVector3& p = *list.GetValue(k);
    const double v[3] = {p.x, p.y, p.z};
    status = section.SetFLT64((prefix + std::to_string(k)).c_str(), v, 3, -1);
  }
  if (status == 0) status = doc->SetSection(&section, -1, 1);
  return status;
}

}  // namespace

int32_t VekZColor3DTransForm::Read3DTransFormData(const char* path) {
  // The lists are emptied before the path is looked at, so a null path or an unreadable file also
  // leaves no points, border or mesh behind. The two weight points are not reset here.
  m_srcPt.DelAll();
  m_dstPt.DelAll();
  m_borderArea.DelAll();
  m_triV.DelAll();
  if (!path) return -1;
  VekZIniFileIO doc;
  VekZFileSpecify spec(path);
  const int16_t status = doc.ReadFile(&spec.GetMacFileSpec());
  if (status != 0) return status;
  return Read3DTransFormDocument(doc);
}

int32_t VekZColor3DTransForm::Read3DTransFormDocument(const VekZIniFileIO& doc) {
  // Emptied here as well because this method can be called directly with a document, and the
  // readers below only append.
  m_srcPt.DelAll();
  m_dstPt.DelAll();
  m_borderArea.DelAll();
  m_triV.DelAll();
  const int32_t sections = doc.GetSectionNum();
  if (sections < 2) return kErrFewSections;
  int32_t status = TransFileReadPoints(doc, 0, "SRC_PT", "SRC_CNT", "SRC", &m_srcPt);
  if (status != 0) return status;
  status = TransFileReadPoints(doc, 1, "DST_PT", "DST_CNT", "DST", &m_dstPt);
  if (status != 0) return status;
  // Evaluation looks destination points up by source index: the two must agree.
  if (m_srcPt.GetNum() != m_dstPt.GetNum()) return kErrCountMismatch;
  // Three or four sections also take this path, and whatever follows the two point sections is
  // ignored. Prepare may quantise and move the points, so those held afterwards can differ from
  // those in the file.
  if (sections < 5) {
    status = Prepare();
    if (status != 0) return status;
    return CalcTransForm(1);
  }

  // A plain copy of the source points for the lookups below, which jump about by index; reading
  // the list itself would move its remembered position each time. The list is not changed after
  // this, so copy and list stay in step.
  const std::vector<VekZVector3> p = [this] {
    std::vector<VekZVector3> v;
    for (int32_t i = 0; i < m_srcPt.GetNum(); ++i) v.push_back(*m_srcPt.GetValue(i));
    return v;
  }();
  const int32_t n = static_cast<int32_t>(p.size());
  const VekZIniFileIOSection* section = nullptr;
  int32_t count = 0;
  status = TransFileSection(doc, 2, "OBJ_PT", "OBJ_CNT", &section, &count);
  if (status != 0) return status;
  for (int32_t k = 0; k < count; ++k) {
    int32_t i[4];
    status = TransFileIndices(section, "OBJ" + std::to_string(k), i, 4, n);
    if (status != 0) return status;
    VekZ3DTetrahedronInfo t;
    // The file holds only the four indices; the plane equations are worked out again from the
    // source points. The order of the indices is passed on as stored.
    t.CalcEquation(p[i[0]], p[i[1]], p[i[2]], p[i[3]], i[0], i[1], i[2], i[3]);
    m_triV.InsBottom(t);
  }
  status = TransFileSection(doc, 3, "BOR_PT", "BOR_CNT", &section, &count);
  if (status != 0) return status;
  for (int32_t k = 0; k < count; ++k) {
    int32_t b[3];
    status = TransFileIndices(section, "BOR" + std::to_string(k), b, 3, n);
    if (status != 0) return status;
    VekZ3DPlaneEquation f;
    f.CalcEquation(p[b[0]], p[b[1]], p[b[2]], b[0], b[1], b[2]);
    m_borderArea.InsBottom(f);
  }
  // No count is wanted here, so count still holds the border's number, which is not used again.
  status = TransFileSection(doc, 4, "WEIGHT", nullptr, &section, &count);
  if (status != 0) return status;
  // This path runs neither Prepare nor CalcTransForm, so both weight points have to come from the
  // file. If WEIGHT_OUT fails, WEIGHT_IN has already been replaced.
  status = TransFileWeight(section, "WEIGHT_IN", &m_weightIn);
  if (status != 0) return status;
  return TransFileWeight(section, "WEIGHT_OUT", &m_weightOut);
}

// The sections must be added in exactly this order, since the reader goes by position. All five
// are written even when the mesh or border is empty, so a saved file is read back through the
// stored-mesh path and never rebuilt.
int32_t VekZColor3DTransForm::Save3DTransFormData(const char* path) const {
  if (!path) return -1;
  VekZIniFileIO doc;
  int16_t status = TransFileAddPoints(&doc, "SRC_PT", "SRC_CNT", "SRC", m_srcPt);
  if (status == 0) status = TransFileAddPoints(&doc, "DST_PT", "DST_CNT", "DST", m_dstPt);
  if (status == 0) {
    VekZIniFileIOSection section;
    status = section.SetSectionName("OBJ_PT");
    const int32_t t = m_triV.GetNum();
    if (status == 0) status = section.SetINT32S("OBJ_CNT", t, -1);
    // Only indices are saved, and they refer to positions in SRC_PT, so the points must be written
    // in list order, as TransFileAddPoints does.
    for (int32_t k = 0; status == 0 && k < t; ++k)
      status = section.SetINT32S(("OBJ" + std::to_string(k)).c_str(), m_triV.GetValue(k)->m_index, 4, -1);
    if (status == 0) status = doc.SetSection(&section, -1, 1);
  }
  if (status == 0) {
    VekZIniFileIOSection section;
    status = section.SetSectionName("BOR_PT");
    const int32_t b = m_borderArea.GetNum();
    if (status == 0) status = section.SetINT32S("BOR_CNT", b, -1);
    for (int32_t k = 0; status == 0 && k < b; ++k)
      status = section.SetINT32S(("BOR" + std::to_string(k)).c_str(), m_borderArea.GetValue(k)->m_index, 3, -1);
    if (status == 0) status = doc.SetSection(&section, -1, 1);
  }
  if (status == 0) {
    VekZIniFileIOSection section;
    status = section.SetSectionName("WEIGHT");
    const double in[3] = {m_weightIn.x, m_weightIn.y, m_weightIn.z};
    const double out[3] = {m_weightOut.x, m_weightOut.y, m_weightOut.z};
    if (status == 0) status = section.SetFLT64("WEIGHT_IN", in, 3, -1);
    if (status == 0) status = section.SetFLT64("WEIGHT_OUT", out, 3, -1);
    if (status == 0) status = doc.SetSection(&section, -1, 1);
  }
  // The file is not touched until the whole document has been built, so a failure in any section
  // leaves an existing file at this path as it was.
  if (status != 0) return status;
  VekZFileSpecify spec(path);
  return doc.WriteFile(&spec.GetMacFileSpec());
}
