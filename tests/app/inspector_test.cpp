// The object inspector in the running application on the kit's truck project: which pages the
// sheet holds before and after a load, the current-frame message, the values each page shows
// against the model, the camera settings the user types and the next solve uses, the key-frame
// lists, the 3D page's transforms, and the bar's scrolling. Pictures of each page are written
// into the test's working folder (inspector-*.png).
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/camera_page.h"
#include "app/controls/button_controls.h"
#include "app/controls/combo_ex.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/controls/list_box_ex.h"
#include "app/controls/scroll_helper.h"
#include "app/controls/tab_controls.h"
#include "app/explorer_bars.h"
#include "app/controls/image_controls.h"
#include "app/imageseq_page.h"
#include "app/inspector_sheet.h"
#include "app/manual_track_page.h"
#include "app/pipeline_fixture.h"
#include "app/project_pages.h"
#include "app/scene_page.h"
#include "base/math_types.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "platform/model_gate.h"
#include "platform/private_messages.h"
#include "views/explorer_protocol.h"
#include "views/tirn_view.h"
#include "views/virtual_object.h"
#include "support/pinhole_camera.h"

namespace {

using tirn::test::PipelineFixture;

// Feeds the object inspector the private messages the rest of the program would send and compares
// the text in its boxes with the model, then types into the boxes and checks the model. A message
// carries its kind, a wparam and either a tree record or a frame number; in these tests wparam 2
// adds an item, 0 selects it and 1 removes it. StartWithTruck loads the project whose cameras and
// tracks most tests read. Tests on a nested sheet make its page active before using it, and
// numbers are compared as the text a page would show.
class InspectorTest : public PipelineFixture {
 protected:
  // The folder is taken before the application starts, so the pictures land where the test began
  // even if the working folder changes later.
  InspectorTest() : picture_folder_(std::filesystem::current_path()) {}

  CPropertySheetXPWnd& Sheet() { return *frame()->property_bar()->GetPropertySheet(); }
  std::vector<std::string> TabTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < Sheet().tab_control()->count(); ++i) {
      texts.push_back(Sheet().tab_control()->tabText(i).toStdString());
    }
    return texts;
  }
  // Gives an empty string when no page is active, so a comparison fails where a null page would
  // crash.
  std::string ActiveCaption() {
    tirn::PropertyPage* page = Sheet().GetActivePage();
    return page ? page->caption().toStdString() : std::string();
  }
  // The marker separates a missing control from a box that is there but empty, which several tests
  // expect.
  static std::string Text(QWidget* page, int id) {
    auto* box = tirn::controls::FindControl<QLineEdit>(page, id);
    return box ? box->text().toStdString() : std::string("<no box>");
  }
  // atof gives 0 for text it cannot read, so a missing or empty box also counts as 0 here.
  static double Number(QWidget* page, int id) { return std::atof(Text(page, id).c_str()); }
  // The value passes through float on purpose, since the digits must match text made from a float:
  // 1234.56789 becomes "1234.567871".
  static std::string Fixed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<float>(value));
    return text;
  }
  // The record travels as a plain pointer in the last argument. The callers keep it on the stack
  // and check the result right after the call.
  void Send(uint32_t message, uintptr_t wparam, const ProjectTreeItem* record) {
    tirn::SendPrivateMessage(&Sheet(), message, wparam, reinterpret_cast<intptr_t>(record));
  }
  // For this message the last argument is the frame number itself and not a pointer.
  void SendFrame(int frame, uintptr_t wparam = 0) {
    tirn::SendPrivateMessage(&Sheet(), tirn::kMsgInspectorFrame, wparam, frame);
  }
  void StartWithTruck() {
    ASSERT_NO_FATAL_FAILURE(StartSmall());
    ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), false));
    QCoreApplication::processEvents();
  }
  // The whole bar is captured, so the page wanted must already be the active one.
  void Picture(QWidget* page, const char* name) {
    frame()->property_bar()->raise();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame()->property_bar()->grab().save(
        QString::fromStdString((picture_folder_ / name).string())));
  }

  std::filesystem::path picture_folder_;
};

