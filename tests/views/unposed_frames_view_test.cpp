// A frame the solve left unposed in the main view: the 3D pass draws no camera for it and breaks
// the camera path there; the 2D pass shows no points predicted through its camera.
#include <gtest/gtest.h>

#include <functional>

#include "model/posed_frames.h"
#include "platform/resource_ids.h"
#include "view_scene_fixture.h"

namespace {

using tirn::test::ViewSceneTest;

class UnposedFramesViewTest : public ViewSceneTest {
 protected:
  // The loaded project is shared by every test of the program.
  ~UnposedFramesViewTest() override { tirn::MarkFramesUnposed(model_, {}); }

  static int Count(const QImage& image, const std::function<bool(const QColor&)>& wanted) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += wanted(image.pixelColor(x, y)) ? 1 : 0;
    }
    return count;
  }
};

TEST_F(UnposedFramesViewTest, NoCameraPathStepOrPredictionComesFromAnUnposedFrame) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(600, 300));
  play_.SetCurrentFrame(2);
  const QImage posed_2d = Draw();
  tirn::ExecuteCommand(*view_, tirn::kIdShowLivePredictions);
  const QImage bare_2d = Draw();
  tirn::ExecuteCommand(*view_, tirn::kIdShowLivePredictions);
  ASSERT_NE(posed_2d, bare_2d);
  tirn::MarkFramesUnposed(model_, {2});
  EXPECT_EQ(Draw(), bare_2d) << "points predicted through frame 2's camera";
  play_.SetCurrentFrame(3);
  const QImage frame3 = Draw();
  tirn::ExecuteCommand(*view_, tirn::kIdShowLivePredictions);
  EXPECT_NE(Draw(), frame3) << "frame 3 keeps its predictions";
  tirn::ExecuteCommand(*view_, tirn::kIdShowLivePredictions);

  play_.SetCurrentFrame(2);
  tirn::MarkFramesUnposed(model_, {});
  const auto frustum = [](const QColor& c) { return c == QColor(135, 204, 235); };
  const auto path = [](const QColor& c) { return c == QColor(204, 102, 0); };
  view_->ResetSceneView();
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  view_->scene().scale = 0.3;  // shrinks the scene about its pivot, cameras into sight
  const QImage posed_3d = Draw();
  ASSERT_GT(Count(posed_3d, frustum), 50);
  const int whole_path = Count(posed_3d, path);
  ASSERT_GT(whole_path, 5);
  tirn::MarkFramesUnposed(model_, {2});
  const QImage unposed_3d = Draw();
  EXPECT_EQ(Count(unposed_3d, frustum), 0) << "the current frame's camera";
  const int broken_path = Count(unposed_3d, path);
  EXPECT_GT(broken_path, 0);
  EXPECT_LT(broken_path, whole_path) << "the path does not pass through frame 2";
}

}  // namespace
