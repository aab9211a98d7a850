// MovieCodecChooser: the service through which the movie writer asks which encoder to use.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tirn {

// An encoder the movie writer can put into an AVI file.
struct MovieCodec {
  std::string name;         // the encoder's name in FFmpeg ("mjpeg")
  std::string description;  // what the user reads ("Motion JPEG")
  bool lossless = false;
};

// The encoders of this build that the AVI container accepts, in the order they are offered:
// uncompressed BGR24, Motion JPEG, MPEG-4 Part 2 and FFV1, each only when present.
std::vector<MovieCodec> AviMovieCodecs();
// The offered encoder of that name, or nothing.
std::optional<MovieCodec> FindAviMovieCodec(const std::string& name);

// Asks which of the offered encoders to use; nothing means the user cancelled. The desktop
// application installs a dialog; headless runs choose by name.
class MovieCodecChooser {
 public:
  virtual ~MovieCodecChooser() = default;
  virtual std::optional<std::string> ChooseCodec(const std::vector<MovieCodec>& offered) = 0;
};

// Answers with its name whatever is offered (an unknown name then fails the open with its
// reason), or cancels when the name is empty. Motion JPEG unless told otherwise.
class NamedMovieCodecChooser : public MovieCodecChooser {
 public:
  static constexpr const char* kDefaultCodec = "mjpeg";
  explicit NamedMovieCodecChooser(std::string name = kDefaultCodec) : name_(std::move(name)) {}
  std::optional<std::string> ChooseCodec(const std::vector<MovieCodec>& offered) override;
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};

// The installed chooser; a NamedMovieCodecChooser with the default until another is installed.
MovieCodecChooser& MovieCodecService();
// Installs a chooser (not owned; it must outlive its use). Null restores the headless one.
void SetMovieCodecService(MovieCodecChooser* chooser);

}  // namespace tirn
