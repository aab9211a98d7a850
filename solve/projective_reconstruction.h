// Projective reconstruction of a run of consecutive key frames: a start triple from the canonical
// camera pair of a fundamental matrix, then growth one key frame at a time towards earlier and
// later key frames while each new camera explains the start's points well enough.
#pragma once

#include <cstdint>
#include <vector>

class MatchSet;
class StructureMotion;

// During the reconstruction a key frame's pose slot holds a projective 3x4 camera in its top three
// rows (on the features' normalised coordinates); the inverse poses are not kept up to date.

// Grows the reconstruction from the triple keys[s-1], keys[s], keys[s+1] of the increasing key
// list. Passes alternate a left step (keys[L-1]) and a right step (keys[R+1]) until both sides
// have stopped: a side stops at the end of the list or at the first key frame whose resected
// camera (RANSAC, 3 px) sees fewer than 30 of the start's reconstructed tracks or reprojects them
// with an RMSE above 2.5 px (that frame keeps the camera and outlier marks of its resection; a
// frame with too few points for a resection fails alike). An accepted frame gets new points with
// its inner neighbour, is appended to `reconstructed` and adjusted by the projective scheduler as
// the only variable key frame (20 iterations), then every reconstructed frame's outliers beyond 4
// times its RMSE are marked. A global projective adjustment of the reconstructed frames follows.
// `entry_order` becomes the reconstructed frames, then the others alternating before and after the
// run, nearest first. keys[s-1] keeps the camera [I | 0].
// Returns false, with a line and both lists unchanged, unless 1 <= s <= keys.size() - 2; false
// after a line when the start pair gives no fundamental matrix. The start's resection throws
// InsufficientPointsException when the third frame sees fewer than six of the pair's points.
bool ReconstructKeyFramesProjective(StructureMotion* model, const std::vector<int32_t>& keys,
                                    int32_t s, std::vector<int32_t>* reconstructed,
                                    std::vector<int32_t>* entry_order);

// The canonical projective pair of frames a and b ([I | 0] and [[e']x F | e'] from the fundamental
// matrix of their correspondences, 2 px over b's focal length, confidence 0.95), the shared tracks
// triangulated, then a projective adjustment of the pair (20 iterations). False, with a line and
// the poses unchanged, when the correspondences give no fundamental matrix or no epipole.
bool InitTwoViewProjective(StructureMotion* model, int32_t a, int32_t b);
// InitTwoViewProjective of a and b, then c added by resection with a global projective
// adjustment of the three. Returns the two-view result (c is not added when it fails).
bool InitFromKeyTripleProjective(StructureMotion* model, int32_t a, int32_t b, int32_t c);

// The selected tracks that have a point (status 1 or 2), in the selection's order.
std::vector<MatchSet*> CollectReferenceTracks(const StructureMotion& model);
// RMSE in pixels of the reference tracks that still have a point and are seen in the frame,
// under its current (possibly projective) camera; `count` receives how many there are. Prints
// "begin compute reference tracks error!\n" and "\nFrame:%d, Refrence Tracks RMSE: %f, count:
// %d\n". With no such track the RMSE is 0 and the count 0.
double ReportReferenceTrackError(const StructureMotion& model,
                                 const std::vector<MatchSet*>& reference, int32_t frame,
                                 int32_t* count);

// Reorders the list to the entries at positions 2, 3 and 4, then 0 and 1, then 5 onward; prints
// "keylist:\t", every entry with "%d\t", and "\n". A list of fewer than five entries keeps its
// order and is printed alike.
void ReorderKeyListFromThird(std::vector<int32_t>* keys);

namespace tirn {

// A grown key frame joins the reconstruction when its reference RMSE is at most 2.5 px and it
// sees at least 30 reference tracks.
bool AcceptsGrownKeyFrame(double rmse_px, int32_t count);

// Appends the key frames outside the accepted run (left - 1 down to 0 and right + 1 up to the
// end; left and right are the outermost accepted positions, or -1 and keys.size() when a side ran
// off the list), one from each side per turn while both have some left.
void AppendUnacceptedKeyFrames(const std::vector<int32_t>& keys, int32_t left, int32_t right,
                               std::vector<int32_t>* entry_order);

}  // namespace tirn
