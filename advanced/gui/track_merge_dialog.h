// CTrackMergeDialog: the settings of Match&Merge ("Track Merge").
#pragma once

#include "advanced/video_relation_manager.h"
#include "platform/dialog.h"

class QLineEdit;

class CTrackMergeDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 348;
  static constexpr int kIdBlockNumber = 1359;
  static constexpr int kIdMergePass = 1360;
  static constexpr int kIdBlockThreshold = 1372;
  static constexpr int kIdBlockRange = 1373;
  static constexpr int kIdAnnCount = 1374;
  static constexpr int kIdMatchThreshold = 1375;

  explicit CTrackMergeDialog(QWidget* parent = nullptr);

  // The run the values describe.
  tirn::MatchAndMergeOptions Options() const;

  unsigned merge_pass = 2;
  unsigned block_number = 10;
  double block_threshold = 0.5;
  int block_range = 3;
  int ann_count = 3;
  int match_threshold = 30;

  // The box of a control id, or null.
  QLineEdit* Box(int id) const;

 protected:
  // A run needs at least one neighbour per track and a block range that is not negative: the
  // dialog stays open on other values.
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QLineEdit* merge_pass_;
  QLineEdit* block_number_;
  QLineEdit* block_threshold_;
  QLineEdit* block_range_;
  QLineEdit* ann_count_;
  QLineEdit* match_threshold_;
};