TEST_F(InspectorTest, PagesJoinTheSheetWithTheFirstItemOfTheirKind) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  EXPECT_EQ(TabTexts(), std::vector<std::string>{"Project"});
  EXPECT_EQ(Text(Sheet().project_page(), CProjectPage::kIdLabel), "Untitled");
  EXPECT_EQ(Text(Sheet().project_page(), CProjectPage::kIdFile), "Not saved");
  Picture(Sheet().project_page(), "inspector-start.png");

  // A selection of a page that is not in the sheet yet changes nothing.
  ProjectTreeItem camera{nullptr, static_cast<int>(tirn::kMsgCameraItem), 0, 0, "Camera0"};
  // No camera item has been added yet, so selecting one finds no page to show.
  Send(tirn::kMsgCameraItem, 0, &camera);
  EXPECT_EQ(ActiveCaption(), "Project");
  EXPECT_EQ(TabTexts().size(), 1u);

  ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), false));
  EXPECT_EQ(TabTexts(), (std::vector<std::string>{"Project", "Sequence", "Track", "Camera"}))
      << "no manual tracks in the project, so no manual-track page";
  // The load reports the camera last, and that leaves its page active.
  EXPECT_EQ(ActiveCaption(), "Camera");
  EXPECT_EQ(Sheet().camera_page()->label, "Camera0");

  // The project page after the load.
  ProjectTreeItem project{nullptr, static_cast<int>(tirn::kMsgProjectItem), 0, 0, "truth"};
  Send(tirn::kMsgProjectItem, 0, &project);
  EXPECT_EQ(ActiveCaption(), "Project");
  EXPECT_EQ(Text(Sheet().project_page(), CProjectPage::kIdLabel), "truth");
  EXPECT_EQ(Text(Sheet().project_page(), CProjectPage::kIdFile), Model().project_path);
  EXPECT_EQ(Sheet().project_page()->sequence_state, "Sequence: Imported");
  EXPECT_EQ(Sheet().project_page()->tracks_state, "Tracks: Tracked");
  EXPECT_EQ(Sheet().project_page()->camera_state, "Camera: Solved");
  Picture(Sheet().project_page(), "inspector-project.png");

  // Messages of unknown kinds and wParams do nothing.
  Send(0x9F5, 2, &camera);
  // A known kind with an unknown wparam must be ignored just like an unknown kind.
  Send(tirn::kMsgCameraItem, 7, &camera);
  EXPECT_EQ(TabTexts().size(), 4u);
  EXPECT_EQ(ActiveCaption(), "Project");
}

TEST_F(InspectorTest, CurrentFrameReachesTheFramePagesOnlyWithWParamZero) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  SendFrame(7);
  EXPECT_EQ(Sheet().track_page()->current_frame, 7);
  EXPECT_EQ(Sheet().camera_page()->current_frame, 7);
  // The project has no manual tracks, so this page is not in the sheet, but it still follows the
  // frame.
  EXPECT_EQ(Sheet().manual_track_page()->current_frame, 7);
  SendFrame(12, 1);
  EXPECT_EQ(Sheet().track_page()->current_frame, 7);
  EXPECT_EQ(Sheet().camera_page()->current_frame, 7);
  EXPECT_EQ(Sheet().current_frame(), 7);
  // The active camera page follows the frame.
  ASSERT_EQ(ActiveCaption(), "Camera");
  SendFrame(30);
  // The focal length shown is the size of K(0, 0), without its sign, times the frame's focal
  // scale.
  EXPECT_EQ(Text(Sheet().camera_page(), CCameraPage::kIdFocal),
            Fixed(std::fabs(Model().frames[30]->K(0, 0)) * Model().frames[30]->focal_scale));
}

