/*
 * Builds one body's record holder and picks the custom-function record by its model code.
 */
#include "CameraDataWrapper.h"

CCameraDataWrapper::CCameraDataWrapper(int32_t modelCode) : m_ModelCode(modelCode) {}

CCameraDataWrapper::~CCameraDataWrapper() = default;

void* CCameraDataWrapper::customFunctionData() {
  if (m_ModelCode == 617) return &m_CustomFunctionData617;
  return &m_CustomFunctionData638;
}
