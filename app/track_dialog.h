// CTrackDlg: the process dialog. It runs the ticked pipeline stages (track features, select
// tracks and key frames, solve the camera, adjust the camera) on the global model in a worker
// thread, one run per "Process", with a progress bar, a status line and "Stop".
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/dialog.h"

class CButtonEx;
class QProgressBar;

namespace tirn {
class ProjectSnapshot;
class WidgetProgressBar;
}  // namespace tirn

namespace tirn {

// The dialog's status line: a static text in the controls' text colour that announces every text
// it is given.
class StatusLine : public QLabel {
  Q_OBJECT

 public:
  explicit StatusLine(const QString& text, QWidget* parent = nullptr);
  void ShowText(const QString& text);

 signals:
  void textShown(const QString& text);
};

}  // namespace tirn

class CTrackDlg : public tirn::Dialog {
 public:
  static constexpr int kIdd = 314;
  // Controls.
  static constexpr int kIdStatus = 1231;
  static constexpr int kIdStop = 2041;
  static constexpr int kIdProcess = 1233;
  static constexpr int kIdFeatureOptions = 1059;
  static constexpr int kIdCameraOptions = 1089;
  static constexpr int kIdProgress = 1229;
  static constexpr int kIdSolveBox = 1227;
  static constexpr int kIdTrackBox = 1230;
  static constexpr int kIdSelectBox = 1232;
  static constexpr int kIdAdjustBox = 1228;
  static constexpr int kIdExit = tirn::kIdCancel;

  explicit CTrackDlg(QWidget* parent = nullptr);
  // A run still under way is stopped and waited for first (the dialog cannot close while it
  // runs, so this only happens when the dialog is destroyed from outside its own loop).
  ~CTrackDlg() override;

  // The buttons.
  void OnProcess();
  void OnStop();
  void OnFeatureOptions();
  void OnCameraOptions();

  // True from a started run until its worker has switched the dialog back to idle.
  bool IsRunning() const { return running_.load(); }
  // How the last run ended ("Solved: ...", "Solve failed: ...", "Stopped: the project is as it
  // was before Process", ...); empty before the first run.
  const std::string& end_text() const { return end_text_; }

  // Once a run started with the stage ticked; kept for the life of the dialog.
  int solve_ran = 0;
  int track_ran = 0;
  int select_ran = 0;
  // Stage boxes.
  int adjust_stage = 0;
  int solve_stage = 0;
  int track_stage = 0;
  int select_stage = 0;
  // The selection stage's minimum track length, from the model at construction.
  int min_track_length = 0;
  // The tracking range; -1 and -1 track the whole sequence.
  int start_frame = -1;
  int end_frame = -1;
  // Tracks of the adjustment whose reprojection error stays at or above this (pixels) after
  // triangulation are outliers.
  double outlier_threshold = 6.0;

  tirn::StatusLine* status_line() const { return status_; }
  QProgressBar* progress_bar() const { return progress_; }
  CButtonEx* process_button() const { return process_; }
  CButtonEx* stop_button() const { return stop_; }
  CButtonEx* exit_button() const { return exit_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;
  // Exit, Escape and the close box: ignored while a run is under way.
  void OnCancel() override;
  void OnOK() override { OnCancel(); }

 private:
  // The checks of "Process" before anything starts; false after showing why.
  bool CheckStages();
  // A run that tracks, selects or solves replaces the project's solved cameras: asked first.
  bool ConfirmReplacingCameras();
  // Idle: every control enabled, "Process" shown. Running: only "Stop", the bar and the status
  // line enabled, "Stop" shown in the place of "Process".
  void EnableControls(bool idle);
  // The status line wraps: the dialog grows downwards when a text needs more rows than it has,
  // keeping its width, and stays on the screen.
  void FitStatusLine();
  // The worker's body and its stages. No exception leaves it.
  void ProcessThreadProc() noexcept;
  void RunStages();
  void RunAdjustment();
  // Status S: the text of string S in the status line, the bar back to 0, the line printed.
  void ShowStage(int string_id, const char* line);
  // A stopped run, or one a stage's error ended, gives the project back as it was before
  // "Process" (worker thread, its stages over).
  void PutProjectBack();
  // The end of a run: scene reset, the end text in the status line and the main window's status
  // bar, the project trees told what the run changed, idle controls.
  void FinishRun();
  // The project trees' update for what this run's stages change.
  int RunTreeFlags() const;
  // The end text of the run that is ending (worker thread).
  std::string EndText() const;
  void DetachProgress();
  // Stops a run under way and waits for its worker, serving its calls meanwhile.
  void StopAndJoin();

  CButtonEx* exit_;
  tirn::StatusLine* status_;
  CButtonEx* stop_;
  CButtonEx* process_;
  CButtonEx* feature_;
  CButtonEx* camera_;
  QProgressBar* progress_;
  CButtonEx* solve_box_;
  CButtonEx* track_box_;
  CButtonEx* select_box_;
  CButtonEx* adjust_box_;

  std::unique_ptr<tirn::WidgetProgressBar> progress_display_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  // The range the worker tracks, fixed when the run starts.
  int run_start_ = -1;
  int run_end_ = -1;
  // What the worker's stages did, for the end text (worker thread while it runs).
  struct RunRecord {
    bool tracked = false;
    bool selected = false;
    bool selection_failed = false;
    bool solve_ran = false;
    bool solved = false;
    bool adjusted = false;
    std::string failure;  // why the selection or the solve failed
    std::string error;    // what a stage threw
    bool put_back = false;  // the project is as it was before the run
  };
  RunRecord record_;
  // The project as it was when the run started; given back if the run is stopped.
  std::unique_ptr<tirn::ProjectSnapshot> snapshot_;
  std::string end_text_;
  // Since the last run ended: a click meant for "Stop" that lands on "Process" in its place
  // just after the run ended must not start another run.
  QElapsedTimer idle_since_;
  bool stop_question_open_ = false;
};
