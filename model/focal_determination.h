// Whether the tracks fix the focal length that the last camera solve found.
#pragma once

class StructureMotion;

namespace tirn {

// Above this relative standard deviation the tracks do not fix the constant focal length: a
// camera that only translates, or turns too little over too short a stretch, sees the same
// pictures through a range of focal lengths once the scene is stretched with them.
// Measured on rendered shots: a hand-held walk that turns by a degree 0.016 (its focal length
// within 0.3% of the truth), three adjacent frames of an orbit 0.025 (9% off), a camera that
// trucks sideways 0.1, a push 0.6; the orbiting sample at 160x90, whose few short tracks drift,
// 0.008-0.016 with its errors taken as independent but 0.02-0.09 with each track's errors taken
// together (40% off).
inline constexpr double kMaxDeterminedFocalSpread = 0.02;

// A focal length per frame (a zoom) rests on each key frame's own pictures, and a camera that
// moves as it zooms trades much of it against its distance to the scene: zooms of random shots
// solved with a largest key-frame spread of 0.8% to 2% ended 2% to 135% off (3 to 14 degrees),
// those below 0.75% within 0.3%. The largest spread must leave the 2% a shot tolerates 2.5 spreads
// away before the pictures count as fixing the zoom.
inline constexpr double kMaxDeterminedFrameFocalSpread = 0.0075;

// Whether the last solve's focal length is fixed by the pictures: its relative standard
// deviation (the model's solved_focal_spread), when measured, is at most 2%, or 0.75% for the
// largest of a varying focal length's key frames.
bool FocalDetermined(const StructureMotion& model);

}  // namespace tirn
