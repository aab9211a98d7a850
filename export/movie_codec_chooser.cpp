// The encoders offered for AVI movies and the service that chooses one.
#include "export/movie_codec_chooser.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "base/service_slot.h"

namespace tirn {

// Filters a fixed table of encoders down to those an AVI movie can use and keeps the chooser that
// picks one. The filter runs anew on each call, and FindAviMovieCodec searches its result, so a
// candidate whose encoder is absent is not found by name either.
std::vector<MovieCodec> AviMovieCodecs() {
  static const MovieCodec kCandidates[] = {
      {"rawvideo", "Uncompressed BGR24", true},
      {"mjpeg", "Motion JPEG", false},
      {"mpeg4", "MPEG-4 Part 2", false},
      {"ffv1", "FFV1 lossless", true},
  };
  std::vector<MovieCodec> offered;
  const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
  if (avi == nullptr) return offered;
  for (const MovieCodec& candidate : kCandidates) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(candidate.name.c_str());
    // The query answers 1 for yes, 0 for no and a negative number when it cannot tell; the last
    // must not pass as a yes.
    if (encoder && avformat_query_codec(avi, encoder->id, FF_COMPLIANCE_NORMAL) == 1) {
      offered.push_back(candidate);
    }
  }
  return offered;
}

std::optional<MovieCodec> FindAviMovieCodec(const std::string& name) {
  for (const MovieCodec& codec : AviMovieCodecs()) {
    if (codec.name == name) return codec;
  }
  return std::nullopt;
}

std::optional<std::string> NamedMovieCodecChooser::ChooseCodec(const std::vector<MovieCodec>&) {
  if (name_.empty()) return std::nullopt;
  return name_;
}

MovieCodecChooser& MovieCodecService() {
  return ProcessServiceSlot<MovieCodecChooser, NamedMovieCodecChooser>().Get();
}

void SetMovieCodecService(MovieCodecChooser* chooser) {
  ProcessServiceSlot<MovieCodecChooser, NamedMovieCodecChooser>().Install(chooser);
}

}  // namespace tirn
