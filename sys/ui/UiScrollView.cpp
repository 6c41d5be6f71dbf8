/*
 * Shows a document view through a QScrollArea; the document belongs to the subviews, and the area
 * only borrows its widget.
 */
#include "UiScrollView.h"

#include <QScrollArea>
#include <QScrollBar>

namespace ui {

ScrollView::ScrollView(Rect frame) : View(frame, new QScrollArea) {
  auto* area = static_cast<QScrollArea*>(Widget());
  area->setWidgetResizable(false);
  area->setFrameShape(QFrame::NoFrame);
}

ScrollView::~ScrollView() {
  // The document deletes its own widget with the subviews; the area must not hold it then.
  if (document_ != nullptr) static_cast<QScrollArea*>(Widget())->takeWidget();
}

View& ScrollView::SetDocumentView(std::unique_ptr<View> document) {
  auto* area = static_cast<QScrollArea*>(Widget());
  if (document_ != nullptr) {
    // setWidget gave the area ownership of the old widget, so it is taken back before its view
    // goes.
    area->takeWidget();
    document_->RemoveFromSuperview();
  }
  View& doc = AddSubview(std::move(document));
  doc.SetFrameOrigin({0, 0});
  area->setWidget(doc.Widget());
  // A widget added to an area already on screen stays hidden until shown.
  doc.Widget()->show();
  document_ = &doc;
  return doc;
}

Rect ScrollView::DocumentVisibleRect() const {
  auto* area = static_cast<QScrollArea*>(Widget());
  const QWidget* viewport = area->viewport();
  // Scrolled down by 30, a 200 by 100 viewport gives {0, 30, 200, 100}.
  return {double(area->horizontalScrollBar()->value()), double(area->verticalScrollBar()->value()),
          double(viewport->width()), double(viewport->height())};
}

}  // namespace ui
