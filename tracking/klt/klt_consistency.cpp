// KLT consistency check against a feature's reference patch.
#include "tracking/klt/klt_consistency.h"

#include <cmath>
#include <utility>
#include <vector>

#include "tracking/klt/klt_track.h"

using tirn::KltPastFarEdge;

// Refines a tracked position against a stored reference patch and judges the result.
// _checkFeatureConsistency gathers the images in a CheckImages and repeats TranslationStep (mode
// 0) or WarpStep (other modes); each call moves (x2, y2), and WarpStep also the warp, in place.
// WarpStep builds its normal equations in a SmallSystem and has _gaussJordanSolve solve them.
// After the loop come the border test, the drift limit and the mean residue, in that order,
// because the residue may be sampled only where the earlier tests passed. _copyPatch stands apart
// from this loop and cuts a window out of a picture.
void _copyPatch(const KLTFloatImage* img, float x, float y, KLTFloatImage* patch) {
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  // Both sides of the patch must be odd, since the loops write 2 * (cols / 2) + 1 columns: 15
  // columns give a half size of 7 and offsets -7..7, which land in columns 0..14.
  const int pw = patch->cols / 2;
  const int ph = patch->rows / 2;
  for (int i = -ph; i <= ph; ++i) {
    for (int j = -pw; j <= pw; ++j) {
      const int sx = x0 + j;
      const int sy = y0 + i;
      const bool inside = sx >= 0 && sy >= 0 && sx < img->cols && sy < img->rows;
      patch->data[static_cast<size_t>(i + ph) * patch->cols + (j + pw)] =
          inside ? img->data[static_cast<size_t>(sy) * img->cols + sx] : 0.0f;
    }
  }
}

