// The hybrid SIFT-KLT tracker: frame loop, homography warp with brightness gain, KLT landing test,
// scaled epipolar filter and the ownership of KLT-made keys.
#include "tracking/hybrid/hybrid_sift_matcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/math_types.h"
#include "estimation/ransac.h"
#include "image/image_helpers.h"
#include "image/picture.h"
#include "model/current_frame.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "pose/image_match_models.h"
#include "tracking/klt/klt_track.h"
#include "tracking/matching/descriptor_kdtree.h"
#include "tracking/matching/keypoint_matching.h"
#include "tracking/sift/sift_matcher.h"

namespace {

// A key may be followed by KLT alone while its age is at most this.
constexpr int32_t kMaxKltGeneration = 5;
// Pairs of fewer matches give no homography, so their unmatched keys are not followed by KLT.
constexpr size_t kMinHomographyMatches = 4;

// Copies a picture's grey bytes into a run buffer of width x height, top row first; a picture of
// another size fills the overlap and leaves the rest black.
void FillGreyBuffer(const tirn::Picture& picture, int32_t width, int32_t height,
                    std::vector<uint8_t>& out) {
  // The buffers are reused from frame to frame, so the zero fill also wipes the previous contents;
  // an invalid picture gives a black frame, not a stale one.
  out.assign(static_cast<size_t>(width) * height, 0);
  if (!picture.IsValid()) return;
  if (picture.Width() == width && picture.Height() == height) {
    ImageToGrayBuffer(picture, out.data());
    return;
  }
  const std::vector<unsigned char> grey = ImageToNewGrayBuffer(picture);
  for (int32_t y = 0; y < std::min(height, picture.Height()); ++y) {
    for (int32_t x = 0; x < std::min(width, picture.Width()); ++x) {
      // The two rows have different strides. With a run 640 wide and a picture 600 wide, pixel (2,
      // 1) is read at 602 and written at 642.
      out[static_cast<size_t>(y) * width + x] = grey[static_cast<size_t>(y) * picture.Width() + x];
    }
  }
}

}  // namespace

void FillIntImageWindow(ZImage<int>& image, int32_t x, int32_t y, int32_t value, int32_t radius) {
  // Clipping keeps every write inside the image: x = 1 with radius 2 covers columns 0 to 3. A
  // square wholly outside gives x0 > x1 or y0 > y1, and the loops do nothing.
  const int32_t x0 = std::max(0, x - radius), x1 = std::min(image.Width() - 1, x + radius);
  const int32_t y0 = std::max(0, y - radius), y1 = std::min(image.Height() - 1, y + radius);
  for (int32_t r = y0; r <= y1; ++r) {
    for (int32_t c = x0; c <= x1; ++c) image.At(c, r) = value;
  }
}

void HybridSIFTMatcher::SetParameters(int32_t quality, int32_t max_count, int32_t min_distance,
                                      int32_t filter) {
  // The temporary matcher is gone after this statement; the values last because the detector
  // settings are shared and not held per object.
  SIFTMatcher().SetParameters(quality, max_count, min_distance, filter);
}

void HybridSIFTMatcher::AddKeysToFrame(VideoFrame& frame, const std::vector<SIFT::CKeypoint*>& keys) {
  SIFTMatcher::AddKeysToFrame(frame, keys);
}

void HybridSIFTMatcher::NumberTracks(StructureMotion* model) { SIFTMatcher::NumberTracks(model); }

// Runs on the filtered matches after AppendKLTKeysToFrame, because a KLT-made key has index -1
// until that call gives it its place in the current frame.
void HybridSIFTMatcher::LinkMatches(VideoFrame& previous, VideoFrame& current,
                                    const std::vector<CMatch*>& matches) {
  for (const CMatch* m : matches) {
    FeaturePoint* target = tirn::LinkMatch(previous, current, *m);
    if (!target) continue;
    if (m->second_key->kltAge > 0 && m->second_key->kltMark == -2) target->selected = -2;
    if (m->second_key->kltMark == -1) target->selected = -1;
  }
}

