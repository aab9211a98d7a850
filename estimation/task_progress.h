// Progress sink of the long computations: a fraction from 0 to 1 advanced by a fixed step.
#pragma once

// Trackers call SetStep and SetPos(0) before their first frame and Step after each frame; the
// camera solver sets absolute positions. The base only keeps the numbers; the model's derived
// sink also shows each new position on the progress display. Nothing here clamps the position.
class TaskProgress {
 public:
  virtual ~TaskProgress() = default;

  // Offered for derived sinks; the pipeline never calls them.
  virtual bool Reserved1() { return true; }
  virtual bool Reserved2() { return true; }

  virtual void SetStep(double step) { step_ = step; }
  virtual void SetPos(double position) { position_ = position; }
  virtual double GetPos() { return position_; }
  virtual void Step() { position_ = position_ + step_; }

 protected:
  // Both start at 0 so a sink that is stepped before it is set up still holds defined numbers.
  double position_ = 0.0;
  double step_ = 0.0;
};
