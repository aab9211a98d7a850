// The bundle-adjustment setting that the camera options dialog shows and changes: the reference
// reprojection RMSE (pixels) above which the accumulated adjustment of a focal-constant solve
// treats a key frame's error as high.
#pragma once

namespace tirn {

double GetHighRmseThreshold();
void SetHighRmseThreshold(double pixels);

}  // namespace tirn
