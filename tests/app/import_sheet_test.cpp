// The import sheet: counting the numbered pictures, the range and step rules, the motion type,
// the sheet's own buttons, and Save Project on a project never saved.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QDialogButtonBox>
#include <cstdio>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/controls/combo_ex.h"
#include "app/controls/tab_controls.h"
#include "app/pipeline_fixture.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"

namespace {

using tirn::test::PipelineFixture;

// Drives the import sheet through the frame's own command, with the answers prepared in advance.
// Execute runs the sheet as a modal dialog, so a test first queues the file the browse step will
// receive and a callback that works the sheet, and calls Execute last. The callback copies what it
// needs into locals, because the checks after Execute run when the sheet has closed. Tests that
// just count pictures use empty numbered files, while those that really import use the kit's truck
// frames.
class ImportSheetTest : public PipelineFixture {
 protected:
  // Empty files img0007.png ... img0123.png (the count looks only at the names).
  std::string MakeNumberedFiles(int first, int last, int missing = -1) {
    for (int n = first; n <= last; ++n) {
      // Leaves one number out to make a gap; the default of -1 matches no file number.
      if (n == missing) continue;
      char name[32];
      // Four digits with leading zeros, so 7 becomes img0007.png.
      std::snprintf(name, sizeof(name), "img%04d.png", n);
      tirn::test::WriteFileBytes(dir_.File(name), "");
    }
    char name[32];
    std::snprintf(name, sizeof(name), "img%04d.png", first);
    return dir_.File(name);
  }

  // Opens the sheet, browses to `first_image`, lets `edit` change the page and confirms.
  void ImportWith(const std::string& first_image, const std::function<void(CGeneralPage&)>& edit) {
    prompts_.QueueFile(tirn::FileAnswer{first_image, true});
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      // The cast to a reference throws if some other dialog opens, so the callback cannot work on
      // the wrong one.
      auto& sheet = dynamic_cast<CImportSeqSheet&>(dialog);
      sheet.page().OnBrowse();
      edit(sheet.page());
      // Copies the fields the callback changed into the controls, so that OK finds both in
      // agreement.
      sheet.page().UpdateData(false);
      sheet.ClickOk();
    });
    ASSERT_TRUE(frame()->Execute(tirn::kIdImportSequence));
  }

  tirn::test::ScratchDir dir_{"tirn-import-sheet"};
};

TEST_F(ImportSheetTest, BrowsingCountsTheUnbrokenRunFromTheChosenPicture) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Numbers 7 to 123 make 123 - 7 + 1 = 117 pictures. The page counts frames from the chosen
  // picture and not by file number, so the range below is 0 to 116.
  const std::string first = MakeNumberedFiles(7, 123);
  int count = 0, start = -1, end = -1;
  std::string first_name, last_name;
  prompts_.QueueFile(tirn::FileAnswer{first, true});
  // The capture encloses the whole command because the line is printed while the sheet is open.
  const std::string printed = tirn::test::CaptureStdout([&] {
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      CGeneralPage& page = dynamic_cast<CImportSeqSheet&>(dialog).page();
      page.OnBrowse();
      count = page.file_count;
      start = page.start_frame;
      end = page.end_frame;
      first_name = page.first_frame_name;
      last_name = page.last_frame_name;
      dialog.ClickCancel();
    });
    // A failed ASSERT leaves just this lambda; the checks after the capture still run.
    ASSERT_TRUE(frame()->Execute(tirn::kIdImportSequence));
  });
  EXPECT_EQ(count, 117);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 116);
  EXPECT_EQ(first_name, first);
  EXPECT_EQ(last_name, dir_.File("img0123.png"));
  EXPECT_EQ(printed, "Sequence Loaded.\n");
  const tirn::FileRequest asked = prompts_.FileRequests().back();
  EXPECT_EQ(asked.title, "Import Image Sequence...");
  EXPECT_FALSE(asked.save);
  EXPECT_EQ(Model().GetFrameCount(), 0) << "cancelled: nothing imported";

  // A gap ends the run.
  std::filesystem::remove(dir_.File("img0050.png"));
  // With 50 gone the run is 7 to 49, which is 43 pictures. A first picture that does not exist
  // counts as none.
  EXPECT_EQ(CGeneralPage::CountSequenceImages(first, nullptr), 43);
  EXPECT_EQ(CGeneralPage::CountSequenceImages(dir_.File("none0001.png"), nullptr), 0);
}

