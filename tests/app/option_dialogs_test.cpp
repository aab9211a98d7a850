// The option dialogs of the process dialog: what OK writes where, what Cancel and Preview leave
// alone, the range "All Frames" hands on, and the camera options with their printed lines.
#include <gtest/gtest.h>

#include <QSlider>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/pipeline_fixture.h"
#include "app/pipeline_option_dialogs.h"
#include "app/sift_preview.h"
#include "bundle/bundle_tunables.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "tracking/sift/sift_settings.h"

namespace {

using tirn::test::PipelineFixture;

// Nested modal dialogs are scripted here from the outside in: WithProcessDialog queues a callback
// for the process dialog, and that callback queues the answer for an option dialog before opening
// it. Results are copied to locals while the process dialog is alive, then checked along with the
// manager, the model, the SIFT settings and the bundle tunables, which outlive the dialogs. The
// high-RMSE threshold is one of those, so the destructor puts its old value back for later tests.
// The SiftPreview tests need no process dialog and check marks, placement and caption directly.
class OptionDialogsTest : public PipelineFixture {
 protected:
  ~OptionDialogsTest() override { tirn::BundleTunables().HighRMSEThreshold = saved_high_rmse_; }

  // Opens the process dialog, runs `inside` on it, and exits.
  void WithProcessDialog(const std::function<void(CTrackDlg&)>& inside) {
    // The callback must be in the queue before Execute, which runs the dialog to its end. Cancel
    // comes after `inside`, so whatever a nested option dialog wrote with OK is seen to survive
    // the cancelling of the process dialog.
    dialogs_.Queue([inside](tirn::Dialog& dialog) {
      inside(dynamic_cast<CTrackDlg&>(dialog));
      dialog.ClickCancel();
    });
    ASSERT_TRUE(frame()->Execute(tirn::kIdQuickTrack));
  }

  // A failed ASSERT here leaves only this helper, not the calling callback, so a missing control
  // is reported by its id and the script goes on to close its dialog.
  static void Type(tirn::Dialog& dialog, int id, const char* text) {
    auto* edit = tirn::controls::FindControl<QLineEdit>(&dialog, id);
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(QString::fromUtf8(text));
  }

  static FeatureTrackingManager& Manager() { return *FeatureTrackingManager::Instance(); }

  // Read while the fixture is being constructed, before a test body can change the threshold.
  double saved_high_rmse_ = tirn::BundleTunables().HighRMSEThreshold.load();
};

TEST_F(OptionDialogsTest, FeatureOptionsOkWritesTheManagerAndHandsTheRangeOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  int start = 0, end = 0, min_length = 0;
  std::string printed;
  WithProcessDialog([&](CTrackDlg& process) {
    // 17 is set before the option dialog opens and 12 is typed later, so the two directions can be
    // told apart: 17 must arrive in the dialog and 12 must come back.
    process.min_track_length = 17;
    int length_shown = 0;
    // Queued from within the process dialog's own callback, so this answer meets the dialog that
    // OnFeatureOptions opens next.
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      auto& options = dynamic_cast<CFeatureTrackingDialog&>(dialog);
      QCoreApplication::processEvents();  // the radio groups settle after opening
      length_shown = options.min_track_length;
      options.OnSelectedFrames();
      Type(dialog, CFeatureTrackingDialog::kIdStart, "3");
      Type(dialog, CFeatureTrackingDialog::kIdEnd, "8");
      Type(dialog, CFeatureTrackingDialog::kIdMinTrackLength, "12");
      Type(dialog, CFeatureTrackingDialog::kIdQuality, "55");
      Type(dialog, CFeatureTrackingDialog::kIdMaxFeatureCount, "500");
      Type(dialog, CFeatureTrackingDialog::kIdMinDistance, "7");
      Type(dialog, CFeatureTrackingDialog::kIdPresmoothSigma, "2.5");
      Type(dialog, CFeatureTrackingDialog::kIdStartOctaveSigma, "1.75");
      tirn::controls::FindControl<CButtonEx>(&dialog, CFeatureTrackingDialog::kIdSift)->SetCheck(1);
      tirn::controls::FindControl<CButtonEx>(&dialog, CFeatureTrackingDialog::kIdMaskInside)
          ->SetCheck(1);
      QCoreApplication::processEvents();  // the radio groups settle
      dialog.ClickOk();
    });
    printed = tirn::test::CaptureStdout([&] { process.OnFeatureOptions(); });
    EXPECT_EQ(length_shown, 17) << "the dialog opens with the process dialog's length";
    // The process dialog is at hand only inside this callback, so its fields are copied out for
    // the checks below.
    start = process.start_frame;
    end = process.end_frame;
    min_length = process.min_track_length;
  });
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 8);
  EXPECT_EQ(min_length, 12);
  EXPECT_NE(printed.find("m_iStart:3, m_iEnd:8\n"), std::string::npos) << printed;
  EXPECT_EQ(Manager().mode, 0);
  // Choosing SIFT has to change two places: the manager's mode and the tracker the model points
  // to. A mode change alone would leave the model on another tracker.
  EXPECT_EQ(Model().tracker, Manager().GetActiveTracker()) << "SIFT is the model's tracker now";
  EXPECT_EQ(Manager().maskMode, 1);
  EXPECT_EQ(Manager().quality, 55);
  EXPECT_EQ(Manager().maxFeatureCount, 500);
  EXPECT_EQ(Manager().minFeatureDistance, 7);
  EXPECT_FLOAT_EQ(Manager().presmoothSigma, 2.5f);
  EXPECT_FLOAT_EQ(Manager().startOctaveSigma, 1.75f);
  // The presmooth sigma is checked twice because the manager and the SIFT settings each hold a
  // copy; 2.5 in the manager alone would not show that OK also applied it.
  EXPECT_FLOAT_EQ(SiftSettings().presmoothsigma, 2.5f) << "the settings reached the detector";
}

