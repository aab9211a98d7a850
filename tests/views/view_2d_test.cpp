// The 2D pass on a rendered sequence: where the picture lands, the feature crosses and their
// colours, the selected track's marks, the frame label, pan and zoom, the double-click track pick
// and a missing picture.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "platform/resource_ids.h"
#include "view_scene_fixture.h"
#include "views/view_message.h"

namespace {

using tirn::test::SpyWindow;
using tirn::test::ViewSceneTest;
using ColourTest = std::function<bool(const QColor&)>;

bool IsGreen(const QColor& c) { return c.green() > 200 && c.red() < 100 && c.blue() < 100; }
bool IsRed(const QColor& c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
bool IsWhite(const QColor& c) { return c.red() > 220 && c.green() > 220 && c.blue() > 220; }
bool IsMagenta(const QColor& c) { return c.red() > 200 && c.blue() > 200 && c.green() < 80; }

// Where the 2D pass draws a picture position (y down): window x and y (y down).
QPointF PictureToWindow(const ImageFit& fit, int width, int height, int client_height, double x,
                        double y) {
  const double up = height - 1 - y;
  return {fit.viewport_left + x * fit.viewport_width / (width - 1.0),
          client_height - (fit.viewport_bottom + up * fit.viewport_height / (height - 1.0))};
}

bool AnyNear(const QImage& image, QPointF at, int radius, const ColourTest& test) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const QPoint p(static_cast<int>(std::floor(at.x())) + dx, static_cast<int>(std::floor(at.y())) + dy);
      if (image.rect().contains(p) && test(image.pixelColor(p))) return true;
    }
  }
  return false;
}

// Features of frame 0 with a track and no other tracked feature within `clearance` pixels.
std::vector<int> IsolatedFeatures(const VideoFrame& frame, double clearance) {
  std::vector<int> isolated;
  for (size_t i = 0; i < frame.features.size(); ++i) {
    if (frame.features[i].track == nullptr) continue;
    bool alone = true;
    for (size_t j = 0; j < frame.features.size() && alone; ++j) {
      if (j == i || frame.features[j].track == nullptr) continue;
      alone = std::hypot(frame.features[i].x - frame.features[j].x,
                         frame.features[i].y - frame.features[j].y) > clearance;
    }
    if (alone) isolated.push_back(static_cast<int>(i));
  }
  return isolated;
}

class View2DTest : public ViewSceneTest {};

TEST_F(View2DTest, PictureCrossesSelectedTrackAndLabelLandWhereTheFitPutsThem) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(1000, 500));
  const VideoFrame& frame = Frame(0);
  const std::vector<int> isolated = IsolatedFeatures(frame, 12.0);
  ASSERT_GE(isolated.size(), 2u);
  const FeaturePoint& outlier = frame.features[isolated[0]];
  const FeaturePoint& selected = frame.features[isolated[1]];
  outlier.track->status = 3;
  SelectedTrackList() = {selected.track->index};

  const QImage on = Draw();
  SaveScreenshot(on, "view-2d.png");
  const ImageFit fit = view_->image_fit();
  EXPECT_EQ(fit.rect.left, 166);
  EXPECT_EQ(fit.rect.right, 833);
  EXPECT_EQ(fit.viewport_height, 500);
  EXPECT_FLOAT_EQ(view_->options().pixel_zoom, 500.0f / 480.0f);
  ASSERT_TRUE(tirn::ExecuteCommand(*view_, tirn::kIdShowImage));
  const QImage off = Draw();

  // The picture covers columns 166 to 832: only there does turning it off change anything.
  for (const auto& [column, covered] : {std::pair{165, false}, std::pair{166, true},
                                        std::pair{832, true}, std::pair{833, false}}) {
    bool differs = false;
    for (int y = 0; y < 500 && !differs; ++y) differs = on.pixel(column, y) != off.pixel(column, y);
    EXPECT_EQ(differs, covered) << "column " << column;
  }

  auto near_feature = [&](const FeaturePoint& f) {
    return std::hypot(f.x - outlier.x, f.y - outlier.y) < 12.0 ||
           std::hypot(f.x - selected.x, f.y - selected.y) < 12.0;
  };
  int checked = 0;
  for (const FeaturePoint& f : frame.features) {
    if (f.track == nullptr || near_feature(f)) continue;
    const QPointF at = PictureToWindow(fit, 640, 480, 500, f.x, f.y);
    if (!QRectF(5, 5, 990, 490).contains(at)) continue;
    ++checked;
    EXPECT_TRUE(AnyNear(on, at, 4, IsGreen)) << "feature at " << f.x << ", " << f.y;
  }
  EXPECT_GT(checked, 100);
  const QPointF red = PictureToWindow(fit, 640, 480, 500, outlier.x, outlier.y);
  EXPECT_TRUE(AnyNear(on, red, 4, IsRed));
  EXPECT_FALSE(AnyNear(on, red, 4, IsGreen));
  // The selected track: a white plus of arm 7 around a magenta square of half side 4.
  const QPointF mark = PictureToWindow(fit, 640, 480, 500, selected.x, selected.y);
  EXPECT_TRUE(AnyNear(on, mark + QPointF(6.5, 0), 1, IsWhite));
  EXPECT_TRUE(AnyNear(on, mark + QPointF(0, -6.5), 1, IsWhite));
  EXPECT_TRUE(AnyNear(on, mark + QPointF(3, 3), 1, IsMagenta));

  // The half-transparent label at the picture's lower left, over the black background.
  int box = 0, text = 0;
  for (int y = 440; y < 500; ++y) {
    for (int x = 166; x < 330; ++x) {
      const QColor c = off.pixelColor(x, y);
      if (std::abs(c.green() - 32) <= 2 && c.red() <= 2 && c.blue() <= 2) ++box;
      if (std::abs(c.red() - 128) <= 3 && std::abs(c.green() - 128) <= 3) ++text;
    }
  }
  EXPECT_GT(box, 1000);
  EXPECT_GT(text, 30);
  outlier.track->status = 1;
}