std::vector<SIFT::CKeypoint*> HybridSIFTMatcher::SelectKeysByGeneration(
    const std::vector<SIFT::CKeypoint*>& keys, int32_t max_age) {
  std::vector<SIFT::CKeypoint*> selected;
  for (SIFT::CKeypoint* k : keys) {
    // With the limit 5, a key aged 5 is still followed and its clone gets age 6; that clone can
    // then go on only through a SIFT match.
    if (k->kltAge <= max_age) selected.push_back(k);
  }
  return selected;
}

KLTFeatureList* HybridSIFTMatcher::KeysToKLTFeatureList(const std::vector<SIFT::CKeypoint*>& keys) {
  // Feature i stands for key i, and AddKLTMatches pairs them by that index, so the order must not
  // change. The caller owns the list; the keys stay with their frame.
  KLTFeatureList* list = CreateKLTFeatureList(static_cast<int>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    KLTFeature* f = list->features[i];
    f->x = keys[i]->x;
    f->y = keys[i]->y;
    f->val = 100;
    f->patch_img = f->patch_gradx = f->patch_grady = nullptr;
    // PredictFeaturesByHomography replaces these values before the list reaches the tracker.
    f->pred_x = f->pred_y = -1.0f;
    f->warp_xx = 1.0f;
    f->warp_yx = 0.0f;
    f->warp_xy = 0.0f;
    f->warp_yy = 1.0f;
  }
  return list;
}

namespace tirn {

Mat3 FitMatchHomography(const std::vector<CMatch*>& matches, int32_t width, int32_t height,
                        std::vector<Vec2>* inlier_targets) {
  std::vector<FeaturePoint> points;
  // The pairs below keep pointers into this vector, so it must not reallocate while it grows. Two
  // points per match are reserved up front for that reason.
  points.reserve(2 * matches.size());
  MatchList pairs;
  for (const CMatch* m : matches) {
    points.emplace_back(m->first_key->x, m->first_key->y);
    points.emplace_back(m->second_key->x, m->second_key->y);
    pairs.push_back({&points[points.size() - 2], &points.back()});
  }
  CRANSAC ransac;
  ransac.sample_size = 4;
  ransac.iteration_count = 200;
  ImageMatchHomoModel prototype(6.0, 1.0, width, height);
  const std::unique_ptr<IRANSACModel> fitted = ransac.RunOnMatches(prototype, pairs);
  // The reference cast throws if RANSAC returns another model type. The model and the points its
  // inliers refer to die with this function, so the targets are copied out as plain coordinates.
  const auto& model = dynamic_cast<const ImageMatchHomoModel&>(*fitted);
  if (inlier_targets) {
    inlier_targets->clear();
    if (const MatchList* inliers = model.InlierMatches()) {
      for (const FeatureCorrespondence& pair : *inliers) {
        inlier_targets->emplace_back(pair.second->x, pair.second->y);
      }
    }
  }
  return model.homography;
}

std::vector<uint8_t> WarpGreyByHomography(const std::vector<uint8_t>& source, const Mat3& H,
                                          int32_t width, int32_t height) {
  // Walking the destination and looking backwards gives each pixel at most one read and leaves no
  // holes. If H shifts by 3 to the right, destination (10, 4) reads source (7, 4).
  const Mat3 inverse = Inverse3(H);
  std::vector<uint8_t> warped(static_cast<size_t>(width) * height, 0);
  for (int32_t i = 0; i < height; ++i) {
    for (int32_t j = 0; j < width; ++j) {
      const Vec3 p = inverse * Vec3(j, i, 1.0);
      const double x = p.x() / p.z() + 0.5, y = p.y() / p.z() + 0.5;
      // Truncation toward zero; a singular homography (zero inverse) gives NaN and reads nothing.
      if (!(x > -1.0 && y > -1.0 && x < width && y < height)) continue;
      // The range test must come before these casts, since converting NaN or a huge value to an
      // integer is undefined. A value of -0.7 truncates to 0 and so reads the border column.
      const auto sx = static_cast<int32_t>(x), sy = static_cast<int32_t>(y);
      warped[static_cast<size_t>(i) * width + j] = source[static_cast<size_t>(sy) * width + sx];
    }
  }
  return warped;
}

void PredictFeaturesByHomography(KLTFeatureList* features, const Mat3& H) {
  for (int32_t k = 0; k < features->nFeatures; ++k) {
    KLTFeature* f = features->features[k];
    // The product is taken before f->x is overwritten, so both coordinates come from the old
    // position. Afterwards the feature lies in current-frame coordinates, like the warped image;
    // the previous-frame position survives only in the source key.
    const Vec3 p = H * Vec3(f->x, f->y, 1.0);
    f->pred_x = f->x = static_cast<float>(p.x() / p.z());
    f->pred_y = f->y = static_cast<float>(p.y() / p.z());
  }
}

double EstimateBrightnessGain(const std::vector<Vec2>& targets, const std::vector<uint8_t>& warped,
                              const std::vector<uint8_t>& current, int32_t width, int32_t height) {
  std::vector<double> scales;
  for (const Vec2& target : targets) {
    // Written as a negation so that a NaN target is skipped too, before the integer casts.
    if (!(target.x() >= 0.0 && target.y() >= 0.0 && target.x() < width && target.y() < height)) continue;
    const auto ix = static_cast<int32_t>(target.x()), iy = static_cast<int32_t>(target.y());
    // The whole window must fit: at width 640, ix may run from 5 to 634.
    if (ix - 5 < 0 || ix + 5 > width - 1 || iy - 5 < 0 || iy + 5 > height - 1) continue;
    double sw = 0.0, sc = 0.0;
    for (int32_t y = iy - 5; y <= iy + 5; ++y) {
      for (int32_t x = ix - 5; x <= ix + 5; ++x) {
        sw += warped[static_cast<size_t>(y) * width + x];
        sc += current[static_cast<size_t>(y) * width + x];
      }
    }
    // A black warped window (the previous frame did not reach there) says nothing about the gain.
    if (sw == 0.0) continue;
    // Sums of 12100 warped and 14520 current, means of 100 and 120, give the ratio 1.2.
    scales.push_back(sc > 1.0 ? sc / sw : 1.0);
  }
  std::printf("colorScaleList size:%d\n", static_cast<int>(scales.size()));
  if (scales.empty()) return 1.0;
  std::sort(scales.begin(), scales.end());
  // The median keeps a few windows on changed or badly aligned content from pulling the gain. With
  // an even count the upper middle is taken, so four ratios give the third smallest.
  return scales[scales.size() / 2];
}

void ApplyBrightnessGain(std::vector<uint8_t>& image, double gain) {
  for (uint8_t& v : image) {
    // The limit is tested before the narrowing cast, which would otherwise wrap. At gain 1.2, 200
    // becomes 240, while 230 gives 276.5 and is held at 255.
    const double scaled = v * gain + 0.5;
    v = static_cast<uint8_t>(scaled >= 255.0 ? 255 : static_cast<int32_t>(scaled));
  }
}

}  // namespace tirn

