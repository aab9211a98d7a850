// The SIFT detector's settings block, its parameter dump and the raw key text form.
#include "tracking/sift/sift_settings.h"

#include <atomic>
#include <cstdio>
#include <istream>
#include <locale>
#include <ostream>
#include <utility>

namespace {

// Longer descriptors than this are refused by the reader: the detector writes 64.
constexpr int32_t kMaxRawDescriptorLength = 1 << 16;

// Atomic, so one thread can switch the dump while another tests the flag; a dump already past its
// test still prints to the end.
std::atomic<bool> g_print_sift_parameters{true};

}  // namespace

CSiftFeaturePoint& SiftSettings() {
  // Built with the header's defaults on the first call, which the language makes safe between
  // threads; later reads and writes of the fields take no lock.
  static CSiftFeaturePoint settings;
  return settings;
}

void SetSiftQuality(int32_t quality) {
  // Worked in double and rounded to float once, on storing. Quality 50 gives 50 x 0.00014 + 0.001
  // = 0.008. The input is not clamped: from 108 upwards the result is negative.
  const double value = (100 - quality) * static_cast<double>(0.014f) * static_cast<double>(0.01f) +
                       static_cast<double>(0.001f);
  // One number serves two tests: dogThreshold screens raw samples in FindLevelExtrema,
  // dValueLowThresh the interpolated value in RefineCandidates, so a candidate can pass the first
  // and fail the second.
  SiftSettings().dogThreshold = static_cast<float>(value);
  SiftSettings().dValueLowThresh = static_cast<float>(value);
}

void SetSiftParameterPrinting(bool on) { g_print_sift_parameters.store(on); }

void PrintSiftParameters() {
  if (!g_print_sift_parameters.load()) return;
  const CSiftFeaturePoint& s = SiftSettings();
  std::printf("\nParameters of CSiftFeaturePoint:\n");
  std::printf("\tminwidth = %d\n", CSiftFeaturePoint::minwidth);
  std::printf("\tmaxoctaves = %d\n", CSiftFeaturePoint::maxoctaves);
  std::printf("\tlevels = %d\n", CSiftFeaturePoint::levels);
  std::printf("\tstartsigma = %f\n", s.startsigma);
  std::printf("\tfiltereachoctave = %d\n", CSiftFeaturePoint::filtereachoctave);
  std::printf("\tbUseGaussDeriate = %d\n", CSiftFeaturePoint::bUseGaussDeriate);
  std::printf("\tdogThreshold = %f\n", s.dogThreshold);
  std::printf("\trelocationMaximum = %d\n", CSiftFeaturePoint::relocationMaximum);
  std::printf("\tdValueLowThresh = %f\n", s.dValueLowThresh);
  std::printf("\tmaximumEdgeRatio = %f\n", s.maximumEdgeRatio);
  std::printf("\tscaleAdjustThresh = %f\n", s.scaleAdjustThresh);
  std::printf("\tmindistance = %d\n", s.mindistance);
  std::printf("\tmaxcount = %d\n", s.maxcount);
  std::printf("\tenableadvanced = %d\n", s.enableadvanced ? 1 : 0);
  std::printf("End of CSiftFeaturePoint.\n\n");
}

void WriteRawKeypoint(std::ostream& out, const SiftRawKeypoint& key) {
  // The classic locale fixes the decimal point and leaves out digit grouping, so the text reads
  // back under any user locale. Precision stays as the caller set it on the stream.
  const std::locale previous = out.imbue(std::locale::classic());
  out << key.x << ' ' << key.y << ' ' << key.orientation << ' ' << key.scale << ' ' << key.aux3
      << '\n';
  out << key.descriptor.size() << '\n';
  for (size_t i = 0; i < key.descriptor.size(); ++i) {
    if (i > 0) out << ' ';
    out << key.descriptor[i];
  }
  out << '\n';
  out.imbue(previous);
}

bool ReadRawKeypoint(std::istream& in, SiftRawKeypoint& key) {
  const std::locale previous = in.imbue(std::locale::classic());
  SiftRawKeypoint read;
  int32_t length = -1;
  bool ok = static_cast<bool>(in >> read.x >> read.y >> read.orientation >> read.scale >>
                              read.aux3 >> length);
  // Tested before the resize, so a corrupt length cannot cause a huge allocation; 65536 is still
  // accepted.
  ok = ok && length >= 0 && length <= kMaxRawDescriptorLength;
  if (ok) {
    read.descriptor.resize(static_cast<size_t>(length));
    for (float& v : read.descriptor) {
      if (!(in >> v)) {
        ok = false;
        break;
      }
    }
  }
  // Reached on failure too, because the loop above breaks instead of returning.
  in.imbue(previous);
  if (ok) key = std::move(read);
  return ok;
}
