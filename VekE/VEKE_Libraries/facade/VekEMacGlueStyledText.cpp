// The binding's styled-text creator callback.
#include "VekEMacGlue.h"
#include "VekMStyledText.h"
#include "VekZStyledTextDocument.h"

// Registers with the document the two functions that make its styled texts, by default and by
// copy, as VekMStyledText.
void VekEMacGlue::VekE_SetStyledTextCreatorFunc(VekZStyledTextDocument& document) {
  document.SetCreatorFunc(&VekZStyledTextCreator<VekMStyledText>::Create_DefaultConstructor,
                          &VekZStyledTextCreator<VekMStyledText>::Create_CopyConstructor);
}