TEST_F(View2DTest, TheWheelZoomsInStepsOfTwelveHundredthsWithinLimitsDragsPanAndSpaceResets) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(1000, 500));
  CShapeTool& shape = view_->shape_tool();
  auto wheel = [&](int notches) {
    for (int i = 0; i < std::abs(notches); ++i) {
      const uint16_t delta = static_cast<uint16_t>(notches > 0 ? 120 : -120);
      view_->DefWindowProc(tirn::kMsgMouseWheel, static_cast<uintptr_t>(delta) << 16, 0);
    }
  };
  wheel(1);
  EXPECT_FLOAT_EQ(shape.zoom, 1.12f);
  wheel(-2);
  EXPECT_FLOAT_EQ(shape.zoom, 0.88f);
  wheel(200);
  EXPECT_FLOAT_EQ(shape.zoom, 10.0f);
  wheel(-200);
  EXPECT_FLOAT_EQ(shape.zoom, 0.2f);

  view_->DefWindowProc(tirn::kMsgLButtonDown, tirn::kMouseLButton, tirn::PackPoint(300, 200));
  view_->DefWindowProc(tirn::kMsgMouseMove, tirn::kMouseLButton, tirn::PackPoint(340, 170));
  view_->DefWindowProc(tirn::kMsgLButtonUp, 0, tirn::PackPoint(340, 170));
  view_->DefWindowProc(tirn::kMsgMouseMove, 0, tirn::PackPoint(400, 400));
  EXPECT_EQ(QPoint(shape.pan_x, shape.pan_y), QPoint(40, -30));
  Draw();
  const ImageFit panned = view_->image_fit();
  // The 667 x 500 picture moves with the pan to (206, -30, 873, 470), then shrinks to a fifth
  // about its centre (539.5, 220).
  EXPECT_EQ(panned.rect.left, 472);
  EXPECT_EQ(panned.rect.top, 170);
  EXPECT_EQ(panned.rect.right, 606);
  EXPECT_EQ(panned.rect.bottom, 270);
  EXPECT_EQ(panned.viewport_bottom, 230);

  view_->DefWindowProc(tirn::kMsgKeyDown, tirn::kKeySpace, 1);
  EXPECT_EQ(shape.zoom, 1.0f);
  EXPECT_EQ(QPoint(shape.pan_x, shape.pan_y), QPoint(0, 0));

  // Another active tool, or the 3D mode, takes the messages away from the pan-and-zoom tool.
  host_.OnToolCommand(2101);
  wheel(1);
  EXPECT_EQ(shape.zoom, 1.0f);
  host_.OnToolCommand(2101);
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  wheel(1);
  EXPECT_EQ(shape.zoom, 1.0f);
}

