// Alerts and file panels, behind a seam that tests answer.
//
// RunAlert, RunSavePanel and RunOpenPanel run modally on the main thread; called from
// another thread they run there (the caller waits, the main loop keeps turning). A modal
// responder installed with SetModalResponder answers them in place of the real dialogs, so
// tests and scripted runs never show a window. AbortModal (UiApplication.h) from any thread
// ends a running alert or panel as cancelled.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace ui {

enum class AlertStyle { kWarning = 0, kInformational = 1, kCritical = 2 };

// Answers of an alert: the first button is kAlertFirstButton, the second one more, and so on.
constexpr int kAlertFirstButton = 1000;
constexpr int kAlertSecondButton = 1001;
constexpr int kAlertThirdButton = 1002;

// The title of alerts that name none (AlertSpec::windowTitle empty): the application sets
// it once at start. Any thread.
void SetAlertTitle(const std::string& title);
std::string AlertTitle();

struct AlertSpec {
  std::string windowTitle;  // empty: AlertTitle(), filled in by RunAlert
  std::string message;
  std::string informative;  // empty: none shown
  AlertStyle style = AlertStyle::kCritical;
  std::vector<std::string> buttons;  // left to right as the user reads them; none: one "OK"
};

struct SavePanelSpec {
  std::string title;
  std::string directory;
  std::string fileName;
  std::vector<std::string> allowedExtensions;  // without dots; empty: any
  std::string requiredExtension;  // without a dot: added to a name chosen without one
};

struct OpenPanelSpec {
  std::string title;
  std::string directory;
  std::vector<std::string> allowedExtensions;
  bool chooseDirectories = false;
  bool allowsMultiple = false;
};

struct PanelResult {
  bool ok = false;                 // false: cancelled (or aborted)
  std::vector<std::string> paths;  // one for a save panel
};

// Runs an alert; returns kAlertFirstButton + the index of the button chosen, or
// kModalAborted when the run was aborted.
int RunAlert(const AlertSpec& alert);
PanelResult RunSavePanel(const SavePanelSpec& panel);
PanelResult RunOpenPanel(const OpenPanelSpec& panel);

// The seam. Each call happens on the main thread.
class ModalResponder {
 public:
  virtual ~ModalResponder() = default;
  // kModalWaitForAbort: show nothing and stay modal until AbortModal or StopModalWithCode.
  virtual int AnswerAlert(const AlertSpec& alert) = 0;
  virtual PanelResult AnswerSavePanel(const SavePanelSpec& panel) = 0;
  virtual PanelResult AnswerOpenPanel(const OpenPanelSpec& panel) = 0;
};

// An answer of a responder that keeps the alert modal until somebody ends the run; the
// alert then answers with the code that ended it.
constexpr int kModalWaitForAbort = -2000;

// Installs a responder (not owned; null: the real dialogs again). Main thread.
void SetModalResponder(ModalResponder* responder);
ModalResponder* CurrentModalResponder();

// A responder that answers from a script and records what it was asked. Thread-safe.
class ScriptedResponder : public ModalResponder {
 public:
  // Answers are taken in order; with the script empty an alert answers kAlertFirstButton
  // and a panel is cancelled.
  void AddAlertAnswer(int answer);
  void AddPanelAnswer(PanelResult result);  // for save and open panels alike
  std::vector<AlertSpec> Alerts() const;
  std::vector<SavePanelSpec> SavePanels() const;
  std::vector<OpenPanelSpec> OpenPanels() const;
  // Called (on the main thread) when an alert is asked, before it is answered.
  void SetOnAlert(std::function<void(const AlertSpec&)> hook);

  int AnswerAlert(const AlertSpec& alert) override;
  PanelResult AnswerSavePanel(const SavePanelSpec& panel) override;
  PanelResult AnswerOpenPanel(const OpenPanelSpec& panel) override;

 private:
  PanelResult NextPanelAnswerLocked();  // the caller holds m_
  mutable std::mutex m_;  // guards everything below
  std::deque<int> alertAnswers_;
  std::deque<PanelResult> panelAnswers_;
  std::vector<AlertSpec> alerts_;
  std::vector<SavePanelSpec> savePanels_;
  std::vector<OpenPanelSpec> openPanels_;
  std::function<void(const AlertSpec&)> onAlert_;
};

}  // namespace ui
