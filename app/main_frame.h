// CMainFrame: the main window with its menu bar, tool bars, status bar and docking bars, the
// target of the main commands and the host of the play control's displays.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "platform/frame_window.h"
#include "platform/window_timer.h"
#include "views/play_control.h"
#include "views/tool_manager.h"

class AviMovieWriter;
class CAnimationDialog;
class CCommandBar;
class COutputBar;
class CPropertyBar;
class CTimeLineBar;
class CTirnApp;
class CTirnView;
class CTrackGraphBar;
class CViewToolBar;
class QLabel;
class QMenu;
class QToolBar;

namespace tirn {
class Picture;
}

// The path with ".extension" added when its file name has no extension at all; the path as it is
// for an empty extension or a name that has one.
std::string WithFilterExtension(const std::string& path, const std::string& extension);

class CMainFrame : public tirn::FrameWindow,
                   public ToolManagerNS::CToolManagerFrame,
                   public tirn::PlayControlHost {
 public:
  // Flags of UpdateProjectTree; the first one set picks the message.
  enum TreeUpdate {
    kTreeProject = 1,
    kTreeSequence = 2,
    kTreeAutoTracks = 4,
    kTreeTrackRefresh = 8,
    kTreeCamera = 16,
  };

  explicit CMainFrame(CTirnApp* app);
  ~CMainFrame() override;

  // Window creation: menus, tool bars, status bar, view and the six docking bars, docked and
  // tabbed. False when a bar cannot be created.
  bool OnCreate();

  // Loads a project into the global model; on success the title shows the path, the play range
  // follows the model (current frame 0) and the project tree is rebuilt. A failure returns
  // false and changes nothing here.
  bool LoadProject(const std::string& path, bool load_descriptors);
  // Says why a project did not load, unless its reader has shown that already (one message per
  // failed load).
  void ReportLoadFailure(const std::string& path);
  // Tells the project trees what changed (one message for the first flag set).
  void UpdateProjectTree(int flags);
  // Redraws what shows model values after a command changed the model: the inspector page in
  // front is reloaded from the model, and the graph, the time line's rows and the view are
  // repainted.
  void RefreshModelViews();

  // The process dialog with the given stage boxes ticked; as each run ends the project trees
  // learn what it changed (tracked, else selected, else solved).
  void RunProcessDialog(bool track, bool select, bool solve, bool adjust);

  // Project commands.
  void OnImportSequence();
  void OnLoadProject();
  void OnSaveProject();
  void OnSaveProjectAs();
  // Save Project, saying whether the project was written (false when it failed or the user
  // cancelled the name).
  bool SaveProjectNow();
  bool SaveProjectAsNow();
  void OnExport();
  void OnImportFeatureTracks();
  void OnExportFeatureTracks();
  // Asks for a picture in the folder the sequence's pictures moved to and points the project
  // there (saved with the project).
  void OnRelinkPictures();

  // Advanced tools (main_frame_advanced.cpp).
  void OnVideoStabilization();
  // Asks for the first output picture, then writes frame 0's picture as seen from every frame's
  // orientation; a picture that could not be made or written is reported.
  void OnWarpInitialImage();

  // Preferences and view sizes (main_frame_settings.cpp).
  void OnPreference();
  void OnOriginalSize();
  void OnHalfSize();
  void OnSetViewSize();
  // Resizes the window, keeping its place, so that the view's client area becomes this size.
  void SetViewClientSize(int width, int height);

  // Track and camera editing (main_frame_tracks.cpp). The deletions, copies and reductions
  // refresh the project trees; a selection naming a track that went away is dropped.
  void OnEstimateTrackColor();
  void OnClearTrackColor();
  void OnReEstimate3DPoints();
  void OnDeleteAutoTracks();
  void OnDeleteManualTracks();
  void OnAutoTracksToManual();
  void OnReduceTracks();
  void OnInterpolateTracks();
  // Refuses a file with any error whole, saying why.
  void OnLoadManualTracks();
  void OnOutputManualTracks();
  void OnRepairEstimate();
  // Refuses a range that is not 0 <= start < end <= the last frame.
  void OnStraightenCameraTrajectory();
  void OnConstantPositionTracking();
  // Refuses a zero factor.
  void OnScaleTranslate();
  void OnKeyFramesEveryTenth();
  void OnTriangulationReport();

  // Batch tracking (main_frame_batch.cpp): runs a script of projects unattended and shows what
  // became of each.
  void OnBatchTracking();

  // Picture, movie and text outputs of the current project (main_frame_output.cpp).
  void OnOutputVideo();
  void OutputVideoTimerProc();
  void OnOutputSequence();
  void OutputSequenceTimerProc();
  void OnCaptureImage();
  void OnOutputFocalLength();
  void OnOutputCamera();
  void OnStatisticResult();
  void OnLoadGroundTruth();
  void OnOutputTrackLifetime();
  void OnOutputTrackLifetimeHistogram();
  void OnOutput3DPoints();
  void OnOutputPhotoTourismProject();

  // Relation maps of the frames and Match&Merge of the automatic tracks
  // (main_frame_relation.cpp).
  void OnSequentialMatchingMap();
  void OnFullMatchingMap();
  void OnSubSeqMatchingMap();
  void OnMatchAndMerge();
  // Track matches between videos and the move of a video set into one frame
  // (main_frame_relation.cpp).
  void OnVideosMatching();
  void OnVideosBundleAdjustment();
  // The scene's own frame, the segment solve and the key-camera animation
  // (main_frame_scene_tools.cpp). The frame commands work on the points chosen with
  // OnAddSceneCoordPoint: the 3D point of the selected track.
  void OnOutputArticulatedPoints();
  void OnAddSceneCoordPoint();
  void OnClearSceneCoordPoints();
  void OnFitCoordinateSystem();
  void OnFitXAxis();
  void OnFitZAxis();
  void OnFitXZPlane();
  void OnSetOrigin();
  void OnReverseXAxis();
  void OnReverseZAxis();
  void OnUpdateCoordinateSystem();
  // Shows the key-camera dialog, made on first use and kept with the window.
  void OnKeyCameraAnimation();
  CAnimationDialog* animation_dialog() const { return animation_dialog_; }

  // What the timer-driven outputs keep between ticks.
  struct OutputRun {
    int index = 0;  // the frame of the next tick
    int start = 0;
    int end = 0;
    int step = 1;
    int width = 0;  // of the captured pictures
    int height = 0;
    std::string pattern;
    int jpeg_quality = 100;
    int counter = 0;  // the number in the next picture's name
    std::unique_ptr<AviMovieWriter> movie;
  };
  const OutputRun& output_run() const { return output_; }

  // The output timer: every 40 ms (window timer 1) it calls `tick`, which steps an image-sequence
  // or movie output one frame. One output runs at a time; starting one replaces the tick of any
  // other. The tick ends its output with StopOutputTimer.
  static constexpr int kOutputTimerId = 1;
  static constexpr int kOutputTimerMs = 40;
  void StartOutputTimer(std::function<void()> tick);
  void StopOutputTimer();
  bool IsOutputTimerRunning() const { return output_timers_.IsActive(kOutputTimerId); }

  // The tool-bar context menu ("Toolbars", menu 131); the caller owns it.
  QMenu* createPopupMenu() override;

  CTirnView* view() const { return view_; }
  COutputBar* output_bar() const { return output_bar_; }
  CTimeLineBar* time_line_bar() const { return time_line_bar_; }
  CTrackGraphBar* graph_bar() const { return graph_bar_; }
  CCommandBar* project_bar() const { return project_bar_; }
  CPropertyBar* property_bar() const { return property_bar_; }
  CViewToolBar* view_tool_bar() const { return view_tool_bar_; }
  QToolBar* standard_tool_bar() const { return standard_bar_; }
  QToolBar* object_tool_bar() const { return object_bar_; }
  QToolBar* play_mode_tool_bar() const { return play_mode_bar_; }
  // The bar a toggle command shows and hides, null for other ids.
  QWidget* BarOfToggle(int id) const;
  // A bar counts as shown while it is open, also when it sits behind another tab.
  static bool IsBarShown(const QWidget* bar);

  // PlayControlHost.
  CTimeLineCtrl* GetTimeLineCtrl() override;
  CGraphCtrl* GetGraphRuler() override;
  QObject* GetInspectorSheet() override;
  CViewToolBar* GetViewToolBar() override;
  tirn::TimerWindow* GetActiveTimerView() override;

 protected:
  // Frame-stepping keys that no child took (the view passes them on): Left and Right step, Home
  // and End go to the first and last frame.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool CreateToolBars();
  bool CreateDockingBars();
  // The inspector listens to the project tree; both trees take their context menus from the
  // application and the graph ruler seeks through the play control.
  void ConnectExplorer();
  void CreateStatusBar();
  void DockBars();
  // The developer commands' menu, shown when the program starts with --developer.
  void AddDeveloperMenu();
  void MapCommands();
  void MapBarToggle(int id);
  void MapPlayCommands();
  void MapProjectCommands();
  void MapAdvancedCommands();
  // Unsaved work is offered for saving before a command replaces it; false when the user keeps
  // it (Cancel, or a save that did not happen).
  bool OfferToSaveWork();
  // The project as it is now counts as saved (after a load, a save or an import).
  void TakeProjectAsSaved();
  // Whether the frame-stepping keys that reach the window come from the view, the window itself
  // or the play and time-line bars (not from an explorer or inspector widget).
  bool StepsFramesFromFocus() const;
  // The handlers of the developer command table (developer_commands.cpp).
  void MapDeveloperCommands();
  void MapSettingsCommands();
  // The Edit menu's track-colour commands and the update handlers of its three items.
  void MapTrackCommands();
  // The project trees and the view after the track lists changed.
  void RefreshTrackLists();
  void OnOutputTimer(int id);
  // The bottom left width x height of the view's picture as drawn now; false when the view
  // cannot be read or is smaller.
  bool CaptureView(int width, int height, tirn::Picture& picture);
  // Ends a running output: closes its movie, stops the timer and the wait cursor.
  void FinishOutput();
  void ShowOutputMessage(const std::string& text);
  // The play range, the time line and the view tool bar follow the model's frame count; the
  // current frame becomes 0.
  void SyncPlayRange();
  // Reports a file command that failed without a message of its own.
  void ReportFileFailure(const std::string& text);
  void FillToolbarsMenu(QMenu* menu);
  void OnCustomize();

  CTirnApp* app_;
  CTirnView* view_ = nullptr;
  QToolBar* standard_bar_ = nullptr;
  QToolBar* object_bar_ = nullptr;
  QToolBar* play_mode_bar_ = nullptr;
  COutputBar* output_bar_ = nullptr;
  CTrackGraphBar* graph_bar_ = nullptr;
  CTimeLineBar* time_line_bar_ = nullptr;
  CCommandBar* project_bar_ = nullptr;
  CPropertyBar* property_bar_ = nullptr;
  CViewToolBar* view_tool_bar_ = nullptr;
  QLabel* indicators_[3] = {nullptr, nullptr, nullptr};
  tirn::WindowTimers output_timers_;
  std::function<void()> output_tick_;
  OutputRun output_;
  bool output_wait_cursor_ = false;
  CAnimationDialog* animation_dialog_ = nullptr;
};
