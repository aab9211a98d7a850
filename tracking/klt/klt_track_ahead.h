// The next frame pair's tracking, started while the tracking thread still filters and refills the
// current frame: the features that survive those steps are already followed when the pair's turn
// comes, and only the refilled ones are left to follow.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tracking/klt/klt_context.h"
#include "tracking/klt/klt_track.h"

namespace tirn {

class KltTrackAhead {
 public:
  KltTrackAhead();
  // Waits for a pair in progress and stops the thread.
  ~KltTrackAhead();
  KltTrackAhead(const KltTrackAhead&) = delete;
  KltTrackAhead& operator=(const KltTrackAhead&) = delete;

  // True for contexts whose tracking writes only each feature's position and status (no
  // consistency patches), which a copy can carry back.
  static bool Possible(const KLTTrackingContext* tc);

  // Starts following, on another thread, copies of the live features of `list` as they are now,
  // from `first` to `second` with the settings of `tc` as they are now. The pyramids must stay
  // until Finish or Discard.
  void Start(const KLTTrackingContext* tc, const KltImagePyramids& first,
             const KltImagePyramids& second, const KLTFeatureList& list);
  // True between Start and Finish or Discard.
  bool Started() const { return started_; }
  // KltTrackFeaturesOnPyramids(tc, first, second, list), the pair Start was given: every feature
  // whose position and status are still those Start copied takes the copy's outcome, the others
  // are followed here. The list ends exactly as that call would leave it.
  void Finish(KLTTrackingContext* tc, const KltImagePyramids& first,
              const KltImagePyramids& second, KLTFeatureList* list);
  // Waits for a started pair and drops it.
  void Discard();

 private:
  void Serve();
  void Wait();

  // The copies and where they came from.
  KLTTrackingContext settings_{};
  std::vector<int> slots_;
  std::vector<KLTFeature> before_;
  std::vector<KLTFeature> copies_;
  std::vector<KLTFeature*> copy_pointers_;
  KLTFeatureList copy_list_{};
  const KltImagePyramids* first_ = nullptr;
  const KltImagePyramids* second_ = nullptr;
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;   // guarded by mutex_: a pair waits for the thread or is being followed
  bool stopping_ = false;  // guarded by mutex_
  std::exception_ptr error_;
  std::thread thread_;  // started by the first Start
};

}  // namespace tirn
