// The record with which key-frame selection rates three consecutive candidate key frames.
#include "selfcalib/key_frame_triple.h"

KeyFrameTriple::KeyFrameTriple() {
  for (HomoTransform& h : homographies) h = tirn::Mat3::Identity();
  for (tirn::Mat3& f : fundamental_matrices) f.setZero();
}
