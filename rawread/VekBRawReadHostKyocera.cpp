// The tone file (two colour matrices and four tone tables of the Kyocera bodies) and the
// Kyocera defect calibration that the line developer's defect stage uses for dark and stitch
// correction.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "VekBRawReadHost.h"
#include "VekBRawReadKyocera.h"
#include "VekFDevelop.h"
#include "VekFDevelopDefect.h"
#include "VekZFile.h"
#include "VekZStorageFilter.h"
#include "VekZString.h"
#include "tOSXFileSpec.h"

namespace vekbrawtone {

// Only the text is folded to upper case, and only for ASCII letters, so the prefix has to be
// passed in upper case. A text shorter than the prefix fails at its terminating zero, before
// anything behind it is read.
bool StartsNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *prefix) return false;
  }
  return true;
}

// The section index after the prefix: one decimal number; -1 when there is none.
int32_t SectionIndex(const char* text) {
  // A text without a number gives -1. A number that is too large or negative is returned as read,
  // so the caller has to check the range before using it as an array index.
  int32_t index = -1;
  char rest = 0;
  if (std::sscanf(text, "%d%c", &index, &rest) < 1) return -1;
  return index;
}

bool NextLine(VekZStorageStrIO* reader, VekZString* line) { return reader->GetString(line) == 1; }

// Sixteen "0x" values of a tone line.
bool ToneLine(const char* text, uint16_t* out) {
  const char* at = text;
  for (int32_t j = 0; j < 16; ++j) {
    const char* found = std::strstr(at, "0x");
    if (found == nullptr) return false;
    unsigned int v = 0;
    if (std::sscanf(found, "%x", &v) != 1) return false;
    out[j] = static_cast<uint16_t>(v & 0xFFFF);
    // Stepping over the "0x" keeps the next search from finding the same value again. What stands
    // between values does not matter: "0x0010, 0x0020" gives 16 and 32. A line with fewer than
    // sixteen values fails with out partly written, so out should be a scratch copy.
    at = found + 2;
  }
  return true;
}

// A file storage on the reference opened for reading; null (status in *status) when it
// cannot be.
std::unique_ptr<VekZStorageFile> OpenForReading(const tOSXFileSpec* file, int16_t* status) {
  std::unique_ptr<VekZStorageFile> storage(new (std::nothrow) VekZStorageFile(VekZFileSpecify4html(*file)));
  if (!storage) {
    *status = -1;
    return nullptr;
  }
  *status = storage->Open(VekZFile::OPEN_PERM_READ);
  // The status keeps the code from Open, so the caller can tell a failed open from a failed
  // allocation, which gives -1.
  if (*status != 0) return nullptr;
  return storage;
}

}  // namespace vekbrawtone

