// A scrolling view: a frame through which a larger document view is seen, with scroll bars
// as needed. The document view is owned by the scroll view; growing it (SetFrameSize)
// extends what can be scrolled. Main thread only.
#pragma once

#include <memory>

#include "UiView.h"

namespace ui {

class ScrollView : public View {
 public:
  explicit ScrollView(Rect frame);
  ~ScrollView() override;
  // Takes the document view (its frame origin is ignored: it starts at the top left).
  View& SetDocumentView(std::unique_ptr<View> document);
  View* DocumentView() const { return document_; }
  bool IsFlipped() const override { return true; }
  // The document's visible part, in the document's own coordinates (flipped documents: from
  // the top).
  Rect DocumentVisibleRect() const;

 private:
  View* document_ = nullptr;
};

}  // namespace ui