TEST_F(View2DTest, ADoubleClickSelectsTheTrackOfTheNearestFeatureWithinFivePixels) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(640, 480));  // one picture pixel per window pixel
  Draw();
  ASSERT_FLOAT_EQ(view_->options().pixel_zoom, 1.0f);
  const VideoFrame& frame = Frame(0);
  const std::vector<int> isolated = IsolatedFeatures(frame, 20.0);
  ASSERT_FALSE(isolated.empty());
  const FeaturePoint& feature = frame.features[isolated[0]];
  const int index = feature.track->index;
  // The feature's picture pixel, y counted up from the bottom row.
  const QPoint q(static_cast<int>(feature.x), static_cast<int>(479 - feature.y));

  struct Row {
    const char* name;
    QPoint feature_from_click;
    bool taken;
  };
  const Row rows[] = {{"4 px above", {0, 4}, true},
                      {"4 px away on a diagonal", {-3, -2}, true},
                      {"exactly 5 px right", {5, 0}, false},
                      {"exactly 5 px left", {-5, 0}, true},
                      {"5 px below", {0, -5}, true},
                      {"5 px above", {0, 5}, false},
                      {"far away", {60, 60}, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SelectedTrackWord() = 0x20000007;
    SelectedTrackList() = {12345};
    tree_.log.clear();
    const QPoint p = q - row.feature_from_click;
    view_->OnLButtonDblClk(p.x(), 479 - p.y());
    if (row.taken) {
      EXPECT_EQ(SelectedTrackWord(), 0x10000000u | static_cast<uint32_t>(index));
      EXPECT_EQ(SelectedTrackList(), std::vector<int32_t>{index});
      EXPECT_EQ(tree_.log, (std::vector<SpyWindow::Entry>{{tirn::kMsgAutoTrackItem, 0, index}}));
    } else {
      EXPECT_EQ(SelectedTrackWord(), 0u) << "a miss clears the selection";
      EXPECT_TRUE(SelectedTrackList().empty());
      EXPECT_TRUE(tree_.log.empty());
    }
  }
  // Through the window system's double-click as well.
  SelectedTrackWord() = 0;
  QTest::mouseDClick(view_, Qt::LeftButton, Qt::NoModifier, QPoint(q.x() + 2, 479 - q.y()));
  EXPECT_EQ(SelectedTrackWord(), 0x10000000u | static_cast<uint32_t>(index));
}

// Pictures that moved away: one message names their folder (not one per frame), and the frame
// is drawn blank at the picture's size with the tracks on it.
TEST_F(View2DTest, MissingPicturesAreReportedOncePerFolderAndTheTracksShowOnABlankFrame) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(320, 240));
  VideoFrame& first = *model_->GetFrame(0);
  VideoFrame& second = *model_->GetFrame(1);
  const std::string first_name = first.image_file_name;
  const std::string second_name = second.image_file_name;
  const std::string gone = folder_->File("gone");
  first.image_file_name = gone + "/frame0000.png";
  second.image_file_name = gone + "/frame0001.png";
  QImage drawn;
  for (int i = 0; i < 3; ++i) drawn = Draw();
  QCoreApplication::processEvents();
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  const std::string said = prompts_.Messages()[0].text;
  EXPECT_EQ(said.rfind("image missing!", 0), 0u) << said;
  EXPECT_NE(said.find("\"" + gone + "\""), std::string::npos) << said;
  EXPECT_TRUE(view_->drew_blank_frame());
  int blank = 0, crosses = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor c = drawn.pixelColor(x, y);
      blank += std::abs(c.red() - 64) <= 2 && c.red() == c.green() && c.green() == c.blue() ? 1 : 0;
      crosses += c.green() > 200 && c.red() < 80 && c.blue() < 80 ? 1 : 0;
    }
  }
  // 640 x 480 fitted into 320 x 240: the blank frame fills the view but for the crosses.
  EXPECT_GT(blank, 320 * 240 / 2);
  EXPECT_GT(crosses, 20) << "the tracks are drawn on the blank frame";

  play_.SetCurrentFrame(1);
  Draw();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompts_.Messages().size(), 1u) << "the same folder is not reported again";

  first.image_file_name = first_name;
  second.image_file_name = second_name;
  play_.SetCurrentFrame(0);
  Draw();
  EXPECT_FALSE(view_->drew_blank_frame());
  EXPECT_EQ(prompts_.Messages().size(), 1u);
}

}  // namespace