int16_t VekBRawReadHost::ReadFromToneFile(VekZStorage* storage) {
  if (storage == nullptr) return -1;
  // Read into copies: a file that is not whole changes nothing.
  std::unique_ptr<uint16_t[]> tables(new (std::nothrow) uint16_t[4 * 4096]);
  if (!tables) return -1;
  std::memcpy(tables.get(), m_ToneTbl, sizeof(m_ToneTbl));
  _VEKZMATRIX3 matrices[2] = {m_ToneMatrix[0], m_ToneMatrix[1]};
  VekZStorageStrIO reader(storage, 10, 0);
  VekZString line;
  // Bits 0 to 3 stand for the four tone tables, bits 4 and 5 for the two matrices. A bit is set
  // only after its section has been read completely.
  int32_t mask = 0;
  bool ok = true;
  // Lines that start neither kind of section are skipped. Sections may come in any order, because
  // each one carries its own index.
  while (ok && vekbrawtone::NextLine(&reader, &line)) {
    const char* text = line;
    if (vekbrawtone::StartsNoCase(text, "MATRIX=")) {
      // The index is taken before the section's rows are read, since those reads reuse the line
      // buffer that text points into.
      const int32_t index = vekbrawtone::SectionIndex(text + 7);
      if (index < 0 || index > 1) break;
      VekZMatrix3 m;
      for (int32_t row = 0; row < 3 && ok; ++row) {
        double v[3] = {};
        // Numbers in a row must be separated by commas, blanks or tabs. The skipped separators do
        // not count in the result, so a full row gives 3.
        ok = vekbrawtone::NextLine(&reader, &line) &&
             std::sscanf(static_cast<const char*>(line), "%lf%*[, \t]%lf%*[, \t]%lf", &v[0], &v[1], &v[2]) == 3;
        // The file holds matrix values multiplied by 255: a 391 becomes about 1.533.
        for (int32_t c = 0; c < 3 && ok; ++c) m(row, c) = v[c] / 255.0;
      }
      if (!ok) break;
      matrices[index] = m;
      mask |= 16 << index;
    } else if (vekbrawtone::StartsNoCase(text, "TONE=")) {
      const int32_t index = vekbrawtone::SectionIndex(text + 5);
      if (index < 0 || index > 3) break;
      for (int32_t l = 0; l < 256 && ok; ++l) {
        ok = vekbrawtone::NextLine(&reader, &line) &&
             vekbrawtone::ToneLine(line, tables.get() + static_cast<size_t>(index) * 4096 + 16 * l);
      }
      if (!ok) break;
      mask |= 1 << index;
    }
  }
  // 63 is 1 + 2 + 4 + 8 + 16 + 32, so all six sections must have been read before the members are
  // touched.
  if (mask != 63) return -1;
  std::memcpy(m_ToneTbl, tables.get(), sizeof(m_ToneTbl));
  m_ToneMatrix[0] = matrices[0];
  m_ToneMatrix[1] = matrices[1];
  return 0;
}

// Runs one frame through the defect scan: it opens the frame with unit gains, lets ScanDefect
// fetch lines through GetRawLine, and closes again. Results go into m_pDefectParam, which must
// already be allocated. The mode tells ScanDefect which calibration step the frame belongs to.
int16_t VekBRawReadHost::ScanCalibrationFrame(const tOSXFileSpec* frame, int32_t mode, bool withHeader) {
  int16_t status = Open(frame, nullptr, nullptr, 1.0, 1.0, 1.0, 0, 0, nullptr, nullptr, FF_KYOCERA_DEFECTSCAN, 1, 0,
                        CS_SRGB, nullptr, 0, 0, 0);
  if (status != 0) return status;
  _VekFDevelopKyoceraHeader header{};
  if (withHeader) {
    auto* kyocera = dynamic_cast<VekBRawReadKyocera*>(m_pReader);
    // The header exists only on the Kyocera reader, so any other reader type fails with -1 instead
    // of scanning without it.
    status = kyocera != nullptr ? kyocera->GetHeaderData(&header) : -1;
  }
  if (status == 0) {
    status = m_pDevelop->ScanDefect(&m_SrcInfo, GetRawLine, this, m_pDefectParam, mode,
                                    withHeader ? &header : nullptr);
  }
  Close();
  return status;
}

