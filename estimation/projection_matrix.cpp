// 3x4 projective camera: linear resection (P23 fixed to 1) and refinement on the reprojection error.
#include "estimation/projection_matrix.h"

#include <cmath>
#include <memory>

#include "estimation/equation_optimizer_lm.h"
#include "estimation/ldlt_no_pivot.h"
#include "estimation/residuals_projection.h"

using tirn::ResectionObservation;
using tirn::VecX;

namespace {

// Row and column of each unknown in the matrix, in unknown order.
constexpr int kRow[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 2};
constexpr int kCol[12] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 3, 3};

ResectionObservation FromCorrespondence(const ProjectionCorrespondence* c) {
  return {c->x, c->y, c->X, c->Y, c->Z};
}

// The x and the y residual of every observation, in that order.
template <typename XResidual, typename YResidual>
std::vector<std::unique_ptr<ZAnyScaleFunction>> ResectionTerms(
    const std::vector<ResectionObservation>& obs) {
  std::vector<std::unique_ptr<ZAnyScaleFunction>> terms;
  terms.reserve(2 * obs.size());
  for (const ResectionObservation& o : obs) {
    auto rx = std::make_unique<XResidual>();
    rx->SetData(o.x, o.y, o.X, o.Y, o.Z);
    terms.push_back(std::move(rx));
    auto ry = std::make_unique<YResidual>();
    ry->SetData(o.x, o.y, o.X, o.Y, o.Z);
    terms.push_back(std::move(ry));
  }
  return terms;
}

using Vec11 = Eigen::Matrix<double, 11, 1>;

Vec11 LinearRow(const ResectionObservation& o, int row, double c) {
  Vec11 a;
  tirn::LinearResectionRow(o, row, c, a);
  return a;
}

// The least-squares solution of the linear residuals (P23 = 1) as one undamped Gauss-Newton step
// from zero, kept only when it lowers the sum of squares (a singular system keeps zero). The
// normal equations are summed in fixed-size matrices: RANSAC solves this for every sample, and
// the general residual objects cost a dozen heap blocks a solve.
ProjectiveMatirx EstimateLinear(const ResectionObservation* obs, size_t count) {
  Eigen::Matrix<double, 11, 11> a = Eigen::Matrix<double, 11, 11>::Zero();
  Vec11 g = Vec11::Zero();
  double cost_at_zero = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const ResectionObservation& o = obs[i];
    for (int row = 0; row < 2; ++row) {
      const double c = row == 0 ? o.x : o.y;
      const Vec11 j = LinearRow(o, row, c);
      a.noalias() += j * j.transpose();
      g += j * c;  // minus J^T r, with r = -c at zero
      cost_at_zero += c * c;
    }
  }
  Vec11 p = Vec11::Zero();
  Vec11 step;
  if (tirn::SolveSymmetricNoPivot(a, g, step)) {
    double cost = 0.0;
    for (size_t i = 0; i < count; ++i) {
      for (int row = 0; row < 2; ++row) {
        const double c = row == 0 ? obs[i].x : obs[i].y;
        const double r = LinearRow(obs[i], row, c).dot(step) - c;
        cost += r * r;
      }
    }
    if (cost < cost_at_zero) p = step;
  }
  ProjectiveMatirx P(tirn::Mat4::Identity());
  for (int k = 0; k < 11; ++k) P(kRow[k], kCol[k]) = p[k];
  P(2, 3) = 1.0;
  return P;
}

double AbsoluteSum(const VecX& p) { return p.cwiseAbs().sum(); }

void RefineGeometric(const std::vector<ResectionObservation>& obs, ProjectiveMatirx& P) {
  const std::vector<std::unique_ptr<ZAnyScaleFunction>> owned =
      ResectionTerms<Rep_Known3D_GeoExpress_X, Rep_Known3D_GeoExpress_Y>(obs);
  std::vector<ZAnyScaleFunction*> terms;
  terms.reserve(owned.size());
  for (const auto& t : owned) terms.push_back(t.get());

  // The scale of P is free; keeping the absolute entries summing to 10 holds it near a fixed size.
  VecX p(12);
  for (int k = 0; k < 12; ++k) p[k] = P(kRow[k], kCol[k]);
  p *= 10.0 / AbsoluteSum(p);
  double cost = 0.0;
  {
    ZEquationOptimizer_LMApproach optimizer;
    optimizer.max_iterations = 20;
    optimizer.Solve(terms, p, &cost);
  }
  p /= AbsoluteSum(p) / 10.0;
  {
    ZEquationOptimizer_LMApproach optimizer;
    optimizer.max_iterations = 3;
    optimizer.Solve(terms, p, &cost);
  }
  p /= AbsoluteSum(p) / 10.0;
  P = tirn::Mat4::Identity();
  for (int k = 0; k < 12; ++k) P(kRow[k], kCol[k]) = p[k];
}

}  // namespace

tirn::Vec3 ProjectiveMatirx::Project(double X, double Y, double Z) const {
  const auto& m = *this;
  return tirn::Vec3(m(0, 0) * X + m(0, 1) * Y + m(0, 2) * Z + m(0, 3),
                    m(1, 0) * X + m(1, 1) * Y + m(1, 2) * Z + m(1, 3),
                    m(2, 0) * X + m(2, 1) * Y + m(2, 2) * Z + m(2, 3));
}

ProjectiveMatirx EstimateProjectionFromCorrespondences(
    const std::vector<ProjectionCorrespondence*>& correspondences) {
  ResectionObservationBuffer obs(correspondences.size());
  for (size_t i = 0; i < correspondences.size(); ++i) obs[i] = FromCorrespondence(correspondences[i]);
  return obs.Estimate();
}

ProjectiveMatirx EstimateProjectionFromObservations(const ResectionObservation* observations,
                                                    size_t count) {
  return EstimateLinear(observations, count);
}

void RefineProjectionFromCorrespondences(
    const std::vector<ProjectionCorrespondence*>& correspondences, ProjectiveMatirx& P) {
  std::vector<ResectionObservation> obs;
  obs.reserve(correspondences.size());
  for (const ProjectionCorrespondence* c : correspondences) obs.push_back(FromCorrespondence(c));
  RefineGeometric(obs, P);
}