TEST_F(InspectorTest, CameraPageShowsTheSolvedCameraOfTheCurrentFrame) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  CCameraPage& page = *Sheet().camera_page();
  ASSERT_EQ(Sheet().GetActivePage(), &page);
  for (int frame : {0, 17, 39}) {
    SendFrame(frame);
    const VideoFrame& solved = *Model().frames[frame];
    // The three angles rebuild the camera-to-world rotation through Eigen's own rotations.
    const double x = Number(&page, CCameraPage::kIdRotationX);
    const double y = Number(&page, CCameraPage::kIdRotationY);
    const double z = Number(&page, CCameraPage::kIdRotationZ);
    // The multiplication order matters: X is applied first, then Y, then Z. Another order would
    // give another rotation from the same three angles.
    const Eigen::Matrix3d rebuilt = (Eigen::AngleAxisd(z, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(y, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(x, Eigen::Vector3d::UnitX()))
                                        .toRotationMatrix();
    // The boxes show six decimals of a float, so the comparison allows for the digits lost in the
    // text.
    EXPECT_LT((rebuilt - solved.GetInverseRotation()).cwiseAbs().maxCoeff(), 1e-5) << frame;
    const Eigen::Vector3d centre = solved.GetCameraCenter();
    for (int i = 0; i < 3; ++i) {
      // Relies on the ids of the three translation boxes being consecutive, in the order X, Y, Z.
      EXPECT_NEAR(Number(&page, CCameraPage::kIdTranslationX + i), centre[i], 1e-5) << frame;
    }
    EXPECT_NEAR(Number(&page, CCameraPage::kIdFocal),
                std::fabs(solved.K(0, 0)) * solved.focal_scale, 1e-3);
  }
  // Degrees: the radian box cleared by the user.
  const double y_radians =
      tirn::EulerZYXFromRotation(Model().frames[39]->GetInverseRotation())[1];
  // The box starts ticked, so one click turns radians off and the page rewrites its angles in
  // degrees.
  QTest::mouseClick(page.radian_box(), Qt::LeftButton);
  EXPECT_EQ(page.radian, 0);
  // The text is compared digit by digit, so the factor uses the short constant 3.1415926 and not a
  // fuller pi.
  EXPECT_EQ(Text(&page, CCameraPage::kIdRotationY), Fixed(y_radians * 180.0 / 3.1415926));
  Picture(&page, "inspector-camera.png");

  // A frame beyond the sequence shows the last camera and stays there.
  SendFrame(55);
  // The sequence has 40 frames, so 55 is cut to the last one, 39.
  EXPECT_EQ(page.current_frame, 39);
  // The General page: the stored image size and the first frame's.
  CCameraGeneralPage& general = *page.sheet().general_page();
  EXPECT_EQ(Text(&general, CCameraGeneralPage::kIdFilmWidth), Fixed(Model().image_width));
  EXPECT_EQ(Text(&general, CCameraGeneralPage::kIdResolution),
            std::to_string(Model().frames[0]->width) + "*" + std::to_string(Model().frames[0]->height));
  EXPECT_EQ(Text(&general, CCameraGeneralPage::kIdRatio),
            Fixed(static_cast<double>(Model().frames[0]->width) / Model().frames[0]->height));
  EXPECT_EQ(Text(&general, CCameraGeneralPage::kIdLabel), "Camera0");
}

TEST_F(InspectorTest, AdvancedCameraSettingsWriteTheModelOnlyWhenTheUserChangesThem) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  CCameraPropertySheet& nested = Sheet().camera_page()->sheet();
  CCameraAdvancedPage& advanced = *nested.advanced_page();
  // Set before the page is shown, so that filling the boxes has values it could overwrite by
  // mistake. The ratio also feeds the check on fy below.
  Model().aspect_ratio = 1.1;
  Model().camera_model = tirn::kCameraFocalConstant;
  Model().focal_estimated = 1;
  const double fx = Model().fx, fy = Model().fy, cx = Model().cx, cy = Model().cy;
  const double scale = Model().focal_scale;
  // Page 1 is the advanced page. Activating it fills its boxes, which must not count as typing.
  ASSERT_TRUE(nested.SetActivePage(1));
  EXPECT_EQ(Model().fx, fx);
  EXPECT_EQ(Model().fy, fy);
  EXPECT_EQ(Model().cx, cx);
  EXPECT_EQ(Model().cy, cy);
  EXPECT_EQ(Model().focal_estimated, 1) << "showing the page leaves the solver's start alone";
  // The box shows the stored focal length times its scale, a product that typing later replaces by
  // a plain value.
  EXPECT_EQ(Text(&advanced, CCameraAdvancedPage::kIdInitial), Fixed(scale * fx));
  EXPECT_EQ(advanced.type_box()->currentIndex(), CCameraAdvancedPage::kTypeConstant);
  Picture(&advanced, "inspector-camera-advanced.png");

  struct Choice {
    int selection;
    int32_t model;
    int32_t focal_estimated;
  };
  Model().focal_estimated = 1;
  // The rows run in order on one model: "User Fixed" clears focal_estimated and "Variable" sets it
  // again. Nothing has been typed yet, which is why choosing a type can still set it.
  for (const Choice& choice : {Choice{CCameraAdvancedPage::kTypeConstant, 0x1112, 1},
                               Choice{CCameraAdvancedPage::kTypeUserFixed, 0x1111, 0},
                               Choice{CCameraAdvancedPage::kTypeVariable, 0x1114, 1}}) {
    advanced.OnTypeChosen(choice.selection);
    EXPECT_EQ(Model().camera_model, choice.model) << choice.selection;
    EXPECT_EQ(Model().focal_estimated, choice.focal_estimated) << choice.selection;
  }

  // Typing: each key press changes the model at once.
  advanced.initial_box()->selectAll();
  // The selected text is replaced, and the model passes through 1, 12 and 120 before it reaches
  // 1200.
  QTest::keyClicks(advanced.initial_box(), "1200");
  EXPECT_EQ(Model().fx, 1200.0);
  // fy follows the typed value through the aspect ratio: 1200 * 1.1 = 1320.
  EXPECT_NEAR(Model().fy, 1320.0, 1e-9);
  EXPECT_EQ(Model().focal_scale, 1.0) << "the box shows the effective focal length";
  EXPECT_EQ(Model().focal_estimated, 0) << "a typed focal length is the solve's start";
  advanced.OnTypeChosen(CCameraAdvancedPage::kTypeConstant);
  // Before the typing, the same choice left this at 1; a typed focal length now keeps it at 0.
  EXPECT_EQ(Model().focal_estimated, 0) << "still the typed value after choosing a type";
  advanced.principal_x_box()->selectAll();
  QTest::keyClicks(advanced.principal_x_box(), "161.5");
  EXPECT_EQ(Model().cx, 161.5);
  advanced.principal_y_box()->selectAll();
  QTest::keyClicks(advanced.principal_y_box(), "90x");
  EXPECT_EQ(Model().cy, 90.0) << "letters are not typed into the box";
}

