// The camera solver service the model owns; the solve subsystem supplies the real one.
#pragma once

#include <functional>
#include <memory>

class StructureMotion;

namespace tirn {

// The camera solve as the model sees it. The solve subsystem's CameraTracker implements it and
// installs a factory; without one the model gets a HeadlessCameraSolver that fails every solve.
class CameraSolver {
 public:
  virtual ~CameraSolver() = default;
  // The whole camera solve; does not touch the model's status word.
  virtual bool Track() = 0;
  // Refines all cameras of the model.
  virtual bool RefineAll() = 0;
  // Every frame's pose from the key frames and the track points, for 0x1111, 0x1112 and 0x1114.
  virtual bool SolveFramePosesFocalKnown() = 0;
  virtual bool SolveFramePosesFocalConstant() = 0;
  virtual bool SolveFramePosesFocalVariable() = 0;

  StructureMotion* model = nullptr;  // set by the model right after construction
};

// Stands in when no solver is installed: every operation prints why and fails.
class HeadlessCameraSolver : public CameraSolver {
 public:
  bool Track() override;
  bool RefineAll() override;
  bool SolveFramePosesFocalKnown() override;
  bool SolveFramePosesFocalConstant() override;
  bool SolveFramePosesFocalVariable() override;
};

// An empty factory restores the headless solver. A factory may return null (no solver at all).
using CameraSolverFactory = std::function<std::unique_ptr<CameraSolver>()>;
void SetCameraSolverFactory(CameraSolverFactory factory);
std::unique_ptr<CameraSolver> MakeCameraSolver();

}  // namespace tirn
