// Synthetic scenes: the textured set, its points and the procedural texture.
#include "support/scene_geometry.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "support/kit_random.h"

namespace tirn::kit {

namespace {

// Salts that give each random quantity of a surface its own stream.
enum Salt : uint64_t { kSpot = 11, kMosaic, kNoise, kSurface, kFree };

// Cheap on purpose: HashInts mixes the result, and the texture derives seeds for every sample.
uint64_t Derive(uint64_t seed, uint64_t salt) { return seed ^ (salt * 0x9e3779b97f4a7c15ULL); }

// One hash per cell gives the fill test, both jitters and the dot's polarity (21 bits each).
uint64_t CellHash(const Surface& surface, int i, int j) {
  return HashInts(Derive(surface.seed, kSpot), i, j);
}

// Takes the 21 bits of `h` starting at `shift` as a fraction in [0, 1). Shifts 0, 21 and 42 use up
// bits 0 to 62, so bit 63 stays free for the polarity.
double Bits21(uint64_t h, int shift) {
  return static_cast<double>((h >> shift) & 0x1FFFFF) * 0x1.0p-21;
}

// Rises from 0 to 1 with zero slope at both ends. It does not clamp, so callers must pass t within
// 0..1.
double SmoothStep(double t) { return t * t * (3.0 - 2.0 * t); }

// The cast truncates towards zero, so negative fractions need one less: -0.3 casts to 0 and
// becomes -1, while -2.0 stays -2.
int FloorInt(double x) {
  const int i = static_cast<int>(x);
  return x < i ? i - 1 : i;
}

// A 256 x 256 tile of random bytes read in place of a hash: the same texture values at a
// fraction of the cost, periodic every 256 lattice cells (farther than any surface reaches).
const uint8_t* Lattice() {
  // Built on the first call and then shared by every surface. The seed is fixed, so surfaces
  // differ only by the offsets at which they read the tile.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(256 * 256);
    KitRandom random(0x7a11ce);
    for (uint8_t& value : t) value = static_cast<uint8_t>(random.NextBits() >> 56);
    return t;
  }();
  return table.data();
}

// The masks wrap negative coordinates too: x = -1 reads column 255.
double LatticeValue(const uint8_t* lattice, int x, int y) {
  return lattice[((y & 255) << 8) | (x & 255)] * (1.0 / 255.0);
}

// The small term keeps a cell that rounding would lose: 0.3 / 0.1 comes out just under 3 and would
// floor to 2. A partial cell at the far edge is dropped, so 1.2 / 0.5 gives 2. The negated test
// also returns 0 for a NaN spacing.
int CellCount(double size, double spacing) {
  if (!(spacing > 0.0)) return 0;
  return static_cast<int>(std::floor(size / spacing + 1e-9));
}

}  // namespace

int Surface::CellsU() const { return CellCount(size_u, point_spacing); }
int Surface::CellsV() const { return CellCount(size_v, point_spacing); }

// Leaves *u and *v untouched when it returns false. The largest jitter plus the spot radius is
// 0.18 + 0.30 = 0.48 of the spacing, below the half cell, so a spot never crosses into a
// neighbouring cell. Luminance relies on this when it looks at a single cell; raising either
// constant past that sum would cut spots off at cell borders.
bool SpotCentre(const Surface& surface, int i, int j, double* u, double* v) {
  if (i < 0 || j < 0 || i >= surface.CellsU() || j >= surface.CellsV()) return false;
  const uint64_t h = CellHash(surface, i, j);
  // The fraction is always below 1, so a fill of 1 keeps every cell and a fill of 0 keeps none.
  if (Bits21(h, 0) >= surface.point_fill) return false;
  const double spacing = surface.point_spacing;
  const double jitter = SpotShape::kJitter * spacing;
  *u = (i + 0.5) * spacing + jitter * (2.0 * Bits21(h, 21) - 1.0);
  *v = (j + 0.5) * spacing + jitter * (2.0 * Bits21(h, 42) - 1.0);
  return true;
}

