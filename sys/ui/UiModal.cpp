// Alerts and panels: the responder seam, then the real dialogs run in our modal loop (so
// that AbortModal ends them like any other modal run).
#include "UiModal.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "UiApplication.h"
#include "UiPrivate.h"

namespace ui {
namespace {

// Runs alerts and file panels and returns the user's answer to the caller. A call from another
// thread is first passed to the main thread; there an installed responder answers, or else a Qt
// dialog is shown. The dialogs are shown without blocking and the application's modal loop does
// the waiting, until a dialog signal stops it with a code. ScriptedResponder answers from queues
// filled beforehand and records what it was asked, under its own mutex.
ModalResponder* g_responder = nullptr;  // main thread only
std::mutex g_alertTitleLock;
std::string g_alertTitle;  // guarded by g_alertTitleLock

// One filter holds all the patterns: "png" and "jpg" give "*.png *.jpg". An empty list gives no
// filter.
QStringList NameFilters(const std::vector<std::string>& extensions) {
  if (extensions.empty()) return {};
  QString patterns;
  for (const auto& e : extensions) patterns += (patterns.isEmpty() ? "*." : " *.") + Q(e);
  return {patterns};
}

int RealAlert(Application& app, const AlertSpec& alert) {
  QMessageBox box;
  box.setWindowTitle(Q(alert.windowTitle));
  box.setText(Q(alert.message));
  if (!alert.informative.empty()) box.setInformativeText(Q(alert.informative));
  box.setIcon(alert.style == AlertStyle::kCritical   ? QMessageBox::Critical
               : alert.style == AlertStyle::kWarning ? QMessageBox::Warning
                                                     : QMessageBox::Information);
  // There is at least one button, which the use of buttons[0] below relies on.
  std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  std::vector<QAbstractButton*> buttons;
  for (size_t i = 0; i < titles.size(); ++i)
    buttons.push_back(box.addButton(Q(titles[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  box.setDefaultButton(static_cast<QPushButton*>(buttons[0]));
  QObject::connect(&box, &QMessageBox::buttonClicked, [&](QAbstractButton* b) {
    // The code comes from the button's place in the list, not from its role, since all but the
    // first share one role. The third title gives kAlertFirstButton + 2.
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == b) app.StopModalWithCode(kAlertFirstButton + static_cast<int>(i));
  });
  // Has to be set before show, as Qt does not apply a change of modality to a visible window.
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  int code = app.RunModalLoop();
  box.hide();
  return code;
}

PanelResult RunDialog(Application& app, QFileDialog& dialog) {
  // The handler refers to app by reference and runs only while the loop below is waiting or the
  // dialog still exists.
  QObject::connect(&dialog, &QDialog::finished, [&](int result) { app.StopModalWithCode(result); });
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.show();
  int code = app.RunModalLoop();
  dialog.hide();
  PanelResult result;
  // Only Accepted reads the files; any other code that ends the loop leaves the paths empty.
  result.ok = code == QDialog::Accepted;
  if (result.ok)
    for (const QString& f : dialog.selectedFiles()) result.paths.push_back(S(f));
  return result;
}

}  // namespace

// The pointer is not owned, so the responder must live until another is set. Null brings back the
// real dialogs.
void SetModalResponder(ModalResponder* responder) {
  UI_ASSERT_MAIN();
  g_responder = responder;
}

ModalResponder* CurrentModalResponder() { return g_responder; }

void SetAlertTitle(const std::string& title) {
  std::lock_guard<std::mutex> lock(g_alertTitleLock);
  g_alertTitle = title;
}

// Returns a copy, so the caller holds no reference to the text once the lock is released.
std::string AlertTitle() {
  std::lock_guard<std::mutex> lock(g_alertTitleLock);
  return g_alertTitle;
}

int RunAlert(const AlertSpec& spec) {
  // Runs the same function again on the main thread and waits for its result. If none comes back,
  // the alert counts as aborted.
  if (!IsMainThread()) return CallOnMain([&] { return RunAlert(spec); }).value_or(kModalAborted);
  // A copy, so the default title can be filled in without touching the caller's spec; the
  // responder sees it as well.
  AlertSpec alert = spec;
  if (alert.windowTitle.empty()) alert.windowTitle = AlertTitle();
  Application* app = Application::Shared();
  if (g_responder) {
    int answer = g_responder->AnswerAlert(alert);
    // Any other answer is final. kModalWaitForAbort instead runs the loop with no dialog, so the
    // result is whatever code stops it.
    if (answer != kModalWaitForAbort) return answer;
    return app ? app->RunModalLoop() : kModalAborted;
  }
  return app ? RealAlert(*app, alert) : kModalAborted;
}

PanelResult RunSavePanel(const SavePanelSpec& panel) {
  if (!IsMainThread()) return CallOnMain([&] { return RunSavePanel(panel); }).value_or(PanelResult());
  // Asked before the application is looked up, so a responder can answer without one.
  if (g_responder) return g_responder->AnswerSavePanel(panel);
  Application* app = Application::Shared();
  if (!app) return {};
  QFileDialog dialog(nullptr, Q(panel.title), Q(panel.directory));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!panel.fileName.empty()) dialog.selectFile(Q(panel.fileName));
  if (!panel.allowedExtensions.empty()) dialog.setNameFilters(NameFilters(panel.allowedExtensions));
  // Added before the dialog asks about replacing an existing file, so that it asks about
  // the file that would be replaced.
  if (!panel.requiredExtension.empty()) dialog.setDefaultSuffix(Q(panel.requiredExtension));
  return RunDialog(*app, dialog);
}

PanelResult RunOpenPanel(const OpenPanelSpec& panel) {
  if (!IsMainThread()) return CallOnMain([&] { return RunOpenPanel(panel); }).value_or(PanelResult());
  if (g_responder) return g_responder->AnswerOpenPanel(panel);
  Application* app = Application::Shared();
  if (!app) return {};
  QFileDialog dialog(nullptr, Q(panel.title), Q(panel.directory));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Choosing directories comes first: with it set, allowsMultiple has no effect.
  dialog.setFileMode(panel.chooseDirectories ? QFileDialog::Directory
                     : panel.allowsMultiple  ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
  if (!panel.allowedExtensions.empty()) dialog.setNameFilters(NameFilters(panel.allowedExtensions));
  return RunDialog(*app, dialog);
}

void ScriptedResponder::AddAlertAnswer(int answer) {
  std::lock_guard<std::mutex> lock(m_);
  alertAnswers_.push_back(answer);
}

void ScriptedResponder::AddPanelAnswer(PanelResult result) {
  std::lock_guard<std::mutex> lock(m_);
  panelAnswers_.push_back(std::move(result));
}

std::vector<AlertSpec> ScriptedResponder::Alerts() const {
  std::lock_guard<std::mutex> lock(m_);
  return alerts_;
}

std::vector<SavePanelSpec> ScriptedResponder::SavePanels() const {
  std::lock_guard<std::mutex> lock(m_);
  return savePanels_;
}

std::vector<OpenPanelSpec> ScriptedResponder::OpenPanels() const {
  std::lock_guard<std::mutex> lock(m_);
  return openPanels_;
}

void ScriptedResponder::SetOnAlert(std::function<void(const AlertSpec&)> hook) {
  std::lock_guard<std::mutex> lock(m_);
  onAlert_ = std::move(hook);
}

// With no answer queued, the first button counts as pressed. The answer is taken before the hook
// runs, so one that the hook adds serves the next alert.
int ScriptedResponder::AnswerAlert(const AlertSpec& alert) {
  std::function<void(const AlertSpec&)> hook;
  int answer = kAlertFirstButton;
  {
    std::lock_guard<std::mutex> lock(m_);
    alerts_.push_back(alert);
    hook = onAlert_;
    if (!alertAnswers_.empty()) {
      answer = alertAnswers_.front();
      alertAnswers_.pop_front();
    }
  }
  // Called after the lock is released, because the hook may call Alerts or AddAlertAnswer, which
  // take the same non-recursive mutex.
  if (hook) hook(alert);
  return answer;
}

// The caller must hold m_. An empty queue gives a default PanelResult.
PanelResult ScriptedResponder::NextPanelAnswerLocked() {
  if (panelAnswers_.empty()) return {};
  PanelResult r = std::move(panelAnswers_.front());
  panelAnswers_.pop_front();
  return r;
}

// Recording and answering happen under one lock, so requests from two threads are listed in the
// order they took answers. Save and open panels draw from the same queue.
PanelResult ScriptedResponder::AnswerSavePanel(const SavePanelSpec& panel) {
  std::lock_guard<std::mutex> lock(m_);
  savePanels_.push_back(panel);
  return NextPanelAnswerLocked();
}

PanelResult ScriptedResponder::AnswerOpenPanel(const OpenPanelSpec& panel) {
  std::lock_guard<std::mutex> lock(m_);
  openPanels_.push_back(panel);
  return NextPanelAnswerLocked();
}

}  // namespace ui