TEST_F(InspectorTest, AFocalLengthTypedOnTheCameraPageDrivesTheNextSolve) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  // The true cameras of the kit's truck.
  ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), false));
  // The true values are taken now, because the import below replaces the project.
  const double true_focal = std::fabs(Model().frames[0]->K(0, 0)) * Model().frames[0]->focal_scale;
  std::vector<Eigen::Matrix3d> truth;
  // The rotations are copied as matrices, since the frames behind the pointers do not stay.
  for (const VideoFrame* solved : Model().frames) truth.push_back(solved->GetInverseRotation());

  // Brings in the same 40 frames again, now without solved cameras.
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(TruckFirstFrame(), 0, 39));
  ASSERT_EQ(ActiveCaption(), "Camera");
  CCameraPropertySheet& nested = Sheet().camera_page()->sheet();
  ASSERT_TRUE(nested.SetActivePage(1));
  CCameraAdvancedPage& advanced = *nested.advanced_page();
  // The user picks "User Fixed" and types the known focal length.
  advanced.type_box()->setCurrentIndex(CCameraAdvancedPage::kTypeUserFixed);
  // Setting the index does not notify the page; activated is what Qt sends when a user picks an
  // entry.
  emit advanced.type_box()->activated(CCameraAdvancedPage::kTypeUserFixed);
  advanced.initial_box()->selectAll();
  char typed[32];
  // Typed with three decimals, so the check after the solve uses a relative tolerance and does not
  // ask for equality.
  std::snprintf(typed, sizeof typed, "%.3f", true_focal);
  QTest::keyClicks(advanced.initial_box(), typed);
  EXPECT_EQ(Model().camera_model, tirn::kCameraAllKnown);

  ASSERT_NO_FATAL_FAILURE(RunCommand(tirn::kIdQuickTrack));
  ASSERT_TRUE(Model().IsCameraSolved());
  ASSERT_EQ(Model().GetFrameCount(), static_cast<int>(truth.size()));
  const VideoFrame& first = *Model().frames[0];
  EXPECT_NEAR(std::fabs(first.K(0, 0)) * first.focal_scale, true_focal, 1e-3 * true_focal)
      << "the solve kept the given focal length";
  // Rotations relative to the first frame, so the solve's own world does not matter.
  double worst = 0.0;
  // Starts at 1 because frame 0 relative to itself is the identity and could not fail.
  for (size_t f = 1; f < truth.size(); ++f) {
    // Multiplying by the transposed first rotation cancels a turn W of the whole world: (W * R0)^T
    // * (W * Rf) = R0^T * Rf.
    const Eigen::Matrix3d solved =
        first.GetInverseRotation().transpose() * Model().frames[f]->GetInverseRotation();
    const Eigen::Matrix3d expected = truth[0].transpose() * truth[f];
    // The product is the identity when both rotations agree, so its angle is the error in degrees.
    // The worst frame is the one judged.
    worst = std::max(worst, tirn::kit::RotationAngleDeg(solved * expected.transpose()));
  }
  EXPECT_LT(worst, 0.3) << "degrees";
  SendFrame(20);
  EXPECT_NEAR(Number(Sheet().camera_page(), CCameraPage::kIdFocal), true_focal, 1e-3 * true_focal);
}