// Keeps a pointer to the surface, which must outlive the texture and keep its spacing: Luminance
// reads point_spacing again but uses the cell counts and spots tabled here.
SurfaceTexture::SurfaceTexture(const Surface& surface)
    : surface_(&surface),
      cells_u_(surface.CellsU()),
      cells_v_(surface.CellsV()),
      inverse_scale_(1.0 / surface.texture_scale),
      inverse_spacing_(surface.point_spacing > 0.0 ? 1.0 / surface.point_spacing : 0.0) {
  spots_.resize(static_cast<size_t>(cells_u_) * cells_v_);
  for (int j = 0; j < cells_v_; ++j) {
    for (int i = 0; i < cells_u_; ++i) {
      Spot& spot = spots_[static_cast<size_t>(j) * cells_u_ + i];
      // u and v stay unset for an empty cell, so `present` has to be tested before they are read.
      spot.present = SpotCentre(surface, i, j, &spot.u, &spot.v);
      spot.sign = (CellHash(surface, i, j) >> 63) ? -1.0 : 1.0;
    }
  }
  const uint64_t mosaic = HashInts(Derive(surface.seed, kMosaic), 0, 0);
  const uint64_t noise = HashInts(Derive(surface.seed, kNoise), 0, 0);
  mosaic_offset_[0] = static_cast<int>(mosaic & 255);
  mosaic_offset_[1] = static_cast<int>((mosaic >> 8) & 255);
  noise_offset_[0] = static_cast<int>(noise & 255);
  noise_offset_[1] = static_cast<int>((noise >> 8) & 255);
}

// Both the texture (0.12 + 0.76 x 0..1) and the dot (0.5 +- 0.38) stay within 0.12..0.88, so any
// blend of them does too.
double SurfaceTexture::Luminance(double u, double v) const {
  // Sharp-edged mosaic on a lattice turned against the surface axes, plus smooth value noise:
  // corners for the trackers and detail at every scale down to `texture_scale`.
  const uint8_t* lattice = Lattice();
  const double ru = (0.891 * u - 0.454 * v) * inverse_scale_;
  const double rv = (0.454 * u + 0.891 * v) * inverse_scale_;
  const double mosaic =
      LatticeValue(lattice, FloorInt(ru) + mosaic_offset_[0], FloorInt(rv) + mosaic_offset_[1]);
  // Noise cells are three times as wide as mosaic cells; the four corner values are blended
  // bilinearly with smoothed weights.
  const double nx = u * inverse_scale_ * (1.0 / 3.0), ny = v * inverse_scale_ * (1.0 / 3.0);
  const int ix = FloorInt(nx), iy = FloorInt(ny);
  const double sx = SmoothStep(nx - ix), sy = SmoothStep(ny - iy);
  const int x0 = ix + noise_offset_[0], y0 = iy + noise_offset_[1];
  const double a = LatticeValue(lattice, x0, y0), b = LatticeValue(lattice, x0 + 1, y0);
  const double c = LatticeValue(lattice, x0, y0 + 1), d = LatticeValue(lattice, x0 + 1, y0 + 1);
  const double noise = (a + (b - a) * sx) * (1.0 - sy) + (c + (d - c) * sx) * sy;
  const double luminance = 0.12 + 0.76 * (0.55 * mosaic + 0.45 * noise);

  const double spacing = surface_->point_spacing;
  if (!(spacing > 0.0)) return luminance;
  // Flooring sends a slightly negative u to cell -1, which is rejected, where truncation would put
  // it in cell 0.
  const int i = FloorInt(u * inverse_spacing_), j = FloorInt(v * inverse_spacing_);
  if (i < 0 || j < 0 || i >= cells_u_ || j >= cells_v_) return luminance;
  const Spot& spot = spots_[static_cast<size_t>(j) * cells_u_ + i];
  if (!spot.present) return luminance;
  const double r2 = (u - spot.u) * (u - spot.u) + (v - spot.v) * (v - spot.v);
  const double radius = SpotShape::kRadius * spacing;
  if (r2 >= radius * radius) return luminance;
  const double r = std::sqrt(r2);
  const double flat = SpotShape::kFlatRadius * spacing;
  // With a spacing of 0.5 the radius is 0.15 and the flat radius 0.12, so r = 0.135 gives a weight
  // of 0.5.
  const double weight = r <= flat ? 1.0 : SmoothStep((radius - r) / (radius - flat));
  const double sigma = SpotShape::kSigma * spacing;
  // At the flat radius the Gaussian has fallen to about 0.001, so the dot has faded into the plain
  // 0.5 before blending starts.
  const double dot = 0.5 + spot.sign * SpotShape::kAmplitude * std::exp(-r2 / (2.0 * sigma * sigma));
  return luminance * (1.0 - weight) + dot * weight;
}

// Appends without clearing, so a second call would duplicate the points.
void AddSurfacePoints(Scene* scene) {
  for (int s = 0; s < static_cast<int>(scene->surfaces.size()); ++s) {
    const Surface& surface = scene->surfaces[s];
    for (int j = 0; j < surface.CellsV(); ++j) {
      for (int i = 0; i < surface.CellsU(); ++i) {
        double u, v;
        if (!SpotCentre(surface, i, j, &u, &v)) continue;
        ScenePoint point;
        point.position = surface.At(u, v);
        point.surface = s;
        point.cell_u = i;
        point.cell_v = j;
        scene->points.push_back(point);
      }
    }
  }
}