std::vector<uint8_t> HybridSIFTMatcher::WarpPreviousByHomography(
    const std::vector<CMatch*>& matches, const std::vector<uint8_t>& previous,
    const std::vector<uint8_t>& current, KLTFeatureList* features) const {
  std::vector<tirn::Vec2> targets;
  const tirn::Mat3 H = tirn::FitMatchHomography(matches, width_, height_, &targets);
  std::vector<uint8_t> warped = tirn::WarpGreyByHomography(previous, H, width_, height_);
  tirn::PredictFeaturesByHomography(features, H);
  // The targets are positions in the current frame, and the warped image is aligned to it, so one
  // window serves both. The gain must be measured before it is applied to the warped image.
  const double gain = tirn::EstimateBrightnessGain(targets, warped, current, width_, height_);
  std::printf("color scale%f\n", gain);
  tirn::ApplyBrightnessGain(warped, gain);
  return warped;
}

void HybridSIFTMatcher::AddKLTMatches(std::vector<CMatch*>& matches,
                                      const std::vector<SIFT::CKeypoint*>& current,
                                      const std::vector<SIFT::CKeypoint*>& sources,
                                      const KLTFeatureList* features) const {
  const int32_t w = width_, h = height_;
  // Without a size there is no mask to read and the clamp range would be inverted; every tracked
  // feature then becomes a new key.
  const bool has_image = w > 0 && h > 0;
  ZImage<int> mask;
  mask.Create(w, h, 1, 0);
  auto cell = [](float v, int32_t size) {
    return static_cast<int32_t>(std::clamp(static_cast<double>(v) + 0.5, 0.0, size - 1.0));
  };
  if (has_image) {
    // The mask spares the descriptor search where no key is near. Two points less than 2 pixels
    // apart round to cells at most 2 apart, so radius 2 loses no key the exact test below would
    // accept.
    for (const SIFT::CKeypoint* k : current) FillIntImageWindow(mask, cell(k->x, w), cell(k->y, h), 1, 2);
  }

  const tirn::DescriptorKdTree tree(current);
  std::printf("KDTtree pts:%d\n", tree.PointCount());
  int32_t found = 0, added = 0;
  std::vector<int32_t> idx;
  std::vector<double> dist;
  const int32_t count = std::min(features->nFeatures, static_cast<int32_t>(sources.size()));
  for (int32_t i = 0; i < count; ++i) {
    const KLTFeature* f = features->features[i];
    if (f->val != kltTracked) continue;
    const float x = f->x, y = f->y;
    SIFT::CKeypoint* key = nullptr;
    // The landing pixel, clamped to the image and rounded.
    if (has_image && mask.At(cell(x, w), cell(y, h)) > 0) {
      // The three keys nearest in descriptor space, or all of them when fewer exist.
      tree.Search(*sources[i], 3, 0.0, idx, dist);
      for (int32_t n : idx) {
        if (n < 0) break;
        const float dx = x - current[n]->x, dy = y - current[n]->y;
        // The test is strict. Offsets of 1.5 and 1 give 3.25 and pass; an offset of exactly 2
        // gives 4 and fails. The first key that passes, in search order, wins.
        if (dx * dx + dy * dy < 4.0f) {
          key = current[n];
          ++found;
          // The age starts again at 0, so the track may be carried by KLT for a full run once
          // more.
          key->kltAge = 0;
          key->kltMark = -1;
          break;
        }
      }
    }
    if (!key) {
      // The clone belongs to no key list yet. Either the epipolar filter deletes it, or
      // AppendKLTKeysToFrame hands it to the frame's list.
      key = sources[i]->Clone();
      key->index = -1;
      key->x = x;
      key->y = y;
      key->kltAge = sources[i]->kltAge + 1;
      key->kltMark = -2;
    }
    matches.push_back(new CMatch(sources[i], key, 0.0, 0.0));
    ++added;
  }
  std::printf("iNonDistCount:%d\n", found);
  std::printf("Add KLT Matches:%d\n", added);
}