TEST_F(InspectorTest, PagesKeepWhatTheyShowWhileTheWorkerHasTheModel) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  CCameraPage& page = *Sheet().camera_page();
  SendFrame(5);
  const std::string focal = Text(&page, CCameraPage::kIdFocal);
  const std::string angle = Text(&page, CCameraPage::kIdRotationY);
  // Three steps: 0 until the worker holds the model, 1 while it holds it, and 2 to let it finish.
  std::atomic<int> stage{0};
  std::thread worker([&] {
    // The model is held for as long as this object lives, which is until the worker sees stage 2.
    tirn::ModelGate::Hold holding;
    // The worker moves the cameras while it holds the model.
    for (VideoFrame* moved : Model().frames) moved->K(0, 0) *= 2.0;
    stage = 1;
    while (stage != 2) std::this_thread::yield();
  });
  while (stage != 1) std::this_thread::yield();
  // Sent while the worker holds the model: the boxes must keep the texts of frame 5, neither
  // failing nor waiting.
  SendFrame(6);
  // These checks must not return early. The worker would keep spinning, and destroying a thread
  // that was not joined ends the program.
  EXPECT_EQ(Text(&page, CCameraPage::kIdFocal), focal);
  EXPECT_EQ(Text(&page, CCameraPage::kIdRotationY), angle);
  stage = 2;
  worker.join();
  // The update skipped before is not repeated by itself in this test; sending the frame again
  // shows the doubled value.
  SendFrame(6);
  EXPECT_EQ(Text(&page, CCameraPage::kIdFocal),
            Fixed(std::fabs(Model().frames[6]->K(0, 0)) * Model().frames[6]->focal_scale));
}

TEST_F(InspectorTest, TrackPageShowsTheFeatureOfTheObservationAndItsOwnFramesResidual) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  CTrackPage& page = *Sheet().track_page();
  // A track seen over several frames after frame 0 loses a middle observation.
  const std::vector<MatchSet*>& tracks = Model().linker->all_tracks;
  int index = -1;
  for (size_t i = 0; i < tracks.size() && index < 0; ++i) {
    // Five observations leave some on both sides once the third is removed. A start after frame 0
    // allows a frame before the range, and the point is needed for coordinates and a residual.
    if (tracks[i]->GetObservationCount() >= 5 && tracks[i]->GetObservation(0)->frame > 0 &&
        tracks[i]->HasPoint())
      index = static_cast<int>(i);
  }
  ASSERT_GE(index, 0);
  MatchSet& track = *tracks[static_cast<size_t>(index)];
  std::vector<TrackObservation>* observations = nullptr;
  // Tracks with and without descriptors are different types that keep their observations in a
  // vector of their own, so both are tried to reach the one to edit.
  if (auto* with_descriptor = dynamic_cast<tirn::ObservationVectorTrack<DescriptorMatchSet>*>(&track)) {
    observations = &with_descriptor->Observations();
  } else if (auto* plain = dynamic_cast<tirn::ObservationVectorTrack<MatchSet>*>(&track)) {
    observations = &plain->Observations();
  }
  ASSERT_NE(observations, nullptr);
  const TrackObservation first = observations->front();
  // The third observation's frame is noted before it is erased; from then on the track has nothing
  // in that frame.
  const int gap = (*observations)[2].frame;
  observations->erase(observations->begin() + 2);
  const int last = observations->back().frame;

  ProjectTreeItem item{nullptr, static_cast<int>(tirn::kMsgAutoTrackItem), 0, index, "Auto7"};
  Send(tirn::kMsgAutoTrackItem, 0, &item);
  ASSERT_EQ(Sheet().GetActivePage(), &page);
  const FeaturePoint& feature =
      Model().frames[first.frame]->features[static_cast<size_t>(first.feature_index)];
  struct Case {
    int sent;
    int shown;
  };
  // With observations in frames 4, 5, 7 and 8 after 6 was removed, frame 0 shows 4, frame 11 shows
  // 8, and 6 stays 6 since it lies inside the range. The range reads "4-8" throughout.
  for (const Case& c : {Case{0, first.frame}, Case{last + 3, last}, Case{gap, gap}}) {
    SendFrame(c.sent);
    EXPECT_EQ(Text(&page, CTrackPage::kIdFrame), std::to_string(c.shown)) << c.sent;
    EXPECT_EQ(page.current_frame, c.shown);
    EXPECT_EQ(Text(&page, CTrackPage::kIdRange),
              std::to_string(first.frame) + "-" + std::to_string(last));
  }
  // At the gap the page shows the first observation, and its residual is that of the frame the
  // feature was seen in.
  EXPECT_EQ(Text(&page, CTrackPage::kIdX2), Fixed(feature.x));
  char residual[64];
  std::snprintf(residual, sizeof residual, "%.3f pixels",
                Model().frames[first.frame]->ComputeReprojectionError(feature));
  EXPECT_EQ(Text(&page, CTrackPage::kIdResidual), residual);
  EXPECT_EQ(Text(&page, CTrackPage::kIdErrorLevel), CTrackPage::StatusText(track.status));
  EXPECT_EQ(Text(&page, CTrackPage::kIdX3), Fixed(track.X));
  Picture(&page, "inspector-track.png");

  // The user's Delete on the shown track: the values go, label, frame and range stay.
  Send(tirn::kMsgAutoTrackItem, 1, &item);
  // -1 means that no track is shown, so a later frame message has nothing to look up.
  EXPECT_EQ(page.object_index, -1);
  SendFrame(gap);
  EXPECT_EQ(Text(&page, CTrackPage::kIdX2), "");
  EXPECT_EQ(Text(&page, CTrackPage::kIdResidual), "");
  EXPECT_EQ(Text(&page, CTrackPage::kIdFrame), std::to_string(gap));
  EXPECT_EQ(Text(&page, CTrackPage::kIdLabel), "Auto7");

  // Status texts.
  EXPECT_EQ(CTrackPage::StatusText(-1), "Uninitialized");
  EXPECT_EQ(CTrackPage::StatusText(1), "Bundle Adjust");
  EXPECT_EQ(CTrackPage::StatusText(2), "Initialized");
  EXPECT_EQ(CTrackPage::StatusText(3), "Outlier");
  EXPECT_EQ(CTrackPage::StatusText(0), "");
}