namespace {

using V3 = Eigen::Vector3d;

Surface Rect(const std::string& name, const V3& origin, const V3& axis_u, double size_u,
             const V3& axis_v, double size_v, const V3& tint) {
  Surface surface;
  surface.name = name;
  surface.origin = origin;
  surface.axis_u = axis_u;
  surface.axis_v = axis_v;
  surface.size_u = size_u;
  surface.size_v = size_v;
  surface.tint = tint;
  return surface;
}

// Five outward-facing faces (no bottom) of a box standing on the ground.
void AddBox(std::vector<Surface>* out, const std::string& name, double x0, double x1, double z0,
            double z1, double h, const V3& tint) {
  // Each pair of axes is ordered so that axis_u x axis_v points out of the box, for example -Z x Y
  // = +X on the right face. Swapping a pair would turn the face inside out.
  const V3 X = V3::UnitX(), Y = V3::UnitY(), Z = V3::UnitZ();
  out->push_back(Rect(name + " front", V3(x0, 0, z1), X, x1 - x0, Y, h, tint));
  out->push_back(Rect(name + " back", V3(x1, 0, z0), -X, x1 - x0, Y, h, tint));
  out->push_back(Rect(name + " right", V3(x1, 0, z1), -Z, z1 - z0, Y, h, tint));
  out->push_back(Rect(name + " left", V3(x0, 0, z0), Z, z1 - z0, Y, h, tint));
  out->push_back(Rect(name + " top", V3(x0, h, z1), X, x1 - x0, -Z, z1 - z0, tint));
}

}  // namespace

Scene BuildScene(const SceneSpec& spec) {
  Scene scene;
  const V3 X = V3::UnitX(), Y = V3::UnitY(), Z = V3::UnitZ();
  std::vector<Surface>& s = scene.surfaces;
  if (spec.planar_only) {
    s.push_back(Rect("ground", V3(-8, 0, 8), X, 16, -Z, 16, V3(0.85, 0.8, 0.7)));
  } else {
    s.push_back(Rect("ground", V3(-7, 0, 7), X, 18, -Z, 14, V3(0.85, 0.8, 0.7)));
    s.push_back(Rect("back wall", V3(-7, 0, -5), X, 18, Y, 4.5, V3(0.75, 0.8, 0.9)));
    s.push_back(Rect("side wall", V3(-6, 0, 5), -Z, 10, Y, 3.5, V3(0.9, 0.75, 0.7)));
    AddBox(&s, "box a", 0.2, 1.8, -0.4, 1.2, 1.2, V3(0.95, 0.9, 0.6));
    AddBox(&s, "box b", -3.0, -1.8, -2.5, -1.3, 2.0, V3(0.7, 0.9, 0.75));
    AddBox(&s, "box c", 2.2, 4.2, -3.2, -2.2, 0.8, V3(0.9, 0.7, 0.85));
  }
  // Runs before the backdrop is added, which therefore keeps its own coarse spacing and texture
  // scale.
  for (Surface& surface : s) {
    surface.point_spacing = spec.point_spacing;
    surface.texture_scale = spec.texture_scale;
  }
  if (spec.far_backdrop) {
    Surface far = Rect("backdrop", V3(-600, -40, -400), X, 1200, Y, 300, V3(0.6, 0.65, 0.75));
    far.distant = true;
    far.point_spacing = 60.0;
    far.point_fill = 0.3;
    far.texture_scale = 6.0;
    s.push_back(far);
  }
  // Seeds must be set before AddSurfacePoints, since they decide which cells hold points. The
  // backdrop comes last, so adding it leaves the other surfaces' seeds unchanged.
  for (size_t i = 0; i < s.size(); ++i) {
    s[i].seed = HashInts(Derive(spec.seed, kSurface), static_cast<int64_t>(i), 0);
  }

  Eigen::AlignedBox3d box;
  for (const Surface& surface : s) {
    if (surface.distant) continue;
    for (double a : {0.0, surface.size_u})
      for (double b : {0.0, surface.size_v}) box.extend(surface.At(a, b));
  }
  AddSurfacePoints(&scene);
  // Free points draw from their own stream, so their number does not alter the surface points.
  KitRandom random(HashInts(Derive(spec.seed, kFree), 0, 0));
  for (int i = 0; i < spec.free_points; ++i) {
    ScenePoint point;
    point.position = V3(random.Uniform(-4, 4), random.Uniform(0.3, 3.5), random.Uniform(-4, 3));
    scene.points.push_back(point);
    box.extend(point.position);
  }
  scene.size = box.isEmpty() ? 1.0 : box.diagonal().norm();
  return scene;
}

}  // namespace tirn::kit
