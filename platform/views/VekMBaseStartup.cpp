// Start-up and shut-down of the platform layer: the view classes, the mouse tracker, the
// colour tables and the paged canvas memory.
#include <string>

#include "Commanders.h"
#include "VekMBase.h"
#include "VekMCanvas_VM.h"
#include "VekMFileHierarchyView.h"
#include "VekMLimitedEditField.h"
#include "VekMListView.h"
#include "VekMTextEditView.h"
#include "VekMVirtualMemory.h"
#include "VekYFileGuard.h"
#include "VekYFolderRegistry.h"
#include "tOSXFileSpec.h"

void VekMBase::RegisterVekMClass() {
  URegistrar::RegisterClass(VekMListView::class_ID, VekMListView::CreateFromStream);
  URegistrar::RegisterClass(VekMLimitedEditField::class_ID, VekMLimitedEditField::CreateFromStream);
  URegistrar::RegisterClass(VekMFileHierarchyView::class_ID, VekMFileHierarchyView::CreateFromStream);
  VekMTextEditView::RegisterClass();
}

VekMMouseTracker* VekMBase::s_mouseTracker = nullptr;

VekMMouseTracker* VekMBase::BeginMouseTracker() {
  if (s_mouseTracker == nullptr) {
    s_mouseTracker = new VekMMouseTracker;
    s_mouseTracker->StartRepeating();
  }
  return s_mouseTracker;
}

void VekMBase::EndMouseTracker() {
  delete s_mouseTracker;
  s_mouseTracker = nullptr;
}

void VekMBase::Initialize(double memoryFraction, bool preferTemporaryMemory) {
  RegisterVekMClass();
  BeginMouseTracker();
  VekMColorUtil::Initialize();
  if (memoryFraction < 0) return;
  // The paged canvas files go to the private work folder (made when missing), never to the
  // current folder. Numbers 0, 0 also name that folder to the block memory; when it cannot
  // be made, the files fail to be made rather than land elsewhere.
  int16_t vRefNum = 0;
  int32_t dirID = 0;
  FSRef folder;
  const std::string work = vekyplatform::PrivateWorkFolder();
  if (work.empty() || !vekyplatform::MakeFSRef(work, &folder) ||
      !VekYFolderRegistry::GetFolderNumbers(folder, &vRefNum, &dirID)) {
    vRefNum = 0;
    dirID = 0;
  }
  VekMVirtualMemory::SetBaseFolder(vRefNum, dirID);
  VekMCanvas_VM::BeginUseCanvas(memoryFraction, preferTemporaryMemory);
}

void VekMBase::Finalize() {
  EndMouseTracker();
  VekMCanvas_VM::EndUseCanvas();
}