// A track without a point (never triangulated, or an outlier) shows its status but no 3D
// coordinates and no residuals, whatever its point's values hold; one with a point shown before it
// leaves nothing behind.
TEST_F(InspectorTest, TrackPageShowsNoPointOrResidualsForATrackWithoutAPoint) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  CTrackPage& page = *Sheet().track_page();
  const std::vector<MatchSet*>& tracks = Model().linker->all_tracks;
  std::vector<int> with_point;
  // Two observations or more make sure that the track really has residuals to show or hide.
  for (size_t i = 0; i < tracks.size() && with_point.size() < 4; ++i) {
    if (tracks[i]->HasPoint() && tracks[i]->GetObservationCount() >= 2) {
      with_point.push_back(static_cast<int>(i));
    }
  }
  ASSERT_EQ(with_point.size(), 4u);
  // Values a point that was never set may hold.
  tracks[with_point[1]]->SetPoint({0.0, 0.0, 5894.06}, -1);
  // The coordinates look usable, so the page has to go by the status, here 3 for an outlier, and
  // not by the values.
  tracks[with_point[2]]->SetPoint({0.0, 0.0, 5894.06}, 3);
  // This track keeps its real point and loses only its status, so the status alone decides.
  tracks[with_point[3]]->status = 0;
  struct Case {
    int track;
    const char* status;
    bool shows_point;
  };
  // Track 0 comes before the uninitialized track and again before the outlier, so the boxes are
  // full when a track without a point follows. A null status means the text is worked out from the
  // track itself.
  const Case cases[] = {{with_point[0], nullptr, true},  {with_point[1], "Uninitialized", false},
                        {with_point[0], nullptr, true},  {with_point[2], "Outlier", false},
                        {with_point[3], "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    const MatchSet& track = *tracks[static_cast<size_t>(c.track)];
    ProjectTreeItem item{nullptr, static_cast<int>(tirn::kMsgAutoTrackItem), 0, c.track, "Auto"};
    Send(tirn::kMsgAutoTrackItem, 0, &item);
    // The frame of the first observation, so there is a feature to show.
    SendFrame(track.GetObservation(0)->frame);
    ASSERT_EQ(Sheet().GetActivePage(), &page);
    EXPECT_NE(Text(&page, CTrackPage::kIdX2), "") << "the feature shows either way";
    EXPECT_EQ(Text(&page, CTrackPage::kIdErrorLevel),
              c.status ? std::string(c.status) : CTrackPage::StatusText(track.status));
    for (int id : {CTrackPage::kIdX3, CTrackPage::kIdY3, CTrackPage::kIdZ3, CTrackPage::kIdResidual,
                   CTrackPage::kIdAverage}) {
      EXPECT_EQ(Text(&page, id).empty(), !c.shows_point) << id << ": " << Text(&page, id);
    }
  }
}
TEST_F(InspectorTest, SequencePageListsTheKeysAndTheOtherFramesAndSetsTheMotionType) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  Model().linked_key_frames = {0, 10, 20};
  // The first entry is the initial frame, which is why the order differs from the linked keys: the
  // box below shows 10 and not 0.
  Model().solve_key_frames = {10, 0, 20};
  ProjectTreeItem item{nullptr, static_cast<int>(tirn::kMsgSequenceItem), 0, 0, "Sequence0"};
  Send(tirn::kMsgSequenceItem, 0, &item);
  CImageseqPropertySheet& nested = Sheet().sequence_page()->sheet();
  CImageseqGeneralPage& general = *nested.general_page();
  EXPECT_EQ(Text(&general, CImageseqGeneralPage::kIdLabel), "Sequence0");
  EXPECT_EQ(general.first_preview()->file_name().toStdString(), Model().sequence_pattern);
  EXPECT_FALSE(general.first_preview()->image().isNull());
  EXPECT_FALSE(general.last_preview()->image().isNull());
  Picture(&general, "inspector-sequence.png");

  general.motion_type_box()->setCurrentIndex(0);
  emit general.motion_type_box()->activated(0);
  EXPECT_EQ(Model().motion_type, 0);
  // The box still stands at index 0, so this shows that the page uses the signal's argument.
  emit general.motion_type_box()->activated(1);
  EXPECT_EQ(Model().motion_type, 1);

  ASSERT_TRUE(nested.SetActivePage(1));
  CImageseqAdvancedPage& advanced = *nested.advanced_page();
  EXPECT_EQ(Text(&advanced, CImageseqAdvancedPage::kIdInitialFrame), "10");
  ASSERT_EQ(advanced.key_list()->GetCount(), 3);
  EXPECT_EQ(advanced.key_list()->GetText(1).toStdString(), "10");
  // The second list holds the frames that are not keys, so the two lists together cover the
  // sequence. Frame 0 is a key, and the list begins with 1.
  ASSERT_EQ(advanced.all_list()->GetCount(), Model().GetFrameCount() - 3);
  EXPECT_EQ(advanced.all_list()->GetText(0).toStdString(), "1");
  EXPECT_EQ(advanced.all_list()->GetText(1).toStdString(), "2");
  for (int i = 0; i < advanced.all_list()->GetCount(); ++i) {
    const std::string text = advanced.all_list()->GetText(i).toStdString();
    EXPECT_TRUE(text != "0" && text != "10" && text != "20") << text;
  }
  Picture(&advanced, "inspector-sequence-advanced.png");
}