std::vector<CMatch*> HybridSIFTMatcher::FilterMatchesByFundamentalScaled(
    const std::string& /*image_name*/, const std::vector<CMatch*>& matches, double distance,
    double confidence) const {
  const double s = static_cast<double>(width_) + height_;
  const double scale = s > 0.0 ? s : 1.0;
  // The pixel threshold shrinks with the coordinates: for 640 x 480 the scale is 1120, and 1.5
  // pixels become about 0.00134.
  std::vector<CMatch*> accepted =
      tirn::FilterMatchesByEpipolarFit(matches, distance / scale, confidence, scale);
  // Both lists keep the input order: walk them together to find the rejected matches.
  size_t next = 0;
  for (CMatch* m : matches) {
    // With matches A B C D and A C accepted, A and C advance the walk, and B and D fall through as
    // rejected.
    if (next < accepted.size() && accepted[next] == m) {
      ++next;
      continue;
    }
    // The age separates KLT-made keys, held by their match alone, from keys on which a feature
    // landed: those have age 0 and belong to the current frame's list, so deleting them here would
    // free them twice.
    if (m->second_key && m->second_key->kltAge > 0) {
      delete m->second_key;
      m->second_key = nullptr;  // the match goes with the run's match list; nothing reads it
    }
  }
  return accepted;
}

void HybridSIFTMatcher::AppendKLTKeysToFrame(VideoFrame& frame, const std::vector<CMatch*>& good,
                                             tirn::OwnedKeyList& keys) {
  for (const CMatch* m : good) {
    SIFT::CKeypoint* key = m->second_key;
    if (key->kltMark != -2) continue;
    // The index is taken before the push, so it is the key's own slot: after 800 keys the next
    // gets 800. Key and feature are appended together to keep both lists in step.
    key->index = static_cast<int32_t>(keys.keys.size());
    keys.keys.push_back(key);
    frame.AddFeature(FeaturePoint(key->x, key->y));
  }
}