TEST_F(ImportSheetTest, TheRangeAndStepMustGiveTwoFramesOrMore) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string first = TruckFirstFrame();
  struct Row {
    int start, end, step;
    int frames;  // 0: refused
    const char* message;
  };
  // The count is (end - start) / step + 1 in whole numbers: 0 to 9 by 4 gives 9 / 4 + 1 = 3. The
  // range 5 to 5 gives a single frame and is refused, and so are steps of zero or less.
  const Row rows[] = {
      {5, 5, 1, 0, "Please choose a sequence of at least two frames."},
      {0, 1, 1, 2, nullptr},
      {0, 9, 4, 3, nullptr},  // frames 0, 4, 8
      {0, 9, 0, 0, "Please choose a step of 1 or more."},
      {0, 9, -2, 0, "Please choose a step of 1 or more."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.start) + ".." + std::to_string(row.end) + " step " +
                 std::to_string(row.step));
    // Empties the model, so frames imported by the row before cannot satisfy this row's count.
    ASSERT_TRUE(Model().Clear());
    // Messages pile up over the rows, so a refusal is seen as one more than before.
    const size_t messages = prompts_.Messages().size();
    // Neither 0 nor 1, so a callback that never ran is not taken for a result.
    int valid = -1;
    prompts_.QueueFile(tirn::FileAnswer{first, true});
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      auto& sheet = dynamic_cast<CImportSeqSheet&>(dialog);
      sheet.page().OnBrowse();
      sheet.page().start_frame = row.start;
      sheet.page().end_frame = row.end;
      sheet.page().step = row.step;
      sheet.page().UpdateData(false);
      sheet.ClickOk();
      EXPECT_TRUE(sheet.ended()) << "the sheet closes with OK either way";
      // Read here, because the page belongs to the sheet and the checks come after it has closed.
      valid = sheet.page().valid;
    });
    ASSERT_TRUE(frame()->Execute(tirn::kIdImportSequence));
    if (row.frames == 0) {
      EXPECT_EQ(valid, 0);
      ASSERT_EQ(prompts_.Messages().size(), messages + 1);
      EXPECT_EQ(prompts_.Messages().back().text, row.message);
      EXPECT_EQ(Model().GetFrameCount(), 0);
    } else {
      EXPECT_EQ(valid, 1);
      EXPECT_EQ(prompts_.Messages().size(), messages);
      EXPECT_EQ(Model().GetFrameCount(), row.frames);
      EXPECT_EQ(play()->GetFrameCount(), row.frames);
    }
  }
}

TEST_F(ImportSheetTest, LeavingAnEditClampsTheRangeToThePictures) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Twelve pictures, so the last valid frame is 11.
  const std::string first = MakeNumberedFiles(0, 11);
  struct Seen {
    int end_after_end_edit, start_after_start_edit;
    std::string last_name;
  } seen{};
  prompts_.QueueFile(tirn::FileAnswer{first, true});
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    CGeneralPage& page = dynamic_cast<CImportSeqSheet&>(dialog).page();
    page.OnBrowse();
    auto* end = tirn::controls::FindControl<QLineEdit>(&page, CGeneralPage::kIdEnd);
    auto* start = tirn::controls::FindControl<QLineEdit>(&page, CGeneralPage::kIdStart);
    end->setText("500");
    // QLineEdit does not send editingFinished for setText; it has to be emitted for the page to
    // take the value.
    emit end->editingFinished();
    seen.end_after_end_edit = page.end_frame;
    seen.last_name = page.last_frame_name;
    end->setText("6");
    emit end->editingFinished();
    // The end is 6 by now, so a start of 9 is cut to the current end and not to the last picture,
    // 11.
    start->setText("9");
    emit start->editingFinished();
    seen.start_after_start_edit = page.start_frame;
    EXPECT_EQ(start->text(), "6") << "the edit shows the clamped value";
    dialog.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdImportSequence));
  EXPECT_EQ(seen.end_after_end_edit, 11);
  EXPECT_EQ(seen.last_name, dir_.File("img0011.png"));
  EXPECT_EQ(seen.start_after_start_edit, 6) << "a start past the end becomes the end";
}

TEST_F(ImportSheetTest, TheMotionTypeChangesAtOnceAndStaysAfterCancel) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Model().motion_type, FREE_MOVE);
  int shown = -1;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    CGeneralPage& page = dynamic_cast<CImportSeqSheet&>(dialog).page();
    shown = page.motion_type_box()->currentIndex();
    page.motion_type_box()->setCurrentIndex(0);
    // setCurrentIndex does not send activated, which Qt keeps for a choice by the user, so the
    // signal is emitted by hand.
    emit page.motion_type_box()->activated(0);
    dialog.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdImportSequence));
  EXPECT_EQ(shown, 1) << "the page shows the model's motion type, FreeMove";
  // Cancel does not undo the choice: the model took it when it was made.
  EXPECT_EQ(Model().motion_type, ROTATION_ONLY);
}

