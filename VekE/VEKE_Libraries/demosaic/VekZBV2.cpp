/*
 * Couples the learning scan to the line developer and moves both to and from files. Knowledge
 * reaches the developer in two ways: built from the scan's accumulators, by EndScan or
 * ReadScanResult, or loaded directly by ReadKnoledge. m_bKnoledgeValid records whether the
 * developer holds usable tables, and both write methods refuse to run without it.
 */
#include "VekZBV2.h"

#include <memory>

#include "VekZFile.h"

// Developer and scan get the same judge and catalogue, since the tables built from the scan are
// indexed by the judge's pattern numbers. A failure stops the sequence, and the settings made
// before it stay in force.
int16_t VekZBV2::SetEnvironment(const VekZBV2RawDevelop* develop, VekZBV2RawJudge* judge, int32_t judgeAllowance,
                                int32_t estimateLow, int32_t estimateHigh) {
  int16_t status;
  if ((status = m_Develop.SetRawDevelop(develop)) != 0) return status;
  if ((status = m_Develop.SetRawJudge(judge)) != 0) return status;
  if ((status = m_Develop.SetJudgeAllowance(judgeAllowance)) != 0) return status;
  if ((status = m_Scan.SetRawDevelop(develop)) != 0) return status;
  if ((status = m_Scan.SetRawJudge(judge)) != 0) return status;
  if ((status = m_Scan.SetJudgeAllowance(judgeAllowance)) != 0) return status;
  return m_Scan.SetEstimateAllowance(estimateLow, estimateHigh);
}

int16_t VekZBV2::BeginScan() {
  if (m_bScanning) return -1;
  m_bScanHasData = 0;
  const int16_t status = m_Scan.Begin();
  if (status == 0) m_bScanning = 1;
  return status;
}

int16_t VekZBV2::EndScan(VekZTccb*, const _VEKZRECT*) {
  if (!m_bScanning) return -1;
  m_Scan.End();
  // Cleared before the data check, so a scan that learned nothing is still over and BeginScan can
  // be called again.
  m_bScanning = 0;
  if (!m_bScanHasData) return -1;
  const int16_t status = m_Develop.SetKnoledge(&m_Scan);
  // A failed build also withdraws the validity of earlier knowledge.
  m_bKnoledgeValid = status == 0 ? 1 : 0;
  return status;
}

// On success the caller owns the storage and must close and delete it. On failure it is deleted
// here and *out stays null.
int16_t VekZBV2::OpenFile(const void* fileRef, bool forWriting, VekZStorageFile** out) {
  *out = nullptr;
  VekZStorageFile* file = fileRef ? CreateStorageFile(static_cast<const tOSXFileSpec*>(fileRef)) : nullptr;
  if (!file) return -1;
  const int16_t status = forWriting ? file->CreateOpen(VekZFile::OPEN_PERM_WRITE) : file->Open(VekZFile::OPEN_PERM_READ);
  if (status != 0) {
    delete file;
    return status;
  }
  *out = file;
  return 0;
}

int16_t VekZBV2::ReadKnoledge(const void* fileRef) {
  VekZStorageFile* raw = nullptr;
  int16_t status = OpenFile(fileRef, false, &raw);
  if (status != 0) return status;
  std::unique_ptr<VekZStorageFile> file(raw);
  status = m_Develop.Read(file.get());
  file->Close();
  // A failed read leaves the flag alone, because the developer replaces its tables only after the
  // whole file has passed its checks.
  if (status == 0) m_bKnoledgeValid = 1;
  return status;
}

int16_t VekZBV2::WriteKnoledge(const void* fileRef) const {
  if (!m_bKnoledgeValid) return -1;
  VekZStorageFile* raw = nullptr;
  int16_t status = OpenFile(fileRef, true, &raw);
  if (status != 0) return status;
  std::unique_ptr<VekZStorageFile> file(raw);
  status = m_Develop.Write(file.get());
  // The close status counts when writing, since buffered data may fail only then; an earlier write
  // error takes precedence.
  const int16_t closed = file->Close();
  return status != 0 ? status : closed;
}

int16_t VekZBV2::ReadScanResult(const void* fileRef) {
  VekZStorageFile* raw = nullptr;
  int16_t status = OpenFile(fileRef, false, &raw);
  if (status != 0) return status;
  std::unique_ptr<VekZStorageFile> file(raw);
  status = m_Scan.Read(file.get());
  file->Close();
  // Returning here leaves the developer's knowledge and its flag untouched; only a failed rebuild
  // below clears the flag.
  if (status != 0) return status;
  status = m_Develop.SetKnoledge(&m_Scan);
  m_bKnoledgeValid = status == 0 ? 1 : 0;
  return status;
}

int16_t VekZBV2::WriteScanResult(const void* fileRef) const {
  if (!m_bKnoledgeValid) return -1;
  VekZStorageFile* raw = nullptr;
  int16_t status = OpenFile(fileRef, true, &raw);
  if (status != 0) return status;
  std::unique_ptr<VekZStorageFile> file(raw);
  status = m_Scan.Write(file.get());
  const int16_t closed = file->Close();
  return status != 0 ? status : closed;
}
