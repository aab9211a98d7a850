// The program's resource ids: commands, menus, tool bars, bars and strings shared by the windows
// of the application shell and the views.
#pragma once

namespace tirn {

// Menus, tool bars and accelerator tables.
inline constexpr int kMenuMain = 128;            // the document template's menu bar
inline constexpr int kMenuToolBarContext = 131;  // tool-bar context menu ("Toolbars")
inline constexpr int kMenuEdit = 130;            // "My menu": Cut, Copy, Paste
inline constexpr int kMenuProjectContext = 296;
inline constexpr int kMenuSequencesContext = 270;
inline constexpr int kMenuSequenceContext = 287;
inline constexpr int kMenuAutoTrackContext = 290;
inline constexpr int kMenuCameraContext = 292;
inline constexpr int kMenuSceneContext = 293;
inline constexpr int kToolBarStandard = 128;
inline constexpr int kToolBarObjects = 155;
inline constexpr int kToolBarPlay = 165;
inline constexpr int kToolBarPlayMode = 232;
inline constexpr int kAcceleratorsMain = 128;
inline constexpr int kMenuDeveloper = 127;  // shown as "Developer" with --developer

// Commands of the main frame and the framework.
inline constexpr int kIdToolbarsPlaceholder = 32771;
inline constexpr int kIdCustomize = 32770;
inline constexpr int kIdViewStandardToolBar = 59392;
inline constexpr int kIdViewStatusBar = 59393;
inline constexpr int kIdAppAbout = 57664;
inline constexpr int kIdImportSequence = 32948;
inline constexpr int kIdLoadProject = 32947;
inline constexpr int kIdSaveProject = 32945;
inline constexpr int kIdSaveProjectAs = 32943;
inline constexpr int kIdExport = 32931;
inline constexpr int kIdImportFeatureTracks = 33044;
inline constexpr int kIdExportFeatureTracks = 33045;
inline constexpr int kIdPreference = 42960;
// Points the project at the folder its pictures moved to.
inline constexpr int kIdRelinkPictures = 33060;
// The process dialog with the stages each command ticks.
inline constexpr int kIdQuickTrack = 42956;  // track, select, solve
inline constexpr int kIdTrackFeature = 32836;
inline constexpr int kIdKeyFrames = 32926;
inline constexpr int kIdSolveCamera = 32955;
inline constexpr int kIdAdjustCamera = 33006;
inline constexpr int kIdPlayModePlaceholder = 2106;
// Object tool-bar buttons that open and save virtual-object files in the view; the application
// object has fallbacks of its own for them.
inline constexpr int kIdOpenVirtualObjects = 42771;
inline constexpr int kIdSaveVirtualObjects = 42772;

// Advanced tools: the stabilisation dialog (on the menu) and the warp of the first frame into
// every frame's view (on no menu).
inline constexpr int kIdVideoStabilization = 33005;
inline constexpr int kIdWarpInitialImage = 32985;
// View sizes, the batch runner and the developer outputs.
inline constexpr int kIdOriginalSize = 32968;
inline constexpr int kIdHalfSize = 32978;
inline constexpr int kIdSetViewSize = 33022;
inline constexpr int kIdBatchTracking = 32993;
// Developer commands of the key-camera dialog and of choosing the scene frame's points.
inline constexpr int kIdKeyCameraAnimation = 33100;
inline constexpr int kIdAddSceneCoordPoint = 33101;
inline constexpr int kIdClearSceneCoordPoints = 33102;
inline constexpr int kIdOutputVideo = 32967;
inline constexpr int kIdOutputSequence = 32976;
inline constexpr int kIdCaptureImage = 32972;
inline constexpr int kIdOutputFocalLength = 32969;
inline constexpr int kIdOutputCamera = 32970;
inline constexpr int kIdStatisticResult = 32973;
inline constexpr int kIdLoadGroundTruth = 32977;
inline constexpr int kIdOutputTrackLifetime = 32986;
inline constexpr int kIdOutputTrackLifetimeHistogram = 32987;
inline constexpr int kIdOutput3DPoints = 32979;
inline constexpr int kIdOutputPhotoTourismProject = 32984;

// Track and camera editing: the Edit menu's three, then the developer commands.
inline constexpr int kIdEstimateTrackColor = 33039;
inline constexpr int kIdClearTrackColor = 33040;
inline constexpr int kIdReEstimate3DPoints = 33015;
inline constexpr int kIdDeleteAutoTracks = 33012;
inline constexpr int kIdDeleteManualTracks = 33013;
inline constexpr int kIdAutoTracksToManual = 33014;
inline constexpr int kIdReduceTracks = 33020;
inline constexpr int kIdInterpolateTracks = 33043;
inline constexpr int kIdLoadManualTracks = 33018;
inline constexpr int kIdOutputManualTracks = 33016;
inline constexpr int kIdRepairEstimate = 33021;
inline constexpr int kIdStraightenCameraTrajectory = 33042;
inline constexpr int kIdConstantPositionTracking = 33019;
inline constexpr int kIdScaleTranslate = 32829;
inline constexpr int kIdKeyFramesEveryTenth = 32992;
inline constexpr int kIdTriangulationReport = 33004;

// Bar toggles (ids of the bars as well).
inline constexpr int kIdBarTimeLine = 103;
inline constexpr int kIdBarGraph = 117;
inline constexpr int kIdBarOutput = 32804;
inline constexpr int kIdBarProject = 42961;
inline constexpr int kIdBarProperty = 42962;
inline constexpr int kIdBarObjectTools = 32965;

// Play commands.
inline constexpr int kIdGotoStart = 32840;
inline constexpr int kIdGotoEnd = 32841;
inline constexpr int kIdStepForward = 32842;
inline constexpr int kIdStepBackward = 32843;
inline constexpr int kIdStop = 32844;
inline constexpr int kIdPlayForwards = 32845;
inline constexpr int kIdPlayBackwards = 32846;
inline constexpr int kIdPlayOnce = 32847;
inline constexpr int kIdPlayLoop = 32848;
inline constexpr int kIdPlayAutoReverse = 42849;

// Display switches of the view.
inline constexpr int kIdView2D = 32855;
inline constexpr int kIdView3D = 136;
inline constexpr int kIdShowImage = 32850;
inline constexpr int kIdShowAutoTracks = 33009;
inline constexpr int kIdShowManualTracks = 33010;
inline constexpr int kIdShowAllPredictions = 32974;
inline constexpr int kIdShowLivePredictions = 32975;
inline constexpr int kIdShowReprojectionErrors = 32876;
inline constexpr int kIdShowFrameIndex = 32971;
inline constexpr int kIdShowSceneCoordinate = 32991;

// Strings.
inline constexpr int kIdsUntitled = 42851;
inline constexpr int kIdsStandardToolBar = 101;
inline constexpr int kIdsDocumentTemplate = 128;
inline constexpr int kIdsLoadSequenceFirst = 32968;
inline constexpr int kIdsVrmlFileTitle = 59142;  // not in the table: the dialog keeps its own

}  // namespace tirn