TEST_F(ImportSheetTest, TheSheetHasItsOwnTabStripAndButtonsAndShowsTheImportedRange) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(ImportWith(TruckFirstFrame(), [](CGeneralPage& page) {
    page.start_frame = 2;
    page.end_frame = 30;
    page.step = 2;
  }));
  // Frames 2 to 30 by 2 make 28 / 2 + 1 = 15.
  ASSERT_EQ(Model().GetFrameCount(), 15);
  struct {
    std::string title, path;
    int start = -1, end = -1, step = -1;
    QString ok, cancel;
    QRect ok_place, cancel_place, client;
    bool tab_strip = false, box_hidden = false;
  } seen;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& sheet = dynamic_cast<CImportSeqSheet&>(dialog);
    sheet.show();
    // Fixes the client size and lets the resize be handled before the places are read. At 600 by
    // 500, OK starts at x 400 and Cancel at 500, both 25 pixels above the bottom.
    sheet.resize(600, 500);
    QCoreApplication::processEvents();
    seen.title = sheet.windowTitle().toStdString();
    seen.path = sheet.page().sequence_path;
    seen.start = sheet.page().start_frame;
    seen.end = sheet.page().end_frame;
    seen.step = sheet.page().step;
    seen.ok = sheet.ok_button()->text();
    seen.cancel = sheet.cancel_button()->text();
    seen.ok_place = sheet.ok_button()->geometry();
    seen.cancel_place = sheet.cancel_button()->geometry();
    seen.client = sheet.rect();
    seen.tab_strip = sheet.tab_bar() == sheet.tab_control() && sheet.tab_control() != nullptr;
    // isHidden tells that the standard button box itself was hidden, whatever the state of its
    // parents.
    seen.box_hidden = sheet.buttons()->isHidden();
    EXPECT_TRUE(sheet.grab().save(QStringLiteral("import-sheet.png")));
    // Pressing the sheet's own button, where other tests call ClickCancel, shows that it is
    // connected: the command could not return otherwise.
    sheet.cancel_button()->click();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdImportSequence));
  EXPECT_EQ(seen.title, "Import Image Sequence");
  EXPECT_EQ(seen.path, TruckFirstFrame());
  EXPECT_EQ(seen.start, 2);
  EXPECT_EQ(seen.end, 30);
  EXPECT_EQ(seen.step, 2);
  EXPECT_EQ(seen.ok, "OK");
  EXPECT_EQ(seen.cancel, "Cancel");
  EXPECT_EQ(seen.ok_place.left(), seen.client.width() - 200);
  EXPECT_EQ(seen.cancel_place.left(), seen.client.width() - 100);
  EXPECT_EQ(seen.ok_place.top(), seen.client.height() - 25);
  EXPECT_TRUE(seen.tab_strip);
  EXPECT_TRUE(seen.box_hidden);
  EXPECT_EQ(Model().GetFrameCount(), 15) << "Cancel keeps the imported sequence";
}

TEST_F(ImportSheetTest, SaveProjectOnANeverSavedProjectAsksForTheName) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Sets the sequence directly with first picture, start, end and step, which leaves a project
  // that has frames but no file.
  ASSERT_TRUE(Model().SetupImageSequence({TruckFirstFrame(), 0, 4, 1}));
  const std::string path = dir_.File("first.tirb");
  // The extension picks the format, and the file's first bytes are checked for the binary header
  // below.
  tirn::FileAnswer answer{path, false};
  prompts_.QueueFile(answer);
  ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProject));
  ASSERT_EQ(prompts_.FileRequests().size(), 1u);
  const tirn::FileRequest asked = prompts_.FileRequests().front();
  EXPECT_TRUE(asked.save);
  EXPECT_EQ(asked.title, "Save Project");
  EXPECT_EQ(asked.filter,
            "TIR Project(*.tir)|*.tir|TIR Binary Project(*.tirb)|*.tirb|All Files(*.*)|*.*||");
  EXPECT_TRUE(asked.offer_feature_descriptor);
  EXPECT_EQ(frame()->windowTitle(), "first.tirb");
  EXPECT_FALSE(Model().save_descriptors) << "the box's state is the model's save flag";
  // rfind with position 0 can match just at the start, so 0 means the file begins with this text.
  EXPECT_EQ(tirn::test::ReadFileBytes(path).rfind("#camera track binary project file", 0), 0u);
}

}  // namespace