TEST(InspectorKeysTest, SetupStartsWithThreeKeysAroundTheInitialFrame) {
  struct Case {
    std::vector<int32_t> keys;
    int initial;
    std::vector<int32_t> expected;
  };
  // The result begins with three neighbouring keys; the rest join alternately from the left and
  // the right, moving outwards. For 31 that is 20, 30, 40, then 10, 50, 0, 60. When one side runs
  // out the other goes on, as with 25, and an initial frame near or past an end still gets three
  // keys. Two keys are too few and give an empty list.
  const Case cases[] = {
      {{0, 10, 20, 30}, 12, {0, 10, 20, 30}},
      {{0, 10, 20, 30}, 29, {10, 20, 30, 0}},
      {{0, 10, 20, 30}, -5, {0, 10, 20, 30}},
      {{0, 10, 20, 30, 40, 50, 60}, 31, {20, 30, 40, 10, 50, 0, 60}},
      {{0, 10, 20, 30, 40, 50, 60}, 25, {10, 20, 30, 0, 40, 50, 60}},
      {{0, 10}, 5, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CImageseqAdvancedPage::KeysAround(c.keys, c.initial), c.expected) << c.initial;
  }
}

TEST_F(InspectorTest, ScenePageShowsAndWritesThePlacementOfTheSelectedObject) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  VirtualObjectScene& scene = frame()->view()->scene();
  scene.AddObject(new CVirtualCube);
  // The new cube was added last, so its index is the count less one.
  scene.selected_object = scene.ObjectCount() - 1;
  CVirtualObject& object = *scene.objects.back();
  ProjectTreeItem item{nullptr, static_cast<int>(tirn::kMsgPrimitiveItem), 0,
                       scene.selected_object, "Primitive0"};
  Send(tirn::kMsgPrimitiveItem, 2, &item);
  C3DScenePage& page = *Sheet().scene_page();
  ASSERT_EQ(Sheet().GetActivePage(), &page);
  // This page starts in degrees, while the camera page starts in radians.
  ASSERT_EQ(page.radian, 0);
  EXPECT_EQ(Text(&page, C3DScenePage::kIdLabel), "Primitive0");
  EXPECT_EQ(Text(&page, C3DScenePage::kIdScale), Fixed(object.scale));

  // 90 degrees about Z, typed.
  page.box(C3DScenePage::kIdRotationZ)->selectAll();
  QTest::keyClicks(page.box(C3DScenePage::kIdRotationZ), "90");
  // Uses 3.1416 as the page does: in radians the box then reads 1.570800, where pi itself would
  // give 1.570796.
  const float turn = 90.0f * 3.1416f / 180.0f;
  // Element4 takes row and column. A turn about Z has the cosine at (0, 0), the sine at (1, 0) and
  // its negative at (0, 1), so a transposed matrix would fail here.
  EXPECT_NEAR(object.transform[Element4(0, 0)], std::cos(turn), 1e-6);
  EXPECT_NEAR(object.transform[Element4(1, 0)], std::sin(turn), 1e-6);
  EXPECT_NEAR(object.transform[Element4(0, 1)], -std::sin(turn), 1e-6);
  EXPECT_NEAR(object.Rotation()(1, 0), std::sin(turn), 1e-6) << "the tools' copy follows";
  QTest::mouseClick(page.radian_box(), Qt::LeftButton);
  EXPECT_EQ(page.radian, 1);
  EXPECT_EQ(Text(&page, C3DScenePage::kIdRotationZ), "1.570800");
  QTest::mouseClick(page.radian_box(), Qt::LeftButton);
  EXPECT_EQ(Text(&page, C3DScenePage::kIdRotationZ), "90.000000");

  // Translation moves the object; scales at or below 0.001 are not taken.
  page.box(C3DScenePage::kIdTranslationY)->selectAll();
  QTest::keyClicks(page.box(C3DScenePage::kIdTranslationY), "2.5");
  EXPECT_EQ(object.position.y(), 2.5);
  // The matrix takes the object's own origin to its position, so the typed value must appear in
  // the result.
  const Eigen::Vector4d origin = object.GetModelMatrix() * Eigen::Vector4d(0, 0, 0, 1);
  EXPECT_NEAR(origin.y(), 2.5, 1e-9);
  const double scale_before = object.scale;
  // The limit itself is refused too: 0.001 leaves the scale alone, while 0.002 below is taken.
  for (const char* typed : {"0", "0.001"}) {
    page.box(C3DScenePage::kIdScale)->setText(typed);
    EXPECT_EQ(object.scale, scale_before) << typed;
  }
  page.box(C3DScenePage::kIdScale)->setText("0.002");
  EXPECT_NEAR(object.scale, 0.002, 1e-9);
  Picture(&page, "inspector-3dscene.png");

  // Y locked at -1 in element (2, 0): half a turn over the page's constant, X zero.
  object.SetRotation(Eigen::Matrix3d(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY())));
  // The rotation was changed behind the page's back, so it has to be told to read it again.
  page.ShowTransform();
  // 3.1416 is slightly more than pi, so a quarter turn converted with it ends just short of 90
  // degrees.
  EXPECT_EQ(Text(&page, C3DScenePage::kIdRotationY), "89.999794");
  EXPECT_EQ(Text(&page, C3DScenePage::kIdRotationX), "0.000000");

  // Without a selected object the page edits the whole scene under the label "Scene".
  scene.selected_object = -1;
  // No record is sent, which is allowed for this message when no object is selected.
  Send(tirn::kMsgPrimitiveItem, 0, nullptr);
  EXPECT_EQ(Text(&page, C3DScenePage::kIdLabel), "Scene");
  page.box(C3DScenePage::kIdTranslationX)->setText("4");
  EXPECT_EQ(scene.position.x(), 4.0);
  // The cube keeps its own position: moving the scene does not rewrite its objects.
  EXPECT_EQ(object.position.x(), 0.0);
}