// With calibrated at 0 it makes a calibration: dark frame in modes 0 and 1, then the parameter
// file is written. Otherwise it loads the three lists and scans the dark frame in mode 2, followed
// by the optional frame groups. On success m_pDefectParam stays with the host for later
// developing.
int16_t VekBRawReadHost::InitForKyocera(uint8_t calibrated, const tOSXFileSpec* parameterFile,
                                        const tOSXFileSpec* sFile, const tOSXFileSpec* rFile,
                                        const tOSXFileSpec* darkFrame, const tOSXFileSpec* second1,
                                        const tOSXFileSpec* second2, const tOSXFileSpec* second3,
                                        const tOSXFileSpec* first1, const tOSXFileSpec* first2,
                                        const tOSXFileSpec* first3, const tOSXFileSpec* first4,
                                        const tOSXFileSpec* first5, const tOSXFileSpec* first6,
                                        const tOSXFileSpec* toneFile, uint8_t firstGroup, uint8_t secondGroup) {
  const tOSXFileSpec* all[14] = {parameterFile, sFile,  rFile,  darkFrame, second1, second2, second3,
                                 first1,        first2, first3, first4,    first5,  first6,  toneFile};
  if (calibrated != 0) {
    // All fourteen references are required here, even when both group switches are 0 and their
    // frames are not scanned.
    for (const tOSXFileSpec* file : all) {
      if (file == nullptr) return kUnknownKind;
    }
  } else if (darkFrame == nullptr || toneFile == nullptr || parameterFile == nullptr) {
    // Make mode writes the parameter file, so it needs its reference too.
    return kUnknownKind;
  }
  try {
    if (m_pDefectParam == nullptr) {
      m_pDefectParam = new (std::nothrow) _VekFDevelopDefectParam;
      if (m_pDefectParam == nullptr) return -1;
    }
    // A block left by an earlier call is reused, so it is reset to defaults before anything is
    // added.
    VekFDevelopDefect::MakeDefaultParamStatic(m_pDefectParam);

    int16_t status = 0;
    // The tone file is optional in effect: if it cannot be opened or is incomplete, the flags keep
    // their values and the calibration goes on. Tone data loaded here also stays when a later step
    // fails.
    if (auto tone = vekbrawtone::OpenForReading(toneFile, &status)) {
      if (ReadFromToneFile(tone.get()) == 0) {
        m_bToneTbl = 1;
        m_bToneMatrix = 1;
      }
    }

    // Drops the tone file's open status, which would otherwise be returned as a calibration
    // failure.
    status = 0;
    if (calibrated == 0) {
      status = ScanCalibrationFrame(darkFrame, 0, false);
      if (status == 0) status = ScanCalibrationFrame(darkFrame, 1, false);
      if (status == 0) {
        status = VekFDevelopDefect::WriteToParameterFile(parameterFile->GetFullPathUTF8String().c_str(),
                                                         m_pDefectParam);
      }
    } else {
      const struct {
        const tOSXFileSpec* file;
        int16_t (*read)(VekZStorage&, _VekFDevelopDefectParam*);
      } lists[3] = {{parameterFile, VekFDevelopDefect::ReadFromParameterFile},
                    {sFile, VekFDevelopDefect::ReadFromSFile},
                    {rFile, VekFDevelopDefect::ReadFromRFile}};
      // The lists are read in this order into the same block, and the first failure ends the loop
      // with a status that skips all the scans below.
      for (const auto& list : lists) {
        std::unique_ptr<VekZStorageFile> storage = vekbrawtone::OpenForReading(list.file, &status);
        if (!storage) {
          if (status == 0) status = -1;
          break;
        }
        status = list.read(*storage, m_pDefectParam);
        if (status != 0) break;
      }
      if (status == 0) status = ScanCalibrationFrame(darkFrame, 2, false);
      if (status == 0 && firstGroup != 0) {
        const tOSXFileSpec* frames[6] = {first1, first2, first3, first4, first5, first6};
        // Frames first1 to first6 take modes 3 to 8.
        for (int32_t k = 0; k < 6 && status == 0; ++k) status = ScanCalibrationFrame(frames[k], 3 + k, true);
      }
      if (status == 0 && secondGroup != 0) {
        const tOSXFileSpec* frames[3] = {second1, second2, second3};
        // Frames second1 to second3 take modes 9 to 11.
        for (int32_t k = 0; k < 3 && status == 0; ++k) status = ScanCalibrationFrame(frames[k], 9 + k, true);
      }
    }
    // A half-filled block must not stay behind. The pointer is cleared so that the next call
    // allocates a new one.
    if (status != 0) {
      Close();
      delete m_pDefectParam;
      m_pDefectParam = nullptr;
    }
    return status;
  } catch (...) {
    // An exception can leave a frame open, because ScanCalibrationFrame closes it only on a normal
    // return.
    Close();
    delete m_pDefectParam;
    m_pDefectParam = nullptr;
    return -1;
  }
}

int32_t VekBRawReadHost::Kyocera_IsoSens2ISO(int32_t index) { return VekBRawReadKyocera::IsoSens2ISO(index); }

int16_t VekBRawReadHost::Kyocera_ShutterSpeed2String(char* text, double value) {
  return VekBRawReadKyocera::ShutterSpeed2String(text, value);
}

int16_t VekBRawReadHost::Kyocera_Aperture2String(char* text, double value) {
  return VekBRawReadKyocera::Aperture2String(text, value);
}