TEST_F(OptionDialogsTest, AllFramesHandsTheWholeSequenceOnWhateverTheBoxesHold) {
  ASSERT_NO_FATAL_FAILURE(Start());
  int start = 0, end = 0;
  std::string printed;
  WithProcessDialog([&](CTrackDlg& process) {
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      auto& options = dynamic_cast<CFeatureTrackingDialog&>(dialog);
      options.OnSelectedFrames();
      Type(dialog, CFeatureTrackingDialog::kIdStart, "4");
      Type(dialog, CFeatureTrackingDialog::kIdEnd, "9");
      // All Frames is chosen last, with 4 and 9 already in the boxes. The range handed on is then
      // -1 to -1, the mark for the whole sequence, and not the typed numbers.
      options.OnAllFrames();
      dialog.ClickOk();
    });
    printed = tirn::test::CaptureStdout([&] { process.OnFeatureOptions(); });
    start = process.start_frame;
    end = process.end_frame;
  });
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  EXPECT_NE(printed.find("m_iStart:-1, m_iEnd:-1\n"), std::string::npos);
}

TEST_F(OptionDialogsTest, CancelAndPreviewLeaveTheManagerAsItWas) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const int quality = Manager().quality;
  WithProcessDialog([&](CTrackDlg& process) {
    // Cancel after moving the slider: the quality edit followed it, the manager did not.
    QString quality_shown;
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      auto& options = dynamic_cast<CFeatureTrackingDialog&>(dialog);
      // Setting the slider from code must update the quality edit at once, as the text is read on
      // the next statement with no event processing between.
      options.slider()->setValue(20);
      quality_shown = tirn::controls::FindControl<QLineEdit>(
                          &dialog, CFeatureTrackingDialog::kIdQuality)->text();
      dialog.ClickCancel();
    });
    process.OnFeatureOptions();
    EXPECT_EQ(quality_shown, "20");
    EXPECT_EQ(Manager().quality, quality);

    // Preview without a sequence draws nothing and keeps the manager's settings.
    int count = -1;
    // The starting values, -1 and true, differ from the expected 0 and false, so the checks also
    // fail if the callback never ran.
    bool picture = true;
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      auto& options = dynamic_cast<CFeatureTrackingDialog&>(dialog);
      Type(dialog, CFeatureTrackingDialog::kIdQuality, "5");
      options.OnPreview();
      count = options.preview()->feature_count();
      picture = options.preview()->picture().IsValid();
      dialog.ClickCancel();
    });
    process.OnFeatureOptions();
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(picture);
    EXPECT_EQ(Manager().quality, quality);
  });
}

