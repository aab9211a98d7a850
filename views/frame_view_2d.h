// The 2D frame view: fitting the frame picture into the window, client-to-image conversion, the
// frame's camera as an OpenGL projection, the overlays (frame label, feature crosses, selected
// track marks) and the pan-and-zoom tool.
#pragma once

#include <GL/gl.h>

#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

#include "estimation/feature_point.h"

class C3DToolView;
class VideoFrame;

namespace tirn {
class Picture;
}

// A window rectangle, y downward, right and bottom exclusive.
struct ClientRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// Where the picture lands: its rectangle in the window, the OpenGL viewport (left and bottom
// counted from the window's lower edge) and the pixel zoom of picture pixels to window pixels.
struct ImageFit {
  ClientRect rect;
  int viewport_left = 0;
  int viewport_bottom = 0;
  int viewport_width = 0;
  int viewport_height = 0;
  float pixel_zoom = 1.0f;
};

// The picture, keeping its aspect ratio, centred in the client rectangle and zoomed about the
// centre of where it lands. A picture without pixels gets an empty rectangle.
ImageFit ComputeImageFit(const ClientRect& client, int image_width, int image_height, float zoom);

// Sets the viewport and an orthographic projection of the picture's pixels 0..W-1 by 0..H-1,
// the pixel zoom, identity modelview and raster position (0, 0); depth testing off.
void ApplyImageFit(const ImageFit& fit, int image_width, int image_height);

// The frame picture as an OpenGL texture of the view's context, drawn where glDrawPixels at the
// fit's raster position and pixel zoom would put it. Pixels go up only when the picture changes,
// in the layout the software renderer copies without converting; one frame of playback costs one
// copy and one textured rectangle.
class FramePictureTexture {
 public:
  // Draws the picture in the fit set by ApplyImageFit; false (nothing drawn) when the context
  // cannot hold it, and the caller falls back to glDrawPixels.
  bool Draw(const std::shared_ptr<const tirn::Picture>& picture, const ImageFit& fit);
  // Frees the texture; the view's context must be current.
  void Release();

 private:
  GLuint texture_ = 0;
  const void* context_ = nullptr;  // the context the texture lives in
  std::shared_ptr<const tirn::Picture> uploaded_;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixels_;  // blue, green, red, alpha: the upload buffer
};

// The picture pixel under a client position, y counted upward from the picture's bottom row.
struct ImagePoint {
  int x = 0;
  int y = 0;
};
ImagePoint ClientToImage(int x, int y, int client_height, const ImageFit& fit);

// The modelview of the frame's camera: from its centre along its +Z axis, its -Y axis up.
void LoadFrameCameraModelview(const VideoFrame& frame);
// An OpenGL projection and modelview equal to the frame's camera, in the fit's viewport;
// lighting off.
void SetFrameCamera(const VideoFrame& frame, double vertical_fov_deg, const ImageFit& fit,
                    int image_width, int image_height);

// The "Frame n" label: a dark green box with a white frame and white text, half transparent,
// as RGBA rows bottom-up.
QImage FrameLabelImage(int frame_number);
// Draws the label at raster position (5, 5) of the picture, blended, scaled with the pixel zoom.
void DrawFrameLabel(const QImage& label_rgba);

// One batch of plus signs, green for a feature whose track is in use (state 0..2) and not an
// outlier (status 1, 2 or -1), red otherwise; a feature at (x, y) is drawn at (x, H - 1 - y).
void DrawFeatureCrosses(const std::vector<FeaturePoint>& features, int image_height, double arm);
// A plus sign in the current colour for a feature with a track.
void DrawPlus(const FeaturePoint& feature, int image_height, double arm);
// A filled square in the current colour for a feature with a track.
void DrawSquare(const FeaturePoint& feature, int image_height, double half_side);

// Pans (left drag) and zooms (wheel, 0.001 per wheel unit, kept in 0.2..10) the picture while no
// other tool is active; space resets both.
class CShapeTool {
 public:
  explicit CShapeTool(C3DToolView* view) : view_(view) {}
  virtual ~CShapeTool() = default;

  // Dispatches a window message; the result says whether the picture moved.
  virtual bool OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);
  virtual bool OnLButtonDown(uintptr_t wparam, int x, int y);
  virtual bool OnLButtonUp(uintptr_t wparam, int x, int y);
  virtual bool OnRButtonDown(uintptr_t wparam, int x, int y);
  virtual bool OnMouseMove(uintptr_t wparam, int x, int y);
  virtual bool OnRButtonUp(uintptr_t wparam, int x, int y);
  virtual bool OnLButtonDblClk(uintptr_t wparam, int x, int y);
  virtual bool OnMouseWheel(uintptr_t wparam, int delta);
  virtual bool OnKeyDown(int key, intptr_t lparam);

  int pan_x = 0;
  int pan_y = 0;
  float zoom = 1.0f;
  int last_x = 0;
  int last_y = 0;
  bool dragging = false;

 private:
  C3DToolView* view_;
};
