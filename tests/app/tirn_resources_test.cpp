// The program's resources: the main menu, the tool-bar context menu, the tool bars, the keyboard
// table, the explorer's context menus and the string table, each with its exact ids and texts.
#include "app/tirn_resources.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/resource_ids.h"
#include "platform/string_table.h"

namespace {

using IdText = std::pair<int, std::string>;

// Walks a menu tree depth first and appends the id and text of each command to `out`, in menu
// order. `out` is not cleared, so the recursive calls keep adding to the same list.
void CollectCommands(const std::vector<tirn::MenuItem>& items, std::vector<IdText>& out) {
  for (const tirn::MenuItem& item : items) {
    if (item.separator) continue;
    // A popup adds the commands inside it, at whatever depth, but not its own caption or id, so a
    // renamed popup goes unnoticed by the tests that use this list.
    if (item.is_popup()) {
      CollectCommands(item.items, out);
    } else {
      out.emplace_back(item.id, item.text);
    }
  }
}

// The commands of one menu as a flat list. An id with no menu gives an empty list, so a missing
// menu shows up as a failed comparison in the caller and not as a null access here.
std::vector<IdText> MenuCommands(int menu_id) {
  std::vector<IdText> out;
  const tirn::MenuResource* menu = tirn::TirnResources().FindMenu(menu_id);
  if (menu != nullptr) CollectCommands(menu->items, out);
  return out;
}

std::vector<int> ToolBarIds(int bar_id) {
  std::vector<int> ids;
  const tirn::ToolBarResource* bar = tirn::TirnResources().FindToolBar(bar_id);
  // An unknown bar and a bar without commands both come back as an empty list; the non-empty lists
  // expected below tell them from a real bar.
  if (bar == nullptr) return ids;
  for (const tirn::ToolBarButton& button : bar->buttons) {
    // Entries with id 0 are left out, so the expected lists name only buttons that carry an id.
    if (button.id != 0) ids.push_back(button.id);
  }
  return ids;
}

TEST(TirnResources, MainMenuOffersExactlyTheShownCommandsWithTheirTexts) {
  // Every command the main menu shows, and nothing of the developer menu that is never loaded.
  const std::map<int, std::string> expected = {
      {32948, "&Import Sequence...\tCtrl+I"},
      {32947, "&Load Project\tCtrl+L"},
      {32945, "&Save Project\tCtrl+S"},
      {32943, "Save Project &As..."},
      {33060, "Relink &Pictures..."},
      {32931, "&Export\tCtrl+E"},
      {33044, "Import Feature Tracks"},
      {33045, "Export Feature Tracks"},
      {57665, "E&xit"},
      {42960, "&Preference\tCtrl+P"},
      {33039, "Estimate Track Color"},
      {33040, "Clear Track Color"},
      {42956, "&Quick Track\tCtrl+Q"},
      {32836, "&Track Feature"},
      {32926, "&Key Frames"},
      {32955, "&Solve Camera"},
      {33006, "Adjust Camera"},
      {33015, "Estimate 3D Points"},
      {42780, "Import Wavefront Object"},
      {33025, "Add Virtual Cube"},
      {32840, "Goto &Start\tHome"},
      {32841, "Goto &End\tEnd"},
      {32842, "Step &Forward\tD, Right"},
      {32843, "Step &Backward\tA, Left"},
      {32844, "&Stop"},
      {32845, "Play F&orwards"},
      {32846, "Play B&ackwards"},
      {32847, "&Once"},
      {32848, "&Loop"},
      {42849, "Auto-&Reverse"},
      {32855, "View 2D mode"},
      {136, "View 3D mode"},
      {32850, "&Image"},
      {33009, "Auto"},
      {33010, "Manual"},
      {32974, "All"},
      {32975, "Live"},
      {32971, "Frame Index"},
      {32991, "Scene Coordinate"},
      {32771, ""},
      {59393, "&Status Bar"},
      {32968, "Original Image Size"},
      {32978, "Half Image Size"},
      {33005, "Video Stabilization"},
      {57664, "&About TIRN"},
  };
  std::map<int, std::string> shown;
  // Both maps are ordered by id, so the place of a command in the menu is not checked, only that
  // it is there with its exact text, mnemonic and shortcut included.
  for (const auto& [id, text] : MenuCommands(tirn::kMenuMain)) {
    // The map keeps the first entry of an id and drops later ones. Without this check, a second
    // item with id 32945 would vanish here and the comparison below could still pass.
    EXPECT_TRUE(shown.emplace(id, text).second) << "id " << id << " appears twice";
  }
  EXPECT_EQ(shown, expected);
}

TEST(TirnResources, ToolBarMenuToolBarsAndKeyboardTable) {
  // These are lists, not maps, so order counts: the same commands in another order fail. The same
  // holds for the tool bars below.
  EXPECT_EQ(MenuCommands(tirn::kMenuToolBarContext),
            (std::vector<IdText>{{59392, "Standard Toolbar (&S)"},
                                 {32965, "&3D View Toolbar"},
                                 {42961, "&Project"},
                                 {42962, "P&roperty"},
                                 {103, "&TimeLine"},
                                 {117, "Track &Graph"},
                                 {32804, "&Output"},
                                 {32770, "Custo&mize..."}}));

  EXPECT_EQ(ToolBarIds(tirn::kToolBarStandard), (std::vector<int>{32948, 32947, 32945, 2106}));
  EXPECT_EQ(ToolBarIds(tirn::kToolBarObjects),
            (std::vector<int>{42771, 42772, 42780, 33023, 2002, 2205, 2101, 2102, 2103, 2107}));
  EXPECT_EQ(ToolBarIds(tirn::kToolBarPlayMode), (std::vector<int>{32847, 42849, 32848}));

  const std::map<std::string, int> keys = {
      {"Ctrl+I", 32948}, {"Ctrl+L", 32947}, {"Ctrl+S", 32945}, {"Ctrl+E", 32931},
      {"Ctrl+X", 57665}, {"Ctrl+P", 42960}, {"Ctrl+Q", 42956}, {"Ctrl+D", 32855},
      {"Ctrl+F", 136},   {"D", 32842},      {"A", 32843},      {"Alt+0", 32804},
      {"Alt+4", 59392},  {"Alt+5", 32965},  {"Alt+6", 42961},  {"Alt+7", 42962},
      {"Alt+8", 103},    {"Alt+9", 117},    {"Ctrl+Z", 57643}, {"Ctrl+Del", 42779},
  };
  const tirn::AcceleratorTable* table = tirn::TirnResources().FindAccelerators(tirn::kAcceleratorsMain);
  // The loop dereferences the table, so a missing one has to end the test here.
  ASSERT_NE(table, nullptr);
  std::map<std::string, int> bound;
  for (const tirn::Accelerator& entry : table->entries) {
    // Keyed by the key text: two commands on one key are reported, while two keys for the same
    // command would be allowed.
    EXPECT_TRUE(bound.emplace(entry.keys, entry.id).second) << entry.keys << " bound twice";
  }
  EXPECT_EQ(bound, keys);
}

// The text belongs to the menu item, not to the command: 32948 reads "Import Sequence" in menu
// 270, "Replace Sequence" in menu 287 and has a third text in the main menu. Each menu therefore
// has its own row, compared in order.
TEST(TirnResources, ExplorerContextMenusCarryTheMainFrameCommands) {
  struct Row {
    int menu;
    std::vector<IdText> commands;
  };
  const Row rows[] = {
      {130, {{57635, "Cu&t"}, {57634, "&Copy"}, {57637, "&Paste"}}},
      {296, {{32945, "Save"}, {32947, "Load"}, {32943, "Save As..."}}},
      {270, {{32948, "Import Sequence"}}},
      {287, {{32948, "Replace Sequence"}, {32836, "Track Features"}, {32926, "Select Golden and Key"}}},
      {290, {{42934, "Check"}, {32934, "Delete"}}},
      {292, {{32955, "Solve"}}},
      {293, {{32942, "New Primitive"}}},
  };
  for (const Row& row : rows) {
    // All rows share one check, so the trace is what names the menu that failed.
    SCOPED_TRACE(row.menu);
    EXPECT_EQ(MenuCommands(row.menu), row.commands);
  }
}

// Texts are compared to the letter, so a change of wording in the table has to be made here too.
// String ids are separate from command ids: 32968 is a message here and "Original Image Size" in
// the main menu. Only the listed ids are checked; further strings in the table do not fail the
// test.
TEST(TirnResources, StringTableHoldsTheProgramsTextsAsWritten) {
  // The lookups below are given nothing but an id, so the program's strings have to be registered
  // before the first of them.
  tirn::RegisterTirnStrings();
  const std::map<int, std::string> rows = {
      {101, "Standard"},
      {128, "TIRN\n\nTIRN\n\n\nTIRN.Document\nTIRN Document"},
      {32949, "Untitled"},
      {32962, "Importing failed!"},
      {32963, "Feature not tracked, cant solve camera!"},
      {32964, "Feature not tracked, cant link feature!"},
      {32965, "Sequence not imported, cant track feature!"},
      {32966, "Really stop the process?"},
      {32967, "Cant stop now, try again."},
      {32968, "Load image sequence first, please."},
      {32969, "Processing: Track Feature..."},
      {32970, "Processing: Select Golden Tracks and Key Frames..."},
      {32971, "Processing: Solve Camera..."},
      {32972, "No Processing"},
      {32975, "Roration"},
      {42851, "Untitled"},
      {42954, "Camera: Solved"},
  };
  for (const auto& [id, text] : rows) {
    SCOPED_TRACE(id);
    EXPECT_EQ(tirn::LoadResString(id), text);
  }
  // Ids the program uses but its table does not define come back empty.
  for (int id : {100, 59142}) {
    SCOPED_TRACE(id);
    // An empty result alone could also come from an entry whose text is empty; this check shows
    // that the id has no entry.
    EXPECT_FALSE(tirn::HasResString(id));
    EXPECT_EQ(tirn::LoadResString(id), "");
  }
}

}  // namespace