// Each round takes the largest remaining element as pivot, swaps its row onto the diagonal, scales
// that row to 1 and clears the column in the other rows. For a = [0 2; 4 0] and b = (6, 8) the
// first pivot is 4, the rows swap, and b ends as (2, 3). On success a is overwritten with its
// inverse.
int _gaussJordanSolve(float** a, int n, float** b, int m) {
  std::vector<int> indxc(n), indxr(n), ipiv(n, 0);
  for (int i = 0; i < n; ++i) {
    float big = 0.0f;
    int irow = -1, icol = -1;
    for (int j = 0; j < n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 0; k < n; ++k) {
        if (ipiv[k] == 0) {
          // With >= an all-zero remainder still yields a pivot position, so the zero test below
          // reports it; a NaN fails the comparison and is passed over.
          if (std::fabs(a[j][k]) >= big) {
            big = std::fabs(a[j][k]);
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          return kltSmallDeterminant;
        }
      }
    }
    if (irow < 0) return kltSmallDeterminant;  // only NaN left to pivot on
    ++ipiv[icol];
    if (irow != icol) {
      for (int l = 0; l < n; ++l) std::swap(a[irow][l], a[icol][l]);
      for (int l = 0; l < m; ++l) std::swap(b[irow][l], b[icol][l]);
    }
    // Rows are swapped but unknowns are not renumbered, so b comes out in the right order by
    // itself; the swaps are noted to put the columns of a right at the end.
    indxr[i] = irow;
    indxc[i] = icol;
    if (a[icol][icol] == 0.0f) return kltSmallDeterminant;
    const float pivinv = 1.0f / a[icol][icol];
    // Writing 1 before the row is scaled leaves 1 / pivot here, which is the inverse's entry; the
    // column thus stores the inverse while it is being eliminated.
    a[icol][icol] = 1.0f;
    for (int l = 0; l < n; ++l) a[icol][l] *= pivinv;
    for (int l = 0; l < m; ++l) b[icol][l] *= pivinv;
    for (int ll = 0; ll < n; ++ll) {
      if (ll == icol) continue;
      const float dum = a[ll][icol];
      a[ll][icol] = 0.0f;
      for (int l = 0; l < n; ++l) a[ll][l] -= a[icol][l] * dum;
      for (int l = 0; l < m; ++l) b[ll][l] -= b[icol][l] * dum;
    }
  }
  // The column swaps must run in reverse order of the row swaps to turn a into the inverse of the
  // matrix passed in. The early singular returns skip this, so a is then left half worked.
  for (int l = n - 1; l >= 0; --l) {
    if (indxr[l] != indxc[l])
      for (int k = 0; k < n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
  }
  return kltTracked;
}

namespace {

// Square system with n unknowns and one right-hand side, as row pointers for the elimination.
struct SmallSystem {
  // The row pointers refer to the storage of values and rhs, so neither vector may be resized
  // after construction, and a copy of the struct would still point at the storage it was copied
  // from.
  explicit SmallSystem(int n) : n(n), values(static_cast<size_t>(n) * n, 0.0f), rhs(n, 0.0f) {
    for (int r = 0; r < n; ++r) {
      rows.push_back(values.data() + static_cast<size_t>(r) * n);
      rhs_rows.push_back(rhs.data() + r);
    }
  }
  int n;
  std::vector<float> values, rhs;
  std::vector<float*> rows, rhs_rows;
};

// (xx, yx) is where the window's u axis goes and (xy, yy) where its v axis goes. With xx = 1 and
// yx = 0.1 the offset (7, 0) lands at (7, 0.7). The field order matters to the brace initialisers
// below.
struct Warp {
  float xx, yx, xy, yy;
  float MapX(float u, float v) const { return xx * u + xy * v; }
  float MapY(float u, float v) const { return yx * u + yy * v; }
};

// The window corners (-hw, hh), (-hw, -hh), (hw, hh), (hw, -hh) under the warp, about (x, y).
void Corners(const Warp& w, float x, float y, int hw, int hh, float out[8]) {
  const float u[4] = {static_cast<float>(-hw), static_cast<float>(-hw), static_cast<float>(hw),
                      static_cast<float>(hw)};
  const float v[4] = {static_cast<float>(hh), static_cast<float>(-hh), static_cast<float>(hh),
                      static_cast<float>(-hh)};
  for (int c = 0; c < 4; ++c) {
    out[2 * c] = x + w.MapX(u[c], v[c]);
    out[2 * c + 1] = y + w.MapY(u[c], v[c]);
  }
}

// A NaN coordinate fails the >= 0 test and so counts as outside, which stops a warp that has run
// away before anything is sampled with it.
bool InsideWithMargin(float x, float y, int cols, int rows) {
  return x >= 0 && !KltPastFarEdge(x, cols) && y >= 0 && !KltPastFarEdge(y, rows);
}

// Mean absolute difference between the patch window at (x1, y1) and the (warped) window of the
// second image at (x2, y2).
float MeanResidue(float x1, float y1, float x2, float y2, const KLTFloatImage* patch,
                  const KLTFloatImage* img2, int hw, int hh, const Warp& w) {
  float sum = 0.0f;
  for (int i = -hh; i <= hh; ++i) {
    for (int j = -hw; j <= hw; ++j) {
      const float fj = static_cast<float>(j), fi = static_cast<float>(i);
      const float p = _bilinearSample(patch, x1 + fj, y1 + fi);
      const float q = _bilinearSample(img2, x2 + w.MapX(fj, fi), y2 + w.MapY(fj, fi));
      sum += std::fabs(p - q);
    }
  }
  // The half sizes leave out the centre row and column, hence the + 1: hw = hh = 7 gives 15 x 15 =
  // 225 samples.
  return sum / static_cast<float>((2 * hw + 1) * (2 * hh + 1));
}

}  // namespace

namespace {

// What the check compares: the reference patch and its gradients, the current level-0 image
// and its gradients, and the window's half sizes.
struct CheckImages {
  const KLTFloatImage *patch, *patch_gradx, *patch_grady;
  const KLTFloatImage *img2, *gradx2, *grady2;
  int hw, hh;
};

// kContinue asks for another step while iterations remain and kConverged leaves the status at
// kltTracked; kSingular and kOutOfBounds end the loop with kltSmallDeterminant and kltOutOfBounds.
enum class StepResult { kContinue, kConverged, kSingular, kOutOfBounds };

// Mode 0: one translation step with both images' gradients summed, as the tracker does.
StepResult TranslationStep(const CheckImages& im, float x1, float y1, float* x2, float* y2,
                           float small, float step_threshold) {
  const int hw = im.hw, hh = im.hh;
  // Both windows are tested whole before any sample is read. Written as a negated conjunction, the
  // test also turns a NaN position into kOutOfBounds.
  if (!((x1 - hw >= 0) && !KltPastFarEdge(x1 + hw, im.patch->cols) && (*x2 - hw >= 0) &&
        !KltPastFarEdge(*x2 + hw, im.img2->cols) && (y1 - hh >= 0) &&
        !KltPastFarEdge(y1 + hh, im.patch->rows) && (*y2 - hh >= 0) &&
        !KltPastFarEdge(*y2 + hh, im.img2->rows)))
    return StepResult::kOutOfBounds;
  float gxx = 0, gxy = 0, gyy = 0, ex = 0, ey = 0;
  for (int i = -hh; i <= hh; ++i) {
    for (int j = -hw; j <= hw; ++j) {
      const float fj = static_cast<float>(j), fi = static_cast<float>(i);
      const float diff = _bilinearSample(im.patch, x1 + fj, y1 + fi) -
                         _bilinearSample(im.img2, *x2 + fj, *y2 + fi);
      const float gx = _bilinearSample(im.patch_gradx, x1 + fj, y1 + fi) +
                       _bilinearSample(im.gradx2, *x2 + fj, *y2 + fi);
      const float gy = _bilinearSample(im.patch_grady, x1 + fj, y1 + fi) +
                       _bilinearSample(im.grady2, *x2 + fj, *y2 + fi);
      gxx += gx * gx;
      gxy += gx * gy;
      gyy += gy * gy;
      ex += diff * gx;
      ey += diff * gy;
    }
  }
  float dx = 0.0f, dy = 0.0f;
  if (_solve2x2(gxx, gxy, gyy, ex, ey, &dx, &dy, small) == kltSmallDeterminant)
    return StepResult::kSingular;  // a singular system moves nothing
  *x2 += dx;
  *y2 += dy;
  return std::fabs(dx) < step_threshold && std::fabs(dy) < step_threshold
             ? StepResult::kConverged
             : StepResult::kContinue;
}

// Modes 1 (similarity) and 2 (affine): one Gauss-Newton step on the warp and the centre, with the
// second image's gradients only. Whatever the elimination leaves is applied, even when singular.
StepResult WarpStep(const CheckImages& im, int mode, float x1, float y1, float* x2, float* y2,
                    Warp& w, float step_threshold, float corner_threshold) {
  const int hw = im.hw, hh = im.hh;
  // The corners before the step serve twice: for the border test here and for measuring how far
  // the step moved the window.
  float old_corners[8];
  Corners(w, *x2, *y2, hw, hh, old_corners);
  bool inside = (x1 - hw >= 0) && !KltPastFarEdge(x1 + hw, im.patch->cols) && (y1 - hh >= 0) &&
                !KltPastFarEdge(y1 + hh, im.patch->rows);
  // The warp is linear, so all window samples lie within the quadrilateral of the four corners,
  // and testing the corners covers them all.
  for (int c = 0; c < 4 && inside; ++c)
    inside = InsideWithMargin(old_corners[2 * c], old_corners[2 * c + 1], im.img2->cols,
                              im.img2->rows);
  if (!inside) return StepResult::kOutOfBounds;

  const int n = mode == 1 ? 4 : 6;
  SmallSystem system(n);
  float basis[6];
  for (int i = -hh; i <= hh; ++i) {
    for (int j = -hw; j <= hw; ++j) {
      const float fj = static_cast<float>(j), fi = static_cast<float>(i);
      const float sx = *x2 + w.MapX(fj, fi), sy = *y2 + w.MapY(fj, fi);
      const float diff =
          _bilinearSample(im.patch, x1 + fj, y1 + fi) - _bilinearSample(im.img2, sx, sy);
      const float gx = _bilinearSample(im.gradx2, sx, sy);
      const float gy = _bilinearSample(im.grady2, sx, sy);
      if (mode == 1) {
        // The similarity warp maps (u, v) to (a u - b v, b u + a v), so the derivative by a is u
        // gx + v gy and by b is u gy - v gx.
        basis[0] = fj * gx + fi * gy;
        basis[1] = fj * gy - fi * gx;
        basis[2] = gx;
        basis[3] = gy;
      } else {
        // The order xx, yx, xy, yy, then the shift must match the order in which the solution is
        // added to the warp below.
        basis[0] = fj * gx;
        basis[1] = fj * gy;
        basis[2] = fi * gx;
        basis[3] = fi * gy;
        basis[4] = gx;
        basis[5] = gy;
      }
      for (int r = 0; r < n; ++r) {
        system.rhs[r] += diff * basis[r];
        for (int c = 0; c < n; ++c) system.rows[r][c] += basis[r] * basis[c];
      }
    }
  }
  // Halving the right-hand side halves the solution, so each step goes half of a full Gauss-Newton
  // step. On an ideally linear picture an error of 0.8 px shrinks to 0.4, then 0.2, and what
  // remains is about as large as the last step.
  for (int r = 0; r < n; ++r) system.rhs[r] *= 0.5f;
  const int solved = _gaussJordanSolve(system.rows.data(), n, system.rhs_rows.data(), 1);
  const std::vector<float>& a = system.rhs;
  float dx, dy;
  if (mode == 1) {
    w.xx += a[0];
    w.yx += a[1];
    // Deriving yy and xy from the other two keeps the warp a pure rotation and scale, even if the
    // warp passed in was not one.
    w.yy = w.xx;
    w.xy = -w.yx;
    dx = a[2];
    dy = a[3];
  } else {
    w.xx += a[0];
    w.yx += a[1];
    w.xy += a[2];
    w.yy += a[3];
    dx = a[4];
    dy = a[5];
  }
  *x2 += dx;
  *y2 += dy;
  if (solved == kltSmallDeterminant) return StepResult::kSingular;
  float new_corners[8];
  Corners(w, *x2, *y2, hw, hh, new_corners);
  bool converged = std::fabs(dx) < step_threshold && std::fabs(dy) < step_threshold;
  // A centre at rest is not enough, since the window may still turn or stretch about it: a change
  // of 0.01 in xx moves a corner at u = 7 by 0.07 px.
  for (int c = 0; c < 8; ++c)
    converged = converged && std::fabs(old_corners[c] - new_corners[c]) < corner_threshold;
  return converged ? StepResult::kConverged : StepResult::kContinue;
}

}  // namespace

int _checkFeatureConsistency(float x1, float y1, float* x2, float* y2, const KLTFloatImage* patch,
                             const KLTFloatImage* patch_gradx, const KLTFloatImage* patch_grady,
                             const KLTFloatImage* img2, const KLTFloatImage* gradx2,
                             const KLTFloatImage* grady2, int width, int height,
                             int max_iterations, float small, float step_threshold,
                             float corner_threshold, float max_residue, int mode,
                             float max_drift, float* warp_xx, float* warp_yx, float* warp_xy,
                             float* warp_yy) {
  const CheckImages im{patch, patch_gradx, patch_grady, img2, gradx2, grady2, width / 2,
                       height / 2};
  const float start_x = *x2, start_y = *y2;
  // The warp is worked on as a copy and written back whatever the status, as (x2, y2) is moved in
  // place, so a failed check can still change both. Mode 0 hands the warp back unchanged.
  Warp w{*warp_xx, *warp_yx, *warp_xy, *warp_yy};
  int status = kltTracked;
  // Reaching the iteration limit is not an error here.
  for (int iteration = 0;;) {
    const StepResult step =
        mode == 0 ? TranslationStep(im, x1, y1, x2, y2, small, step_threshold)
                  : WarpStep(im, mode, x1, y1, x2, y2, w, step_threshold, corner_threshold);
    if (step == StepResult::kOutOfBounds) {
      status = kltOutOfBounds;
      break;
    }
    if (step == StepResult::kSingular) {
      status = kltSmallDeterminant;
      break;
    }
    // The limit is tested after the step, so at least one step is taken even when max_iterations
    // is 0.
    if (step == StepResult::kConverged || ++iteration >= max_iterations) break;
  }

  // A step tests the border before it moves, so the final position needs a test of its own. A
  // failure here replaces a kltSmallDeterminant from the loop.
  if (!((*x2 - im.hw >= 0) && !KltPastFarEdge(*x2 + im.hw, img2->cols) && (*y2 - im.hh >= 0) &&
        !KltPastFarEdge(*y2 + im.hh, img2->rows)))
    status = kltOutOfBounds;
  // The drift limit holds in every direction.
  if (std::fabs(*x2 - start_x) > max_drift || std::fabs(*y2 - start_y) > max_drift) {
    status = kltOutOfBounds;
  } else if (status == kltTracked) {
    // Translation steps ignore the warp, so mode 0 must measure the residue without it too, or it
    // would judge a window that was never fitted.
    const Warp identity{1.0f, 0.0f, 0.0f, 1.0f};
    const float residue =
        MeanResidue(x1, y1, *x2, *y2, patch, img2, im.hw, im.hh, mode == 0 ? identity : w);
    if (residue > max_residue) status = kltLargeResidue;
  }

  *warp_xx = w.xx;
  *warp_yx = w.yx;
  *warp_xy = w.xy;
  *warp_yy = w.yy;
  return status;
}
