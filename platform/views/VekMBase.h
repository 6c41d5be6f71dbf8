// The platform base: the drawing part (VekMBaseCanvas, platform/canvas), the text part
// (VekMBaseText, platform/text) and the platform layer's start-up and shut-down, which
// register the views and run the mouse tracker. Code above the views names every part
// through VekMBase.
#pragma once

#include "VekMBaseText.h"

class VekMMouseTracker;

class VekMBase : public VekMBaseText {
 public:
  // Start-up and shut-down of the platform layer. Initialize registers the view classes,
  // starts the mouse tracker, fills the colour tables and, unless the fraction is negative,
  // starts the paged canvas memory (VekMCanvas_VM::BeginUseCanvas) with its temporary files
  // in the product's private work folder. Finalize deletes the mouse tracker and ends the
  // paged canvas memory, removing its temporary files; every paged canvas must be disposed
  // of before. Main thread.
  static void Initialize(double memoryFraction, bool preferTemporaryMemory);
  static void Finalize();
  // Registers the layer's view classes with the class registrar by their identifiers.
  static void RegisterVekMClass();
  // The process-wide mouse tracker, null when none runs. Begin answers the running one or
  // makes one and starts it repeating; End deletes it. Main thread.
  static VekMMouseTracker* s_mouseTracker;
  static VekMMouseTracker* BeginMouseTracker();
  static void EndMouseTracker();
};