void HybridSIFTMatcher::MatchFramePair(StructureMotion* model, int32_t f,
                                       tirn::OwnedKeyList& previous_keys,
                                       tirn::OwnedKeyList& current_keys,
                                       std::vector<uint8_t>& previous_grey,
                                       std::vector<uint8_t>& current_grey) {
  CMatchKeys step;
  std::vector<SIFT::CKeypoint*> unmatched;
  std::vector<CMatch*> matches = MatchKeypoints(previous_keys.keys, current_keys.keys, &unmatched);
  std::printf("SIFT Matches:%d\n", static_cast<int>(matches.size()));
  // These are keys of the previous frame, the ones KLT will look for in the current image.
  const std::vector<SIFT::CKeypoint*> sources = SelectKeysByGeneration(unmatched, kMaxKltGeneration);
  std::printf("UnMatches:%d\n", static_cast<int>(sources.size()));

  if (matches.size() >= kMinHomographyMatches) {
    const tirn::KltContextPtr context(CreateKLTTrackingContext());
    PrintKLTTrackingContext(context.get());
    const tirn::KltFeatureListPtr list(KeysToKLTFeatureList(sources));
    // Besides building the image, this moves the listed features to their predicted positions, so
    // it must precede the tracking call, which then has only the remaining motion to find.
    std::vector<uint8_t> warped = WarpPreviousByHomography(matches, previous_grey, current_grey, list.get());
    KLTTrackFeaturesFromPredictions(context.get(), warped.data(), current_grey.data(), width_,
                                    height_, list.get());
    AddKLTMatches(matches, current_keys.keys, sources, list.get());
    // The current image becomes the previous one; the warped buffer takes the next frame.
    previous_grey.swap(current_grey);
    current_grey.swap(warped);
  } else {
    // The swap is needed here too, or the next pair would be aligned from an image two frames old.
    previous_grey.swap(current_grey);
  }

  VideoFrame& frame = *model->GetFrame(f);
  const std::vector<CMatch*> good =
      FilterMatchesByFundamentalScaled(frame.image_file_name, matches, 1.5, 0.95);
  // Must follow the filter, so that only accepted clones enter the list, and precede LinkMatches,
  // which needs their indices.
  AppendKLTKeysToFrame(frame, good, current_keys);
  std::printf("Match Count:%d, Good Count:%d\n", static_cast<int>(matches.size()),
              static_cast<int>(good.size()));
  VideoFrame& before = *model->GetFrame(f - 1);
  LinkMatches(before, frame, good);
  tirn::CloseFrameTracks(model, before, previous_keys.keys);
  // Comes last because `good` holds pointers to the same matches.
  tirn::DeleteMatches(matches);
}

bool HybridSIFTMatcher::TrackFeatures(StructureMotion* model, int32_t first, int32_t last) {
  first_frame = first;
  last_frame = last;
  // The run's image size is the model's; an empty model leaves the last run's.
  if (model->GetFrameCount() > 0) SetImageSize(model->image_width, model->image_height);
  std::vector<uint8_t> previous_grey, current_grey;
  return tirn::RunSiftFrameLoop(model, first, last, [&](const tirn::SiftFrameStep& s) {
    // When the model gives no size, the first picture sets it for the rest of the run, as all grey
    // buffers must share one size.
    if (width_ <= 0 || height_ <= 0) SetImageSize(s.picture.Width(), s.picture.Height());
    FillGreyBuffer(s.picture, width_, height_, s.is_first ? previous_grey : current_grey);
    s.picture.Destroy();

    // The detector keys enter the frame before matching, so KLT-made keys are numbered after them.
    AddKeysToFrame(s.frame, s.keys.keys);
    std::printf("%d\n", static_cast<int>(s.keys.keys.size()));
    if (!s.is_first) {
      MatchFramePair(model, s.frame_number, s.previous_keys, s.keys, previous_grey, current_grey);
    }
  });
}
