// The program's menus, tool bars, accelerator table and string table.
#include "app/tirn_resources.h"

#include "app/developer_commands.h"
#include "platform/resource_ids.h"
#include "platform/string_table.h"

namespace tirn {

namespace {

using M = MenuItem;

// Holds the program's command surface and texts as plain data; nothing here carries out a command.
// A command id ties the pieces together: the same id may stand in the main menu, a context menu, a
// tool bar and the accelerator table, each with its own caption. BuildResources gathers the menus,
// bars and keys into one ResourceSet, which TirnResources builds on its first call and then hands
// out by const reference. The texts take a separate path, as RegisterTirnStrings passes them to
// the string table by id, and neither of the two public functions calls the other.
MenuResource MainMenu() {
  // The key named after a tab in a caption is only text here; the binding is a separate entry in
  // the accelerator table, so changing a key means editing both. Some bound commands show no key
  // in their caption, such as kIdView2D, which the table binds to Ctrl+D. The Toolbars popup gets
  // one item with an empty caption, so it does not start out with an empty list.
  return {kMenuMain,
          {
              M::Popup("&File",
                       {
                           M::Command(kIdImportSequence, "&Import Sequence...\tCtrl+I"),
                           M::Command(kIdLoadProject, "&Load Project\tCtrl+L"),
                           M::Command(kIdSaveProject, "&Save Project\tCtrl+S"),
                           M::Command(kIdSaveProjectAs, "Save Project &As..."),
                           M::Command(kIdRelinkPictures, "Relink &Pictures..."),
                           M::Separator(),
                           M::Command(kIdExport, "&Export\tCtrl+E"),
                           M::Command(kIdImportFeatureTracks, "Import Feature Tracks"),
                           M::Command(kIdExportFeatureTracks, "Export Feature Tracks"),
                           M::Separator(),
                           M::Command(57665, "E&xit"),
                       }),
              M::Popup("&Edit",
                       {
                           M::Command(kIdPreference, "&Preference\tCtrl+P"),
                           M::Separator(),
                           M::Command(kIdEstimateTrackColor, "Estimate Track Color"),
                           M::Command(kIdClearTrackColor, "Clear Track Color"),
                           M::Command(kIdReEstimate3DPoints, "Estimate 3D Points"),
                       }),
              M::Popup("&Track",
                       {
                           M::Command(42956, "&Quick Track\tCtrl+Q"),
                           M::Separator(),
                           M::Command(32836, "&Track Feature"),
                           M::Command(32926, "&Key Frames"),
                           M::Command(32955, "&Solve Camera"),
                           M::Command(33006, "Adjust Camera"),
                       }),
              M::Popup("View",
                       {
                           M::Command(kIdView2D, "View 2D mode"),
                           M::Command(kIdView3D, "View 3D mode"),
                           M::Separator(),
                           M::Command(kIdShowImage, "&Image"),
                           M::Command(kIdShowAutoTracks, "Auto"),
                           M::Command(kIdShowManualTracks, "Manual"),
                           M::Command(kIdShowAllPredictions, "All"),
                           M::Command(kIdShowLivePredictions, "Live"),
                           M::Command(kIdShowFrameIndex, "Frame Index"),
                           M::Command(kIdShowSceneCoordinate, "Scene Coordinate"),
                           M::Separator(),
                           M::Popup("&Toolbars", {M::Command(kIdToolbarsPlaceholder, "")}),
                           M::Command(kIdViewStatusBar, "&Status Bar"),
                           M::Separator(),
                           M::Command(kIdOriginalSize, "Original Image Size"),
                           M::Command(kIdHalfSize, "Half Image Size"),
                       }),
              M::Popup("3D Scene",
                       {
                           M::Command(42780, "Import Wavefront Object"),
                           M::Command(33025, "Add Virtual Cube"),
                       }),
              M::Popup("Play",
                       {
                           M::Command(kIdGotoStart, "Goto &Start\tHome"),
                           M::Command(kIdGotoEnd, "Goto &End\tEnd"),
                           M::Separator(),
                           M::Command(kIdStepForward, "Step &Forward\tD, Right"),
                           M::Command(kIdStepBackward, "Step &Backward\tA, Left"),
                           M::Separator(),
                           M::Command(kIdStop, "&Stop"),
                           M::Command(kIdPlayForwards, "Play F&orwards"),
                           M::Command(kIdPlayBackwards, "Play B&ackwards"),
                           M::Separator(),
                           M::Command(kIdPlayOnce, "&Once"),
                           M::Command(kIdPlayLoop, "&Loop"),
                           M::Command(kIdPlayAutoReverse, "Auto-&Reverse"),
                       }),
              M::Popup("Advanced Tools", {M::Command(33005, "Video Stabilization")}),
              M::Popup("&Help", {M::Command(kIdAppAbout, "&About TIRN")}),
          }};
}

// The seven bar entries use the same ids as Alt+4 to Alt+9 and Alt+0 in the accelerator table, so
// a key and its entry here send one command. A bar given a new id has to change in both places.
// Customize has no key there.
MenuResource ToolBarContextMenu() {
  return {kMenuToolBarContext,
          {M::Popup("Toolbars",
                    {
                        M::Command(kIdViewStandardToolBar, "Standard Toolbar (&S)"),
                        M::Command(kIdBarObjectTools, "&3D View Toolbar"),
                        M::Command(kIdBarProject, "&Project"),
                        M::Command(kIdBarProperty, "P&roperty"),
                        M::Command(kIdBarTimeLine, "&TimeLine"),
                        M::Command(kIdBarGraph, "Track &Graph"),
                        M::Command(kIdBarOutput, "&Output"),
                        M::Separator(),
                        M::Command(kIdCustomize, "Custo&mize..."),
                    })}};
}

// Wraps the items in a single titled popup, so the resource has one top-level entry and the
// commands sit one level below it, the same shape as ToolBarContextMenu. Code that shows such a
// menu has to go down into that first entry to reach the commands. The list is taken by value so
// that callers can write it in braces, and is then moved on.
MenuResource ContextMenu(int id, const char* title, std::vector<MenuItem> items) {
  return {id, {M::Popup(title, std::move(items))}};
}

// Fills a fresh set on each call; TirnResources is the one caller and keeps the result.
ResourceSet BuildResources() {
  ResourceSet set;
  set.AddMenu(MainMenu());
  set.AddMenu(ToolBarContextMenu());
  // The one menu added here whose items are not written out in this file.
  set.AddMenu(DeveloperMenu());
  set.AddMenu(ContextMenu(kMenuEdit, "Edit",
                          {M::Command(57635, "Cu&t"), M::Command(57634, "&Copy"),
                           M::Command(57637, "&Paste")}));
  // These are the ids of the File menu under shorter captions, so choosing Save here is the same
  // command as Ctrl+S.
  set.AddMenu(ContextMenu(kMenuProjectContext, "Project",
                          {M::Command(kIdSaveProject, "Save"), M::Command(kIdLoadProject, "Load"),
                           M::Command(kIdSaveProjectAs, "Save As...")}));
  set.AddMenu(ContextMenu(kMenuSequencesContext, "Image Sequences",
                          {M::Command(kIdImportSequence, "Import Sequence")}));
  // Replacing a sequence is the import command under another caption, so a handler cannot tell the
  // two apart by id. Likewise 32836 and 32926 are the Track Feature and Key Frames commands of the
  // Track menu.
  set.AddMenu(ContextMenu(kMenuSequenceContext, "Image Sequence",
                          {M::Command(kIdImportSequence, "Replace Sequence"),
                           M::Command(32836, "Track Features"),
                           M::Command(32926, "Select Golden and Key")}));
  set.AddMenu(ContextMenu(kMenuAutoTrackContext, "Auto Track",
                          {M::Command(42934, "Check"), M::Command(32934, "Delete")}));
  // 32955 is also Solve Camera in the Track menu.
  set.AddMenu(ContextMenu(kMenuCameraContext, "Camera", {M::Command(32955, "Solve")}));
  set.AddMenu(ContextMenu(kMenuSceneContext, "3D Scene", {M::Command(32942, "New Primitive")}));

  // The entry with id 0 and no text carries no command and sets the project buttons apart from the
  // last one. That last entry has a placeholder id, not the id of a play mode; the three modes are
  // in kToolBarPlayMode below.
  set.AddToolBar({kToolBarStandard,
                  {{kIdImportSequence, "Import Sequence"},
                   {kIdLoadProject, "Load Project"},
                   {kIdSaveProject, "Save Project"},
                   {0, ""},
                   {kIdPlayModePlaceholder, "PlayOpt"}}});
  // Buttons are listed in display order, not by number: 2205 stands between 2002 and 2101. 42780
  // is shared with the 3D Scene menu.
  set.AddToolBar({kToolBarObjects,
                  {{42771, "Open Virtual Objects"},
                   {42772, "Save Virtual Objects"},
                   {42780, "Import Wavefront Object"},
                   {33023, "Delete Object"},
                   {0, ""},
                   {2002, "Select"},
                   {2205, "Move Along Z"},
                   {2101, "Move"},
                   {2102, "Rotate"},
                   {2103, "Scale"},
                   {2107, "Transform"}}});
  // Same three ids as in the Play menu but in another order, with Auto-Reverse before Loop, so
  // match the entries by id and never by position.
  set.AddToolBar({kToolBarPlayMode,
                  {{kIdPlayOnce, "Once"}, {kIdPlayAutoReverse, "Auto-Reverse"},
                   {kIdPlayLoop, "Loop"}}});
  // Laid out symmetrically around Stop: backward commands to its left, their forward counterparts
  // mirrored to its right.
  set.AddToolBar({kToolBarPlay,
                  {{kIdGotoStart, "Goto Start"},
                   {kIdStepBackward, "Step Backward"},
                   {kIdPlayBackwards, "Play Backwards"},
                   {kIdStop, "Stop"},
                   {kIdPlayForwards, "Play Forwards"},
                   {kIdStepForward, "Step Forward"},
                   {kIdGotoEnd, "Goto End"}}});

  // Each entry maps a key to a command id used as it stands. Ctrl+X sends 57665, the id of Exit in
  // the File menu, not 57635, the id of Cut. Ctrl+Z (57643) and Ctrl+Del (42779) have no entry in
  // the menus and bars written out above, so a search for their captions here finds nothing.
  set.AddAccelerators({kAcceleratorsMain,
                       {
                           {"Ctrl+I", kIdImportSequence},
                           {"Ctrl+L", kIdLoadProject},
                           {"Ctrl+S", kIdSaveProject},
                           {"Ctrl+E", kIdExport},
                           {"Ctrl+X", 57665},
                           {"Ctrl+P", kIdPreference},
                           {"Ctrl+Q", 42956},
                           {"Ctrl+D", kIdView2D},
                           {"Ctrl+F", kIdView3D},
                           {"D", kIdStepForward},
                           {"A", kIdStepBackward},
                           {"Alt+0", kIdBarOutput},
                           {"Alt+4", kIdViewStandardToolBar},
                           {"Alt+5", kIdBarObjectTools},
                           {"Alt+6", kIdBarProject},
                           {"Alt+7", kIdBarProperty},
                           {"Alt+8", kIdBarTimeLine},
                           {"Alt+9", kIdBarGraph},
                           {"Ctrl+Z", 57643},
                           {"Ctrl+Del", 42779},
                       }});
  return set;
}

}  // namespace

const ResourceSet& TirnResources() {
  // A function-local static is initialised by the first call, and threads arriving meanwhile wait
  // for it. Nothing that BuildResources calls, DeveloperMenu included, may call TirnResources,
  // because re-entering the initialisation is undefined behaviour.
  static const ResourceSet resources = BuildResources();
  return resources;
}

// Has to run before a text is looked up by id. For example, CheckStages in the track dialog shows
// 32965 when tracking is asked for with no frames, and expects the "Sequence not imported" text
// from this table.
void RegisterTirnStrings() {
  // The track dialog repeats 32963 to 32967 and 32969 to 32972 as its own constants, so
  // renumbering needs both files. String ids lie among command ids: 32955, absent between 32953
  // and 32956, is the Solve Camera command. Equal texts can have different ids, as "X-Axis" does
  // with 32977 and 32980. The document template text is split by newlines into seven fields, the
  // second, fourth and fifth empty; position gives a field its meaning, so the doubled newlines
  // must stay.
  RegisterStrings({
      {kIdsStandardToolBar, "Standard"},
      {kIdsDocumentTemplate, "TIRN\n\nTIRN\n\n\nTIRN.Document\nTIRN Document"},
      {32849, "Sequence"},
      {32854, "Camera"},
      {32856, "Primitive"},
      {32877, "3D Primitives"},
      {32949, "Untitled"},
      {32950, "Not saved"},
      {32951, "Sequence: Imported"},
      {32952, "Tracks: Tracked"},
      {32953, "Tracks: Not Tracked"},
      {32956, "Sequence: Not Imported"},
      {32957, "Uninitialized"},
      {32958, "Bundle Adjust"},
      {32959, "Initialized"},
      {32960, "Outlier"},
      {32962, "Importing failed!"},
      {32963, "Feature not tracked, cant solve camera!"},
      {32964, "Feature not tracked, cant link feature!"},
      {32965, "Sequence not imported, cant track feature!"},
      {32966, "Really stop the process?"},
      {32967, "Cant stop now, try again."},
      {kIdsLoadSequenceFirst, "Load image sequence first, please."},
      {32969, "Processing: Track Feature..."},
      {32970, "Processing: Select Golden Tracks and Key Frames..."},
      {32971, "Processing: Solve Camera..."},
      {32972, "No Processing"},
      {32973, "Camera Parameters"},
      {32974, "Translation"},
      {32975, "Roration"},
      {32976, "Focal"},
      {32977, "X-Axis"},
      {32978, "Y-Axis"},
      {32979, "Z-Axis"},
      {32980, "X-Axis"},
      {32981, "Y-Axis"},
      {32982, "Z-Axis"},
      {32983, "OK"},
      {32984, "Cancel"},
      {32985, "Load Project"},
      {32986, "Save Project"},
      {32987, "Import Image Sequence"},
      {32989, "Preference"},
      {42845, "Image Sequences"},
      {kIdsUntitled, "Untitled"},
      {42853, "Auto Tracks"},
      {42854, "Auto"},
      {42855, "Cameras"},
      {42856, "Manual Tracks"},
      {42857, "Manual"},
      {42954, "Camera: Solved"},
      {59146, "Please choose a sequence of at least two frames."},
      {42955, "Camera: Not Solved"},
  });
}

}  // namespace tirn