TEST_F(OptionDialogsTest, PreviewMarksFrameZeroWithTheDialogsSettingsOnly) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // With first frame 0, last frame 3 and step 1 the preview has a picture to work on, unlike in
  // the test before. This must be set up before the dialog opens, because opening it already draws
  // a preview.
  ASSERT_TRUE(Model().SetupImageSequence({TruckFirstFrame(), 0, 3, 1}));
  Manager().SetMode(0);  // the preview runs the SIFT detector with the SIFT settings applied
  Manager().ApplyParameters();
  const int quality = Manager().quality;
  // Both the manager's quality and the detector's threshold are noted, since a preview that runs
  // with the dialog's quality could leave its mark on either. They are compared again after
  // Cancel.
  const float threshold = SiftSettings().dogThreshold;
  int fine_count = 0, coarse_count = 0;
  QString caption;
  WithProcessDialog([&](CTrackDlg& process) {
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      auto& options = dynamic_cast<CFeatureTrackingDialog&>(dialog);
      // Opening drew the preview with the manager's own settings.
      fine_count = options.preview()->feature_count();
      // Lowering the quality in the box does not redraw by itself in this script; OnPreview is
      // called to run the detection again, and the second count is read after it.
      Type(dialog, CFeatureTrackingDialog::kIdQuality, "0");
      options.OnPreview();
      coarse_count = options.preview()->feature_count();
      caption = options.preview()->Caption();
      EXPECT_TRUE(options.preview()->grab().save(QStringLiteral("sift-preview.png")));
      dialog.ClickCancel();
    });
    process.OnFeatureOptions();
  });
  EXPECT_GT(fine_count, 0);
  EXPECT_LT(coarse_count, fine_count) << "quality 0 keeps only the strongest keys";
  // The caption is built from the second count, so a caption left over from the opening preview
  // would fail here as long as the two counts differ, which the check above demands.
  EXPECT_EQ(caption, QString::asprintf("%d Features", coarse_count));
  EXPECT_EQ(Manager().quality, quality);
  EXPECT_FLOAT_EQ(SiftSettings().dogThreshold, threshold);
}

TEST_F(OptionDialogsTest, CameraOptionsWriteTheModelPrintTheirLinesAndKeepTheThresholdLocal) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string printed;
  double threshold = 0.0;
  WithProcessDialog([&](CTrackDlg& process) {
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      using D = CTrackCameraDialog;
      auto* optimize = tirn::controls::FindControl<CButtonEx>(&dialog, D::kIdOptimizeInitialFrames);
      // The flag is seen as 1 before it is cleared, so the false found in the model afterwards is
      // a real change made by OK. The two boxes set below go the other way.
      EXPECT_EQ(optimize->GetCheck(), 1) << "the model's flag";
      optimize->SetCheck(0);
      tirn::controls::FindControl<CButtonEx>(&dialog, D::kIdSmoothness)->SetCheck(1);
      tirn::controls::FindControl<CButtonEx>(&dialog, D::kIdFullBundleAdjust)->SetCheck(1);
      Type(dialog, D::kIdSmoothnessWeight, "0.25");
      Type(dialog, D::kIdManualTrackWeight, "12.5");
      Type(dialog, D::kIdIterations, "4");
      Type(dialog, D::kIdOutlierThreshold, "3.5");
      Type(dialog, D::kIdHighRmseThreshold, "2.75");
      dialog.ClickOk();
    });
    printed = tirn::test::CaptureStdout([&] { process.OnCameraOptions(); });
    threshold = process.outlier_threshold;
  });
  // The whole output is compared, so the order of the lines counts and an extra line fails.
  // Weights are printed with six decimals, 0.25 as 0.250000, and neither threshold is printed.
  EXPECT_EQ(printed,
            "optimize initial frames:0\nsmoothness constraint:1\nsmoothness weight:0.250000\n"
            "ManualTrack weight:12.500000\nFull Adjustment:1\nFull Adjust Iter:4\n");
  EXPECT_FALSE(Model().optimize_initial_frames);
  EXPECT_TRUE(Model().smoothness_constraint);
  EXPECT_TRUE(Model().full_adjustment);
  EXPECT_DOUBLE_EQ(Model().smoothness_weight, 0.25);
  EXPECT_DOUBLE_EQ(Model().manual_track_weight, 12.5);
  EXPECT_EQ(Model().full_adjust_iterations, 4);
  EXPECT_DOUBLE_EQ(threshold, 3.5);
  // The two thresholds go to different places: 2.75 reaches the shared bundle tunables, while 3.5
  // stays in the process dialog's own field.
  EXPECT_DOUBLE_EQ(tirn::BundleTunables().HighRMSEThreshold.load(), 2.75);

  // The outlier threshold lived in that dialog only.
  double fresh = 0.0;
  // A second process dialog is opened with no option dialog inside it, which shows the value a new
  // one starts with: 6.0 and not the 3.5 entered before.
  WithProcessDialog([&](CTrackDlg& process) { fresh = process.outlier_threshold; });
  EXPECT_DOUBLE_EQ(fresh, 6.0);
}

