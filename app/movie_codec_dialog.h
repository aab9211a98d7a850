// The compressor choice of movie output: a dialog listing the encoders an AVI file can hold, and
// the chooser the application installs for the movie writer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/movie_codec_chooser.h"
#include "platform/dialog.h"

class QListWidget;

// "Video Compression": one row per offered encoder, the first row chosen at the start.
class CMovieCodecDialog : public tirn::Dialog {
 public:
  CMovieCodecDialog(const std::vector<tirn::MovieCodec>& offered, QWidget* parent = nullptr);

  // The offered encoder in the chosen row; nothing when no row is chosen.
  std::optional<std::string> ChosenCodec() const;
  QListWidget* codec_list() const { return list_; }

 private:
  std::vector<tirn::MovieCodec> offered_;
  QListWidget* list_ = nullptr;
};

namespace tirn {

// Asks the user through CMovieCodecDialog; Cancel answers nothing.
class DialogMovieCodecChooser : public MovieCodecChooser {
 public:
  std::optional<std::string> ChooseCodec(const std::vector<MovieCodec>& offered) override;
};

}  // namespace tirn