TEST_F(InspectorTest, ASmallBarScrollsTheSheet) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  CPropertyBar& bar = *frame()->property_bar();
  // A docked bar gets its size from the main window, so it must float for resize to count.
  bar.setFloating(true);
  bar.resize(150, 300);
  QCoreApplication::processEvents();
  QWidget& body = *bar.body();
  CScrollHelper& helper = *bar.scroll_helper();
  QScrollBar* vertical = helper.GetScrollBarCtrl(CScrollHelper::kBarVertical);
  QScrollBar* horizontal = helper.GetScrollBarCtrl(CScrollHelper::kBarHorizontal);
  ASSERT_TRUE(vertical && horizontal);
  EXPECT_FALSE(vertical->isHidden());
  EXPECT_FALSE(horizontal->isHidden());
  // The sheet does not shrink with the bar below its minimum height, less the strip taken by the
  // horizontal scroll bar, and so it has to scroll.
  EXPECT_GE(Sheet().height(),
            CPropertySheetXP::kMinTrackSize.height() -
                helper.GetBarExtent(CScrollHelper::kBarHorizontal));
  const int top = Sheet().y();
  vertical->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_LT(Sheet().y(), top) << "the sheet moves up inside the bar";
  // The sheet is moved up by exactly the scroll position: at position 50 its y is 50 less than
  // before.
  EXPECT_EQ(Sheet().y(), top - helper.GetScrollPos(CScrollHelper::kBarVertical));

  // Enlarged while still scrolled down, so the last check shows that the old offset is dropped.
  bar.resize(400, 800);
  QCoreApplication::processEvents();
  EXPECT_TRUE(vertical->isHidden());
  EXPECT_EQ(Sheet().y(), body.rect().top()) << "back at the top once it fits";
}

}  // namespace