// A key's coordinates are cut to whole pixels and its row is flipped, because stored rows count
// from the bottom. In a picture 100 high, y 0.2 becomes row 99 - 0 = 99 and y 50 becomes row 99 -
// 50 = 49. Each arm reaches two pixels from the centre, so column 3 gives columns 1 to 5.
TEST(SiftPreview, MarksAreCrossesInThePictureClippedAtItsEdges) {
  tirn::Picture picture(10, 100);
  CSiftPreview::MarkFeatures(picture, {{3.4f, 0.2f}, {0.2f, 50.0f}});
  const tirn::PictureColor green{0, 255, 0, 0};
  const tirn::PictureColor black{0, 0, 0, 0};
  // The key near the top: column 3, stored row 99, the picture's top row.
  for (int x = 1; x <= 5; ++x) EXPECT_EQ(picture.GetPixelColor(x, 99), green) << x;
  for (int y = 97; y <= 99; ++y) EXPECT_EQ(picture.GetPixelColor(3, y), green) << y;
  // The pixels just past the arms must stay black, which fixes the arm length at two: columns 0
  // and 6 lie three away from column 3, and row 96 lies three below row 99.
  EXPECT_EQ(picture.GetPixelColor(0, 99), black);
  EXPECT_EQ(picture.GetPixelColor(6, 99), black);
  EXPECT_EQ(picture.GetPixelColor(3, 96), black);
  // The key at the left edge (column 0, stored row 49): the arm left of it is clipped.
  for (int x = 0; x <= 2; ++x) EXPECT_EQ(picture.GetPixelColor(x, 49), green) << x;
  for (int y = 47; y <= 51; ++y) EXPECT_EQ(picture.GetPixelColor(0, y), green) << y;
  EXPECT_EQ(picture.GetPixelColor(3, 49), black);
}

// One scale serves both sides. For 640 x 480 in a 320 square it is 320 / 640 = 0.5, which gives
// 320 x 240 and leaves (320 - 240) / 2 = 40 above and below. A picture with no width gives an
// empty rectangle instead of a division by zero.
TEST(SiftPreview, ThePictureFillsTheLongerSideAndIsCentredAcrossTheOther) {
  struct Row {
    int width, height;
    QRect drawn;
  };
  const QRect client(0, 0, 320, 320);
  const Row rows[] = {{640, 480, QRect(0, 40, 320, 240)},
                      {480, 640, QRect(40, 0, 240, 320)},
                      {320, 320, QRect(0, 0, 320, 320)},
                      {0, 480, QRect()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    EXPECT_EQ(CSiftPreview::FitRect(client, row.width, row.height), row.drawn);
  }
}

TEST(SiftPreview, BeforeAnyDetectionOnlyTheCountZeroShowsOnTheFace) {
  // This test has no fixture to start the application, and Qt needs one before the first widget is
  // made.
  tirn::test::GuiApplication();
  CSiftPreview preview;
  preview.resize(200, 120);
  EXPECT_EQ(preview.Caption(), "0 Features");
  const QImage shot = preview.grab().toImage();
  EXPECT_EQ(shot.pixelColor(100, 100), tirn::controls::ButtonFaceColor());
  bool dark_text = false;
  for (int y = 0; y < 20 && !dark_text; ++y) {
    // The search covers the top 20 rows and accepts a brightness under 60, not pure black, since
    // smoothed letters may have no fully black pixel. It stops at the first hit.
    for (int x = 0; x < 200 && !dark_text; ++x) dark_text = shot.pixelColor(x, y).value() < 60;
  }
  EXPECT_TRUE(dark_text) << "the caption is drawn in black at the top";
}

}  // namespace
