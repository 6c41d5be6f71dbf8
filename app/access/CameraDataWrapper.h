// One body's polled status block and custom functions of either model.
#pragma once

#include <cstdint>

#include "CameraRecords.h"

class CCameraDataWrapper {
 public:
  // modelCode: 617 (Z41R) or 638 (Z63R).
  explicit CCameraDataWrapper(int32_t modelCode = 617);
  virtual ~CCameraDataWrapper();

  int32_t modelCode() const { return m_ModelCode; }
  SInternalInfo617* internalInfo617() { return &m_InternalInfo617; }
  SInternalInfo638* internalInfo638() { return &m_InternalInfo638; }
  // The custom-function record of the wrapper's own model: a SCustomFunctionData617 for
  // 617, a SCustomFunctionData638 otherwise.
  void* customFunctionData();

 private:
  int32_t m_ModelCode;
  SInternalInfo617 m_InternalInfo617{};
  SCustomFunctionData617 m_CustomFunctionData617{};
  SInternalInfo638 m_InternalInfo638{};
  SCustomFunctionData638 m_CustomFunctionData638{};
};
